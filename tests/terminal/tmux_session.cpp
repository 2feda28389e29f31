// Runs a program in a private tmux terminal (see tmux_session.h).
#include "tmux_session.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace vlr::test {
namespace {

// Controls a detached tmux server by running tmux commands through the shell, each addressed to
// the session's own socket. The constructor starts the program inside it, and input and screen
// reading are separate short commands after that. Nothing reports back by itself: the waits poll
// the screen, and the exit code arrives through a file that the inner shell writes when the
// program has ended.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The command's exit status is dropped, so a command that fails looks like one that printed
// nothing.
std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

bool TmuxSession::Available() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

TmuxSession::TmuxSession(const std::string& folder, const std::string& command, int width,
                         int height) {
  // The server's socket lies in the test's folder, so it goes with it; one per session, as
  // a session may start while the one it replaces still runs.
  static int count = 0;
  socket_ = folder + "/tmux-" + std::to_string(++count);
  codeFile_ = folder + "/exit-code";
  // Sessions in one folder share this file; an old code left there would be taken for the new
  // program's.
  std::filesystem::remove(codeFile_);
  // The code is written aside and renamed, so a reader finds it whole or not at all. The sleep
  // keeps the last screen readable, as tmux closes the window when its command ends.
  const std::string inner = "cd " + Quote(folder) + " && " + command + "; echo $? > " +
                            Quote(codeFile_ + ".tmp") + " && mv " + Quote(codeFile_ + ".tmp") +
                            " " + Quote(codeFile_) + "; sleep 60";
  // inner is quoted once more because this shell removes one layer before tmux passes it on.
  Tmux("new-session -d -s main -x " + std::to_string(width) + " -y " + std::to_string(height) +
       " " + Quote(inner));
}

TmuxSession::~TmuxSession() {
  Tmux("kill-server");
  std::filesystem::remove(socket_);
}

std::string TmuxSession::Tmux(const std::string& arguments) {
  // Reading /dev/null as the configuration keeps the user's own tmux settings out.
  return Run("tmux -S " + Quote(socket_) + " -f /dev/null " + arguments + " 2>/dev/null");
}

std::string TmuxSession::Screen() { return Tmux("capture-pane -p -t main"); }

bool TmuxSession::WaitFor(const std::string& text, int timeoutMs) {
  // Only the pauses are counted, so 5000 means up to 250 looks and somewhat more than five
  // seconds.
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    if (Screen().find(text) != std::string::npos) return true;
    Sleep(20);
  }
  return false;
}

bool TmuxSession::WaitGone(const std::string& text, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    if (Screen().find(text) == std::string::npos) return true;
    Sleep(20);
  }
  return false;
}

std::string TmuxSession::Capture(const std::string& name) {
  const std::string screen = Screen();
  const std::filesystem::path folder =
      std::filesystem::path(VLR_SFX_BIN).parent_path() / "dialog-screens";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / (name + ".txt")) << screen;
  return screen;
}

void TmuxSession::Keys(const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    Tmux("send-keys -t main " + key);
    Sleep(60);  // Escape needs a pause to stand alone
  }
}

void TmuxSession::KeysAtOnce(const std::string& keys) { Tmux("send-keys -t main " + keys); }

// With -l a text such as "Enter" is typed as letters instead of being pressed as a key.
void TmuxSession::Type(const std::string& text) { Tmux("send-keys -t main -l " + Quote(text)); }

void TmuxSession::Resize(int width, int height) {
  Tmux("resize-window -t main -x " + std::to_string(width) + " -y " + std::to_string(height));
}

void TmuxSession::Signal(int signal) {
  // pane_pid is the shell's process, so the program is looked up as its child.
  const std::string shell = Tmux("display-message -p -t main '#{pane_pid}'");
  const std::string child = Run("pgrep -P " + std::to_string(std::atoi(shell.c_str())));
  if (!child.empty()) Run("kill -" + std::to_string(signal) + " " + std::to_string(std::atoi(child.c_str())));
}

int TmuxSession::ExitCode(int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    // Opened anew in each round, since the file does not exist until the program ends.
    std::ifstream in(codeFile_);
    int code = -1;
    if (in >> code) return code;
    Sleep(20);
  }
  return -1;
}

}  // namespace vlr::test
