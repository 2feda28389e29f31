#include "shell/startup.h"

#include "platform/platform.h"
#include "shell/data_block.h"
#include "shell/dump.h"
#include "shell/report.h"
#include "shell/state.h"

namespace vlr::shell {

int RunModule() {
  ShellState& state = Shell();
  if (!plat::ModulePath(state.ownPath, sizeof state.ownPath)) state.ownPath[0] = '\0';

  int code = LoadDataBlock();
  if (code != 0) return code;

  char dump[kPathSize];
  if (DumpRequested(dump, sizeof dump)) return WriteStateDump(state, dump) ? 0 : 1;

  // Interim: the archive reader is not linked into the module yet, so no archive can be
  // found in the file; the run ends as a run that found none does.
  state.result = kResultNotArchive;
  if (state.settings.silent != 0) return ExitCodeFor(state.result);
  return ReportResult();
}

}  // namespace vlr::shell
