// The module's diagnostic dump, built into the tests' module only (tests/fixtures/
// diag_module), never into the shipped one: when the environment variable VLR_SFX_DUMP
// names a file, that module writes every message, every setting and the derived start-up
// state there right after reading its data block, and ends without extracting anything
// (exit code 0, or 1 when the file cannot be written). One "name=value" line each; backslash, CR, LF and
// TAB inside a value are written as \\, \r, \n and \t, other bytes as they are.
#pragma once

#include "ui/shell_state.h"

namespace vlr::shell {

// The dump file named by VLR_SFX_DUMP (Windows-style) into out; false when none is asked.
bool DumpRequested(char* out, std::size_t size);

// Writes the dump to path (Windows-style); false when it cannot be written.
bool WriteStateDump(const ShellState& state, const char* path);

}  // namespace vlr::shell
