// Runs one of the built programs in a child process and collects what it printed.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vlr::test {

struct ProgramRun {
  int exitCode = -1;  // exit status 0-255, or -1 when the program did not exit normally
  std::string out;    // standard output
  std::string err;    // standard error
};

// Runs program with args (argv[1..]) and extra environment entries ("NAME=value"; "NAME="
// with nothing after it removes NAME). Standard input is /dev/null, so the program sees no
// terminal.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {});

}  // namespace vlr::test
