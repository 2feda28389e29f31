// Shared by the benchmarks that time the built programs through the shell.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

// Runs a shell command and returns its wall-clock seconds; a failing command ends the
// benchmark (a figure from a failed run would mean nothing).
inline double TimedCommand(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (rc != 0) {
    std::fprintf(stderr, "failed (%d): %s\n", rc, command.c_str());
    std::exit(1);
  }
  return seconds;
}
