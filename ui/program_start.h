// Starting the program configured to run after extraction, through the shell's "open"
// verb. The program is not waited for. A shell answer of 32 or below turns the run's result
// into 28007.
#pragma once

namespace vlr::ui {

// The silent flow's way: targetFolder (trailing backslash removed) becomes the current
// directory and is extended in place into the program's full path, which the shell opens
// with runParameters; the current directory is restored afterwards.
void StartProgramSilent();

// The start button's way: folder and runCommand make the full path; its folder (so a
// command with a sub-folder runs there) is the current directory while the shell opens the
// command's file name with runParameters; the current directory is restored afterwards.
void StartProgramFromDialog(const char* folder);

}  // namespace vlr::ui
