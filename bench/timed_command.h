// Shared by the benchmarks that time the built programs through the shell.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>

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

// Wall-clock seconds of a command and the CPU seconds (user and system) its processes
// used; on a shared, busy machine the CPU time is the steadier figure.
struct CommandTimes {
  double wall;
  double cpu;
};
inline double ChildCpuSeconds() {
  rusage r{};
  getrusage(RUSAGE_CHILDREN, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}
inline CommandTimes TimedCommandTimes(const std::string& command) {
  const double before = ChildCpuSeconds();
  const double wall = TimedCommand(command);
  return {wall, ChildCpuSeconds() - before};
}

// Helpers of the benchmarks that drive the programs over the corpus.
namespace bench {

// A path quoted for the shell.
inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The size of a file, -1 when it cannot be read.
inline long long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The corpus folder: the first argument, else $VLR_CORPUS, else ../shared/corpus next to
// the source tree or to the folder holding it.
inline std::string CorpusFolder(int argc, char** argv) {
  if (argc > 1) return argv[1];
  if (const char* env = std::getenv("VLR_CORPUS")) return env;
  const std::string near = std::string(VLR_SOURCE_DIR) + "/../shared/corpus";
  if (FileSize(near + "/speech16.wav") > 0) return near;
  return std::string(VLR_SOURCE_DIR) + "/../../shared/corpus";
}

}  // namespace bench
