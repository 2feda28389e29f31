// The progress bar of the main dialog: control 1050, a static control whose procedure is
// replaced by ProgressBarProc. The set-text message carries the percentage in its first
// parameter and the file name (or none) as its text; the bar then reads "name (NN %)" and
// is drawn at once: a sunken edge, the done part in the highlight colour, and the text in
// the highlight-text colour over the done part and in the highlight colour over the rest.
// One bar per process, so its state is module-wide.
#pragma once

#include "platform/window.h"

namespace vlr::ui {

// Subclasses control with the bar's procedure, keeping the previous one.
void SubclassProgressBar(plat::Window control);

plat::LResult ProgressBarProc(plat::Window window, u32 message, plat::WParam wParam,
                              plat::LParam lParam);

// The bar's state, for tests: the last percentage and the text drawn.
i32 ProgressPercentage();
const char* ProgressText();

}  // namespace vlr::ui
