// Running a program on a pseudo-terminal with scripted answers (see terminal_run.h).
#include "terminal_run.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace vlr::test {

// Forks a child onto a new pseudo-terminal, then collects its output and types the next answer
// once the awaited text appears, until the child closes the terminal, a write fails or the
// deadline passes. The child is then reaped; a failed fork returns the default result.
TerminalRun RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& steps,
                          int timeoutSeconds) {
  TerminalRun run;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; _exit keeps the child from running the exit handlers copied
    // from the test program.
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  std::size_t searchFrom = 0;
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{master, POLLIN, 0};
    // The short wait brings a silent child back to the deadline check.
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // the program closed the terminal (EIO after its exit)
    run.screen.append(buffer, static_cast<std::size_t>(n));
    if (run.answered < steps.size()) {
      const std::size_t at = run.screen.find(steps[run.answered].first, searchFrom);
      if (at != std::string::npos) {
        const std::string typed = steps[run.answered].second + "\r";
        if (write(master, typed.data(), typed.size()) < 0) break;
        // Searching on from behind the match makes a repeated prompt, such as a second "Password:
        // ", appear anew before it is answered.
        searchFrom = at + steps[run.answered].first.size();
        ++run.answered;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace vlr::test
