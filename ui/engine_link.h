// The shell's side of the archive engine: the one reader of the process, the two
// operations that drive it (the authenticity pass and the extraction run) and the six
// callbacks through which the engine asks and reports.
//
// What the user answers persists in ShellState for the rest of the process: yes to all,
// both passwords, the edited volume folder and Cancel (after which every callback answers
// stop). Prompts are the dialogs of ui/prompt_dialogs.h, boxes go through ui/box.h.
#pragma once

#include "common/result.h"
#include "common/types.h"
#include "engine/archive.h"

namespace vlr::ui {

// The archive reader, built before the entry runs and destroyed at exit.
engine::VlrArchive& Reader();

// Fills the six callback slots (user value 0) and hands the record to the reader.
void InstallCallbacks();

// The information pass that verifies the archive's signature. 0 when extraction may go
// on; stores its outcome in Shell().result.
ResultCode CheckAuthenticity();

// Extracts the whole archive of Shell().ownPath below folder; returns the run's code.
ResultCode RunExtraction(const char* folder);

// Dispatches pending window messages and input, so that Cancel works during a run.
void PumpMessages();

// The callbacks, as the engine calls them.
i32 OnEntryBegin(u32 user, const char* storedName, const char* targetPath);
i32 OnFilePassword(u32 user, const char* tried, char* out, const char* entryName);
i32 OnDirectoryPassword(u32 user, const char* tried, char* out, const char* archiveName);
i32 OnProgress(u32 user, u32 percent, u32 lastStep);
i32 OnOverwrite(u32 user, const FindRecord* existing, const FindRecord* incoming);
i32 OnNextVolume(u32 user, char* path, u32 zero, u32 number, u32 numberAgain);

}  // namespace vlr::ui
