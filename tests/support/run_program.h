// Runs one of the built programs in a child process and collects what it printed.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vlr::test {

struct ProgramRun {
  int exitCode = -1;  // exit status 0-255, or -1 when the program did not exit normally
  std::string out;    // standard output
  std::string err;    // standard error
};

// Runs program with args (argv[1..]) and extra environment entries ("NAME=value"; "NAME="
// with nothing after it removes NAME; DISPLAY and WAYLAND_DISPLAY are removed unless given).
// Standard input is /dev/null, so the program sees no terminal.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {});

// Whether the built module is small enough to make self-extracting files with (the archive
// must start within the first 256 KiB of the file). A module built with sanitizers is far
// larger; tests that make self-extracting files skip such builds.
bool ModuleFitsSelfExtractor();

// True in a build with the address sanitizer: its allocator stands in for the C library's,
// so the allocation-failure shim preloaded into a program cannot refuse anything there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

}  // namespace vlr::test

// Skips a test whose program must meet refused allocations through the preloaded shim.
#define VLR_REQUIRE_ALLOCATION_SHIM()                                                 \
  do {                                                                              \
    if (::vlr::test::kSanitizedBuild)                                               \
      GTEST_SKIP() << "the sanitizer's allocator cannot be refused through the shim"; \
  } while (0)

#define VLR_REQUIRE_SFX_MODULE()                                                    \
  do {                                                                              \
    if (!::vlr::test::ModuleFitsSelfExtractor())                                    \
      GTEST_SKIP() << "the module is too large for a self-extracting file";         \
  } while (0)
