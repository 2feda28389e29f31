// What the fuzz targets share (see fuzz_support.h).
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "platform/platform.h"

namespace vlr::fuzz {

namespace fs = std::filesystem;

// Call this before the platform layer looks up any path: the first call sets the environment
// variables that redirect it.
const std::string& Scratch() {
  static const std::string path = [] {
    const fs::path base = fs::temp_directory_path() /
                          ("vlr-fuzz-" + std::to_string(static_cast<long>(getpid())));
    // Process ids are reused, so a folder left by a crashed run may have the same name.
    fs::remove_all(base);
    for (const char* sub : {"drive", "unc", "tmp", "data"}) fs::create_directories(base / sub);
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      const std::string variable = std::string("VLR_DRIVE_") + letter;
      setenv(variable.c_str(), (base / "drive").c_str(), 1);
    }
    setenv("VLR_UNC_ROOT", (base / "unc").c_str(), 1);
    setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
    setenv("TMPDIR", (base / "tmp").c_str(), 1);
    return base.string();
  }();
  // Registered after path is built, so at exit the handler runs before path is destroyed and can
  // still call Scratch().
  static const bool cleanup = [] {
    // Removed when the process ends normally (a crash leaves it for a look).
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(Scratch(), ec);
    });
    return true;
  }();
  (void)cleanup;
  return path;
}

void ResetFolder(const std::string& posixPath) {
  std::error_code ec;
  fs::remove_all(posixPath, ec);
  fs::create_directories(posixPath, ec);
}

// Any failure aborts, so a run never continues on a missing or partial file. Size 0 skips fwrite,
// as data may then be null, and leaves an empty file.
void WriteBytes(const std::string& posixPath, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(posixPath.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

std::string Internal(const std::string& posixPath) {
  char out[kPathSize];
  plat::FromNativePath(posixPath.c_str(), out, sizeof out);
  return out;
}

}  // namespace vlr::fuzz
