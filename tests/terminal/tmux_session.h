// A program run in a terminal of its own: a tmux server on a socket in the test's folder, one
// window of a fixed size, keys sent as a user types them, the screen read as text and
// kept as a file under the build folder (dialog-screens/) so that a reviewer can read what
// the user saw.
#pragma once

#include <string>
#include <vector>

namespace vlr::test {

class TmuxSession {
 public:
  // Starts command (run by /bin/sh in folder) in an 80 x 24 terminal; the exit code is
  // recorded when it ends.
  TmuxSession(const std::string& folder, const std::string& command, int width = 80,
              int height = 24);
  ~TmuxSession();

  static bool Available();  // tmux is installed

  // Waits until the screen shows text (up to timeoutMs); false when it never did.
  bool WaitFor(const std::string& text, int timeoutMs = 5000);
  // Waits until text is gone from the screen.
  bool WaitGone(const std::string& text, int timeoutMs = 5000);
  std::string Screen();
  // Keeps the screen as dialog-screens/<name>.txt under the build folder.
  std::string Capture(const std::string& name);
  // tmux key names ("Enter", "Escape", "Tab", "BTab", "M-h") one after the other.
  void Keys(const std::vector<std::string>& keys);
  // Keys in one go, so that they reach the program together ("Enter Escape").
  void KeysAtOnce(const std::string& keys);
  void Type(const std::string& text);  // literal text
  void Resize(int width, int height);
  // Sends a signal to the program (the child of the terminal's shell).
  void Signal(int signal);
  // The program's exit code once it has ended (-1 when it did not end in time).
  int ExitCode(int timeoutMs = 10000);

 private:
  std::string Tmux(const std::string& arguments);
  std::string socket_;
  std::string codeFile_;
};

}  // namespace vlr::test
