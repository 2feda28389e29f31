// The main flow of a self-extracting file in its ordinary (non-silent) mode.
//
// Until the windowed dialog exists this is its terminal stand-in: it shows, through message
// boxes, what the dialog would show (the intro box, the title, the instruction, the target
// folder and the two options, both as the dialog checks them), takes the box's answer as
// the start or the Cancel button, and then does what the start button does: the
// authenticity check, the extraction into the target folder and the program start. The
// outcome is left in Shell().result for the report after the dialog.
#pragma once

#include "common/result.h"

namespace vlr::ui {

void RunMainDialog();

}  // namespace vlr::ui
