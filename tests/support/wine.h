// Running the Windows module under Wine: the program is found, a Wine prefix is made once
// under the build folder (so a second run is fast), and a program runs with Wine's
// diagnostics off and a time limit. Tests that need Wine skip with the reason when it or
// the Windows module is missing.
#pragma once

#include <string>
#include <vector>

#include "support/run_program.h"

namespace vlr::test {

// The Windows module beside the Linux one.
std::string WindowsModulePath();

// Empty when programs can run under Wine; otherwise why not.
std::string WineUnavailableReason();

// Runs a Windows program (a POSIX path) under Wine with args and extra environment
// entries; ends it after timeoutSeconds (exit code -1 then).
ProgramRun RunUnderWine(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {}, int timeoutSeconds = 60);

// The Windows form of a POSIX path under Wine ("/a/b" -> "Z:\a\b").
std::string WinePath(const std::string& posixPath);

}  // namespace vlr::test

#define VLR_REQUIRE_WINE()                                                          \
  do {                                                                              \
    const std::string _why = ::vlr::test::WineUnavailableReason();                  \
    if (!_why.empty()) GTEST_SKIP() << _why;                                        \
  } while (0)

namespace vlr::test {

// A virtual X display (Xvfb) for the Windows module's dialogs, and the means to drive
// them with xdotool and to photograph them. Empty Reason() when everything is there.
class WineDesktop {
 public:
  WineDesktop();
  ~WineDesktop();
  WineDesktop(const WineDesktop&) = delete;
  WineDesktop& operator=(const WineDesktop&) = delete;

  static std::string Reason();  // why dialogs cannot be driven here; empty when they can
  bool Ready() const { return server_ > 0; }

  // Starts program under Wine on this display; Wait gives its exit code (-1 when it had
  // to be ended after timeoutSeconds).
  void Launch(const std::string& program, const std::vector<std::string>& args = {});
  int Wait(int timeoutSeconds);
  // The X window whose name matches the regular expression, waited for; empty when none.
  std::string WaitForWindow(const std::string& name, int timeoutSeconds = 45);
  bool WaitUntilGone(const std::string& window, int timeoutSeconds = 20);
  void Keys(const std::string& window, const std::vector<std::string>& keys);
  void Type(const std::string& window, const std::string& text);
  // A click at a point given in the dialog's own units (cx x cy units across the window).
  void ClickAt(const std::string& window, int x, int y, int cx, int cy);
  // The whole screen as build/screens/NAME.png.
  void Screenshot(const std::string& name);

 private:
  ProgramRun Tool(const std::vector<std::string>& args);
  int display_ = 0;
  int server_ = -1;   // the Xvfb process
  int program_ = -1;  // the program under Wine
};

}  // namespace vlr::test
