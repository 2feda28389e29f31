#include "shell/startup.h"

#include "platform/platform.h"
#include "shell/data_block.h"
#include "shell/dump.h"
#include "shell/report.h"
#include "shell/state.h"
#include "ui/main_dialog.h"

namespace vlr::shell {

int RunModule() {
  ShellState& state = Shell();
  if (!plat::ModulePath(state.ownPath, sizeof state.ownPath)) state.ownPath[0] = '\0';

  int code = LoadDataBlock();
  if (code != 0) return code;

  char dump[kPathSize];
  if (DumpRequested(dump, sizeof dump)) return WriteStateDump(state, dump) ? 0 : 1;

  if (state.settings.silent != 0) return RunSilentFlow();

  ui::RunMainDialog();
  if (state.result != kResultOk) return ReportResult();
  ShowSummary();
  return 0;
}

}  // namespace vlr::shell
