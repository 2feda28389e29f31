// The run of the self-extracting module, from its own path to the exit code: the own path,
// the data block (an early error ends the run with its code), then the silent flow or the
// main flow, then the result report. The command line is never read.
#pragma once

namespace vlr::shell {

struct ShellState;

// A diagnostic step run right after the data block was read; true ends the run there with
// *exitCode. The shipped module has none, so no inherited environment can change what it
// does; the tests' module passes the state dump (shell/dump.h).
using AfterLoadHook = bool (*)(const ShellState& state, int* exitCode);

int RunModule(AfterLoadHook afterLoad = nullptr);

// Silent mode: extraction into targetFolder, then the program start; no box is shown.
// Returns the exit code.
int RunSilentFlow();

}  // namespace vlr::shell
