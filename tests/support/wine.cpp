// Running the Windows module under Wine (see wine.h).
#include "support/wine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <filesystem>

// Runs Windows programs under Wine with a prefix inside the build folder, either to completion
// through RunUnderWine or on a virtual display owned by a WineDesktop. WineUnavailableReason must
// be asked first, because it also creates the prefix, and WineDesktop::Reason builds on it. A
// WineDesktop starts Xvfb, Launch starts a program on that display, and the window methods drive
// it by running xdotool through Tool. The process ids in server_ and program_ count as running
// while above zero, and the destructor ends what is left.
extern char** environ;

namespace vlr::test {
namespace {

namespace fs = std::filesystem;

std::string Prefix() { return std::string(VLR_BINARY_DIR) + "/wineprefix"; }

std::vector<std::string> WineEnvironment(std::vector<std::string> env) {
  // These follow the caller's entries, and RunProgram lets the later entry for a name win, so a
  // test's own WINEPREFIX does not take effect there.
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
  // The end of the string closes the last element: "/usr/bin:/bin" has 13 characters, so start
  // goes 0, 9, 14 and the loop ends after "/bin".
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
  // A failure is remembered too, so later tests in this process do not spend the minutes of the
  // timeouts again.
  static int state = 0;  // 0 not tried, 1 ready, 2 failed
  if (state == 0) {
    // Test programs run side by side: one makes the prefix, the others wait for it.
    const std::string make = "test -f '" + Prefix() + "/system.reg' || { timeout 180 wine " +
                             "wineboot -i && timeout 60 wineserver -w; }";
    // The test for system.reg runs while flock holds the lock, so a program that waited finds the
    // prefix made and skips wineboot. The lock file lies beside the prefix, which may not exist
    // yet. wineserver -w waits until Wine's server has ended, so the prefix is not handed on while
    // it is still being written.
    ProgramRun boot = RunProgram("/usr/bin/flock", {Prefix() + ".lock", "sh", "-c", make},
                                 WineEnvironment({}));
    state = boot.exitCode == 0 && fs::exists(Prefix() + "/system.reg") ? 1 : 2;
  }
  return state == 1;
}

}  // namespace

std::string WindowsModulePath() { return std::string(VLR_SFX_BIN) + ".exe"; }

std::string WineUnavailableReason() {
  // The cheap checks come first; the last one may start Wine and take minutes.
  if (!fs::exists(WindowsModulePath()))
    return "no Windows module (" + WindowsModulePath() + "): the build found no mingw-w64";
  if (!OnPath("wine")) return "wine is not installed (scripts/deps.sh installs it)";
  if (!PrefixReady()) return "wine could not make its prefix in " + Prefix();
  return "";
}

ProgramRun RunUnderWine(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, int timeoutSeconds) {
  // timeout ends the program after timeoutSeconds and kills it 5 seconds later if it is still
  // there.
  std::vector<std::string> all = {"-k", "5", std::to_string(timeoutSeconds), "wine", program};
  all.insert(all.end(), args.begin(), args.end());
  ProgramRun run = RunProgram("/usr/bin/timeout", all, WineEnvironment(env));
  // timeout reports 124 when the time ran out, and 137 is 128 + 9, the kill signal. Both become
  // -1, so a program that itself exits with one of these codes also looks as if it timed out.
  if (run.exitCode == 124 || run.exitCode == 137) run.exitCode = -1;
  return run;
}

std::string WinePath(const std::string& posixPath) {
  // Wine maps drive Z: to the root folder by default, so the path must be absolute: "/tmp/a"
  // becomes "Z:\tmp\a".
  std::string out = "Z:";
  for (char c : posixPath) out += c == '/' ? '\\' : c;
  return out;
}

}  // namespace vlr::test

// ---- The virtual desktop -----------------------------------------------------------------

namespace vlr::test {
namespace {

// Starts command with the extra environment entries and no standard streams; passFd, when
// not -1, becomes its descriptor 3.
int Spawn(const std::vector<std::string>& command, const std::vector<std::string>& extra,
          int passFd = -1) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    // The name is compared with its equals sign: "DISPLAY=:7" replaces an entry that starts with
    // "DISPLAY=" but leaves "DISPLAY_X=1" alone. Each entry of extra therefore needs an equals
    // sign.
    for (const auto& change : extra)
      replaced |= entry.compare(0, change.find('=') + 1, change, 0, change.find('=') + 1) == 0;
    if (!replaced) environment.push_back(entry);
  }
  // Unlike in RunProgram, an entry "NAME=" is passed on as an empty value and does not remove the
  // name.
  environment.insert(environment.end(), extra.begin(), extra.end());
  std::vector<char*> argv, envp;
  for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (passFd >= 0) posix_spawn_file_actions_adddup2(&actions, passFd, 3);
  pid_t pid = -1;
  // argv and envp only point into command and environment, which must stay unchanged until this
  // call. The program is not searched for on PATH, so command[0] has to be a full path.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

std::string WineDesktop::Reason() {
  std::string why = WineUnavailableReason();
  if (!why.empty()) return why;
  for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool"}) {
    if (::access(tool, X_OK) != 0) return std::string(tool) + " is missing (scripts/deps.sh installs it)";
  }
  return "";
}

WineDesktop::WineDesktop() {
  // Xvfb picks a free display itself and writes its number to descriptor 3: test programs
  // (and other builds' test runs) start their displays side by side.
  int channel[2];
  if (::pipe(channel) != 0) return;
  // The 3 after -displayfd is the descriptor that Spawn makes from the pipe's write end.
  server_ = Spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24",
                   "-nolisten", "tcp"}, {}, channel[1]);
  ::close(channel[1]);
  std::string number;
  pollfd wait{channel[0], POLLIN, 0};
  // Reads the number one character at a time, so "12" and a newline give display 12. The loop also
  // ends after 10 seconds without data or at end of file. End of file can be seen because this
  // process has closed its own write end; otherwise an Xvfb that died early would cost the full
  // wait.
  while (server_ > 0 && ::poll(&wait, 1, 10000) == 1) {
    char c;
    if (::read(channel[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(channel[0]);
  // Without a number there is no display to use, so the server is ended and reaped at once, and
  // the -1 keeps the destructor from signalling it again.
  if (number.empty()) {
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
    server_ = -1;
    return;
  }
  display_ = std::atoi(number.c_str());
}

WineDesktop::~WineDesktop() {
  // The program goes first, while the display it draws on still exists.
  if (program_ > 0) {
    ::kill(program_, SIGTERM);
    ::waitpid(program_, nullptr, 0);
  }
  if (server_ > 0) {
    ::kill(server_, SIGTERM);
    ::waitpid(server_, nullptr, 0);
  }
}

void WineDesktop::Launch(const std::string& program, const std::vector<std::string>& args) {
  // The 90 seconds run from the launch and hold whatever timeout is later given to Wait.
  std::vector<std::string> command = {"/usr/bin/timeout", "-k", "5", "90", "wine", program};
  command.insert(command.end(), args.begin(), args.end());
  program_ = Spawn(command, WineEnvironment({"DISPLAY=:" + std::to_string(display_)}));
}

int WineDesktop::Wait(int timeoutSeconds) {
  if (program_ <= 0) return -1;
  // One look every 50 ms makes 20 a second, so a timeout of 3 seconds is 60 looks.
  for (int i = 0; i < timeoutSeconds * 20; ++i) {
    int status = 0;
    if (::waitpid(program_, &status, WNOHANG) == program_) {
      // Once reaped, the process id may be given to another process, so it is forgotten here; a
      // second Wait returns -1.
      program_ = -1;
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return code == 124 || code == 137 ? -1 : code;
    }
    Sleep(50);
  }
  // The program is still running and program_ is kept, so the caller can wait again or leave it to
  // the destructor.
  return -1;
}

ProgramRun WineDesktop::Tool(const std::vector<std::string>& args) {
  return RunProgram("/usr/bin/xdotool", args, {"DISPLAY=:" + std::to_string(display_)});
}

std::string WineDesktop::WaitForWindow(const std::string& name, int timeoutSeconds) {
  // The timeout counts only the pauses, ten a second; the time xdotool takes comes on top.
  for (int i = 0; i < timeoutSeconds * 10; ++i) {
    ProgramRun found = Tool({"search", "--onlyvisible", "--name", name});
    if (found.exitCode == 0 && !found.out.empty()) {
      Sleep(300);  // let it paint
      // xdotool prints one window per line; when several match, the first is taken.
      return found.out.substr(0, found.out.find('\n'));
    }
    Sleep(100);
  }
  return "";
}

bool WineDesktop::WaitUntilGone(const std::string& window, int timeoutSeconds) {
  for (int i = 0; i < timeoutSeconds * 10; ++i) {
    // The pattern "." matches every visible window that has a name. The newline added to the
    // identifier keeps 41 from being found at the start of 412. A search that finds nothing prints
    // nothing and so counts as gone.
    ProgramRun visible = Tool({"search", "--onlyvisible", "--name", "."});
    if (visible.out.find(window + "\n") == std::string::npos) return true;
    Sleep(100);
  }
  return false;
}

void WineDesktop::Keys(const std::string& window, const std::vector<std::string>& keys) {
  // The focus is set first, and --sync waits for it, so that the keys do not arrive before the
  // window can take them.
  Tool({"windowfocus", "--sync", window});
  std::vector<std::string> args = {"key", "--window", window, "--delay", "50"};
  args.insert(args.end(), keys.begin(), keys.end());
  Tool(args);
}

void WineDesktop::Type(const std::string& window, const std::string& text) {
  Tool({"windowfocus", "--sync", window});
  Tool({"type", "--window", window, "--delay", "20", text});
}

void WineDesktop::ClickAt(const std::string& window, int x, int y, int cx, int cy) {
  ProgramRun geometry = Tool({"getwindowgeometry", "--shell", window});
  int left = 0, top = 0, width = 0, height = 0;
  std::size_t at = 0;
  while (at < geometry.out.size()) {
    std::size_t end = geometry.out.find('\n', at);
    if (end == std::string::npos) end = geometry.out.size();
    const std::string line = geometry.out.substr(at, end - at);
    // Each line has the form NAME=number; lines with other names are read as well but change
    // nothing.
    const int value = std::atoi(line.substr(line.find('=') + 1).c_str());
    if (line.rfind("X=", 0) == 0) left = value;
    if (line.rfind("Y=", 0) == 0) top = value;
    if (line.rfind("WIDTH=", 0) == 0) width = value;
    if (line.rfind("HEIGHT=", 0) == 0) height = value;
    at = end + 1;
  }
  // Both values are divisors below.
  if (cx <= 0 || cy <= 0) return;
  // The point is given on a grid of cx by cy and scaled to the window's real size: with left 100,
  // width 400, cx 200 and x 50, the click lands at 100 + 50 * 400 / 200 = 200.
  Tool({"mousemove", "--sync", std::to_string(left + x * width / cx),
        std::to_string(top + y * height / cy)});
  Tool({"click", "1"});
}

void WineDesktop::Screenshot(const std::string& name) {
  const std::string folder = std::string(VLR_BINARY_DIR) + "/screens";
  fs::create_directories(folder);
  // The picture shows the whole virtual display. The result is ignored, so a missing import tool
  // does not fail the test.
  RunProgram("/usr/bin/import", {"-window", "root", folder + "/" + name + ".png"},
             {"DISPLAY=:" + std::to_string(display_)});
}

}  // namespace vlr::test
