// Test helpers for the platform suite: an environment variable set (or removed) for the
// life of a scope, and the internal form of a POSIX path.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace vlr::test {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The ANSI and OEM code pages switched for the life of a scope (Windows-1252 and 850
// unless told otherwise).
class ScopedCodePage {
 public:
  explicit ScopedCodePage(u32 ansi = 1252, u32 oem = 850)
      : ansi_(plat::AnsiCodePage()), oem_(plat::OemCodePage()) {
    plat::SetCodePages(ansi, oem);
  }
  ~ScopedCodePage() { plat::SetCodePages(ansi_, oem_); }
  ScopedCodePage(const ScopedCodePage&) = delete;
  ScopedCodePage& operator=(const ScopedCodePage&) = delete;

 private:
  u32 ansi_, oem_;
};

inline std::string Internal(const std::string& posix) {
  char out[kPathSize];
  return plat::FromNativePath(posix.c_str(), out, sizeof out) ? out : "<too long>";
}

}  // namespace vlr::test
