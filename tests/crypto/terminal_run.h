// Runs a program on a pseudo-terminal and answers its prompts: each step waits until the
// text shown since the previous answer contains `expect`, then types `answer` and Enter.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vlr::test {

struct TerminalRun {
  int exitCode = -1;       // exit status, or -1 when the program did not exit normally
  std::string screen;      // everything the program wrote to the terminal
  std::size_t answered = 0;  // steps whose text appeared and were answered
};

TerminalRun RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& steps,
                          int timeoutSeconds = 60);

}  // namespace vlr::test
