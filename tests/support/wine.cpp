// Running the Windows module under Wine (see wine.h).
#include "support/wine.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace vlr::test {
namespace {

namespace fs = std::filesystem;

std::string Prefix() { return std::string(VLR_BINARY_DIR) + "/wineprefix"; }

std::vector<std::string> WineEnvironment(std::vector<std::string> env) {
  env.push_back("WINEPREFIX=" + Prefix());
  env.push_back("WINEDEBUG=-all");
  env.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");  // no installers for .NET or Gecko
  return env;
}

bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string all = path;
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    const std::string candidate = all.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Makes the prefix once; false when Wine cannot make one.
bool PrefixReady() {
  static int state = 0;  // 0 not tried, 1 ready, 2 failed
  if (state == 0) {
    // Test programs run side by side: one makes the prefix, the others wait for it.
    const std::string make = "test -f '" + Prefix() + "/system.reg' || { timeout 180 wine " +
                             "wineboot -i && timeout 60 wineserver -w; }";
    ProgramRun boot = RunProgram("/usr/bin/flock", {Prefix() + ".lock", "sh", "-c", make},
                                 WineEnvironment({}));
    state = boot.exitCode == 0 && fs::exists(Prefix() + "/system.reg") ? 1 : 2;
  }
  return state == 1;
}

}  // namespace

std::string WindowsModulePath() { return std::string(VLR_SFX_BIN) + ".exe"; }

std::string WineUnavailableReason() {
  if (!fs::exists(WindowsModulePath()))
    return "no Windows module (" + WindowsModulePath() + "): the build found no mingw-w64";
  if (!OnPath("wine")) return "wine is not installed (scripts/deps.sh installs it)";
  if (!PrefixReady()) return "wine could not make its prefix in " + Prefix();
  return "";
}

ProgramRun RunUnderWine(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, int timeoutSeconds) {
  std::vector<std::string> all = {"-k", "5", std::to_string(timeoutSeconds), "wine", program};
  all.insert(all.end(), args.begin(), args.end());
  ProgramRun run = RunProgram("/usr/bin/timeout", all, WineEnvironment(env));
  if (run.exitCode == 124 || run.exitCode == 137) run.exitCode = -1;
  return run;
}

std::string WinePath(const std::string& posixPath) {
  std::string out = "Z:";
  for (char c : posixPath) out += c == '/' ? '\\' : c;
  return out;
}

}  // namespace vlr::test
