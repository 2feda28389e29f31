// The run of the self-extracting module, from its own path to the exit code: the own path,
// the data block (an early error ends the run with its code), then the silent flow or the
// main flow, then the result report. The command line is never read.
#pragma once

namespace vlr::shell {

int RunModule();

// Silent mode: extraction into targetFolder, then the program start; no box is shown.
// Returns the exit code.
int RunSilentFlow();

}  // namespace vlr::shell
