// The silent flow: extraction at once, no dialogs, then the program to run (see startup.h).
#include "shell/report.h"
#include "shell/startup.h"
#include "ui/engine_link.h"
#include "ui/program_start.h"
#include "ui/shell_state.h"

namespace vlr::shell {

int RunSilentFlow() {
  ShellState& state = Shell();
  state.result = ui::RunExtraction(state.settings.targetFolder);
  if (state.result == kResultOk && state.settings.runCommand[0] != '\0') ui::StartProgramSilent();
  return ExitCodeFor(state.result);
}

}  // namespace vlr::shell
