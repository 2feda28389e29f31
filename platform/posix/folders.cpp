// Special folders, the Windows and system folders, and the registry.
//
// The special folders the folder macros ask for are the XDG folders and usual POSIX places
// (platform/README.md has the table); results are Windows-style, without a trailing
// backslash, and need not exist yet. There is no registry on POSIX: every read reports
// "not found" (error 2), so callers take their fallbacks.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/internal.h"
#include "platform/platform.h"

namespace vlr::plat {
namespace {

using detail::AppendNative;
using detail::CopyNative;
using detail::kNativeSize;

// The documents folder of the XDG user-dirs file (XDG_DOCUMENTS_DIR="$HOME/Dokumente"),
// else ~/Documents.
bool DocumentsFolder(char* out, std::size_t size) {
  char home[kNativeSize];
  if (!detail::HomeFolder(home, sizeof home)) return false;
  char file[kNativeSize];
  if (detail::ConfigHome(file, sizeof file) &&
      AppendNative(file, sizeof file, "/user-dirs.dirs")) {
    char text[8192];
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    ssize_t n = fd >= 0 ? ::read(fd, text, sizeof text - 1) : -1;
    if (fd >= 0) ::close(fd);
    text[n > 0 ? n : 0] = '\0';
    for (char* line = text; n > 0 && *line;) {
      char* next = std::strchr(line, '\n');
      if (next) *next++ = '\0';
      static const char kKey[] = "XDG_DOCUMENTS_DIR=\"";
      while (*line == ' ' || *line == '\t') ++line;
      if (std::strncmp(line, kKey, sizeof kKey - 1) == 0) {
        char* value = line + sizeof kKey - 1;
        char* close = std::strchr(value, '"');
        if (close) *close = '\0';
        if (std::strncmp(value, "$HOME", 5) == 0 && (value[5] == '/' || value[5] == '\0'))
          return CopyNative(out, size, home) && AppendNative(out, size, value + 5);
        if (value[0] == '/') return CopyNative(out, size, value);
      }
      line = next ? next : line + std::strlen(line);
    }
  }
  return CopyNative(out, size, home) && AppendNative(out, size, "/Documents");
}

bool NativeFolder(u32 csidl, char* out, std::size_t size) {
  switch (csidl) {
    case 38:  // program files
      return detail::HomeFolder(out, size) && AppendNative(out, size, "/.local/opt");
    case 43:  // common program files, inside the program files as on Windows
      return detail::HomeFolder(out, size) && AppendNative(out, size, "/.local/opt/common");
    case 26:  // roaming application data: the user's settings
      return detail::ConfigHome(out, size);
    case 28:  // local application data
      return detail::DataHome(out, size);
    case 5:
      return DocumentsFolder(out, size);
    case 37:
      return CopyNative(out, size, "/usr/lib");
    case 36:
      return CopyNative(out, size, "/usr");
    default:
      return false;
  }
}

// Trailing slashes dropped, except for the root itself.
void DropTrailingSlashes(char* native) {
  std::size_t length = std::strlen(native);
  while (length > 1 && native[length - 1] == '/') native[--length] = '\0';
}

}  // namespace

bool SpecialFolder(u32 csidl, char* out, std::size_t size) {
  char native[kNativeSize];
  if (size > 0) out[0] = '\0';
  if (!NativeFolder(csidl, native, sizeof native)) {
    detail::SetError(detail::kErrorFileNotFound);
    return false;
  }
  DropTrailingSlashes(native);
  return FromNativePath(native, out, size);
}

bool WindowsFolder(char* out, std::size_t size) { return SpecialFolder(36, out, size); }
bool SystemFolder(char* out, std::size_t size) { return SpecialFolder(37, out, size); }

bool ReadRegistry(RegistryRoot, const char*, const char*, char* out, std::size_t size) {
  if (size > 0) std::memset(out, 0, size);
  detail::SetError(detail::kErrorFileNotFound);
  return false;
}

}  // namespace vlr::plat
