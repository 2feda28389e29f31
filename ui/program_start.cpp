// Starting the program configured to run after extraction (see program_start.h).
#include "ui/program_start.h"

#include "common/path.h"
#include "common/text.h"
#include "platform/platform.h"
#include "ui/shell_state.h"

namespace vlr::ui {

using shell::Shell;
using shell::ShellState;

// Joins the target folder and the configured command, makes a folder current, lets the shell open
// the program and then restores the previous folder. Both ways need the files to be extracted
// already, and both report failure through Shell().result. The silent way builds the path inside
// settings.targetFolder, so that setting no longer names a folder afterwards.
void StartProgramSilent() {
  ShellState& state = Shell();
  shell::SfxSettings& s = state.settings;
  char* target = s.targetFolder;
  char previous[kPathSize] = "";
  plat::CurrentFolder(previous, sizeof previous);
  RemoveBackslash(target);
  plat::SetCurrentFolder(target);
  AddBackslash(target);
  AppendText(target, sizeof s.targetFolder, s.runCommand);
  if (plat::ShellOpen(target, state.runParameters) <= 32) state.result = kResultProgramStart;
  plat::SetCurrentFolder(previous);
}

void StartProgramFromDialog(const char* folder) {
  ShellState& state = Shell();
  char program[kPathSize];
  CopyText(program, sizeof program, folder);
  AddBackslash(program);
  AppendText(program, sizeof program, state.settings.runCommand);
  char workFolder[kPathSize];
  // For the folder "C:\app" and the command "bin\run.exe" this gives "C:\app\bin", and the shell
  // is then asked for "run.exe".
  CopyFolderPart(program, workFolder, sizeof workFolder);
  RemoveBackslash(workFolder);

  char previous[kPathSize] = "";
  plat::CurrentFolder(previous, sizeof previous);
  plat::SetCurrentFolder(workFolder);
  if (plat::ShellOpen(FileNamePart(state.settings.runCommand), state.runParameters) <= 32) {
    state.result = kResultProgramStart;
  }
  plat::SetCurrentFolder(previous);
}

}  // namespace vlr::ui
