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
