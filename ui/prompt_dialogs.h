// The five prompt dialogs the engine callbacks and the authenticity check open while the
// engine works: signature information (5010), entry and directory password (5011, 5012),
// next medium (5013) and replace confirmation (5014). Each takes its data from ShellState,
// writes the user's input back there, and returns the identifier of the button pressed
// (or -1 when no dialog can be shown). All are owned by the main dialog when there is one
// and centred on it, else on the desktop.
#pragma once

#include "common/types.h"
#include "platform/window.h"

namespace vlr::ui {

// The main dialog while it runs (ShellState.mainWindow), else null.
plat::Window MainWindow();

plat::LResult ShowSignatureDialog();          // shows infoText
plat::LResult ShowPasswordDialog(bool directory);  // fills filePassword or directoryPassword on OK
plat::LResult ShowNextVolumeDialog();         // shows volumeText, edits volumeFolder
plat::LResult ShowReplaceDialog();            // shows existingRecord and newRecord

// Places window centred on reference (null: the desktop), kept inside the primary screen.
void CenterWindow(plat::Window window, plat::Window reference);

// The file line of the replace dialog for one find record: message 20 or 21 with the local
// date, the time and the size (bytes below 1024, else whole KB), cut to 260 bytes.
void FormatFileLine(const FindRecord& record, char* out, std::size_t size);
void FormatFileLine(plat::Window dialog, i32 control, const FindRecord& record);

}  // namespace vlr::ui
