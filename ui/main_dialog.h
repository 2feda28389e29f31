// The main dialog (template 5001): the face of a self-extracting file in its ordinary mode.
// It shows the target folder and the two options, shows the intro box and runs the
// authenticity check after it has opened (posted steps kIntroStep and kCheckStep), and
// runs the extraction and the program start inside the start button's handler. The
// outcome is left in Shell().result for the report after the dialog.
#pragma once

#include "platform/window.h"

namespace vlr::ui {

inline constexpr u32 kIntroStep = plat::kWmApp;      // shows the intro box
inline constexpr u32 kCheckStep = plat::kWmApp + 1;  // runs the authenticity check

// Runs the dialog modally without owner; returns its end value (1 start, 2 cancel, -1 when
// it could not be shown). Shell().mainWindow is the dialog while it runs.
plat::LResult RunMainDialog();

plat::LResult MainDialogProc(plat::Window dialog, u32 message, plat::WParam wParam,
                             plat::LParam lParam);

}  // namespace vlr::ui
