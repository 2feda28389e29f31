// The module's run from its own path to the exit code (see startup.h).
#include "shell/startup.h"

#include "platform/platform.h"
#include "platform/window.h"
#include "shell/data_block.h"
#include "shell/report.h"
#include "ui/main_dialog.h"
#include "ui/shell_state.h"

namespace vlr::shell {

int RunModule(AfterLoadHook afterLoad) {
  ShellState& state = Shell();
  if (!plat::ModulePath(state.ownPath, sizeof state.ownPath)) state.ownPath[0] = '\0';

  int code = LoadDataBlock();
  if (code != 0) return code;

  int exitCode = 0;
  if (afterLoad != nullptr && afterLoad(state, &exitCode)) return exitCode;

  if (state.settings.silent != 0) return RunSilentFlow();

  // Without a terminal the dialog cannot be shown: the module opens itself in the desktop's
  // terminal emulator when there is one, and otherwise ends as if the user had cancelled,
  // with nothing extracted.
  if (!plat::DialogsAvailable()) {
    if (plat::ReopenInTerminalEmulator(state.ownPath)) return 0;
    state.result = kResultUserAbort;
    return ReportResult();
  }
  ui::RunMainDialog();
  if (state.result != kResultOk) return ReportResult();
  ShowSummary();
  return 0;
}

}  // namespace vlr::shell
