// Path mapping between the system's Windows-style ANSI paths and POSIX paths, and the
// process folders (module, temporary, current).
//
// Inside the system a path is ANSI text with backslashes. At the system boundary the text
// is converted to the locale's charset, every backslash becomes a slash, and two kinds of
// root are given a POSIX home (platform/README.md):
//   "X:\rest" and "X:rest"  ->  $VLR_DRIVE_X, else $XDG_DATA_HOME/vlr/drive_x, then /rest
//   "\\server\share\rest"   ->  $VLR_UNC_ROOT, else $XDG_DATA_HOME/vlr/unc, /server/share/rest
// Below such a root "." and ".." are folded away so that no path leaves it, and the root
// (with server and share) is created on first use, since a drive root always exists on
// Windows. "\rest" is "/rest" and a relative path stays relative.
#include <errno.h>
#include <pwd.h>
#include <sys/auxv.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/posix/internal.h"
#include "platform/platform.h"

namespace vlr::plat {
namespace detail {

bool CopyNative(char* out, std::size_t size, const char* text) {
  const std::size_t length = std::strlen(text);
  if (size == 0) return false;
  if (length >= size) {
    std::memcpy(out, text, size - 1);
    out[size - 1] = '\0';
    return false;
  }
  std::memmove(out, text, length + 1);
  return true;
}

bool AppendNative(char* out, std::size_t size, const char* text) {
  const std::size_t used = std::strlen(out);
  return used < size && CopyNative(out + used, size - used, text);
}

bool HomeFolder(char* out, std::size_t size) {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return CopyNative(out, size, home);
  char scratch[1024];
  passwd entry;
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, scratch, sizeof scratch, &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return CopyNative(out, size, found->pw_dir);
  return false;
}

namespace {
bool XdgFolder(const char* variable, const char* fallback, char* out, std::size_t size) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return CopyNative(out, size, value);
  return HomeFolder(out, size) && AppendNative(out, size, fallback);
}
}  // namespace

bool DataHome(char* out, std::size_t size) {
  return XdgFolder("XDG_DATA_HOME", "/.local/share", out, size);
}

bool ConfigHome(char* out, std::size_t size) {
  return XdgFolder("XDG_CONFIG_HOME", "/.config", out, size);
}

namespace {

// Folds ".", ".." and empty components of the text in place; ".." at the top goes
// nowhere. Components are separated by `separator`; internal ANSI texts are stepped by
// characters, so a trail byte equal to the separator is part of its character. With
// `lead`, every component written is preceded by the separator, else all but the first.
void FoldComponents(char* text, char separator, bool lead) {
  auto next = [separator](const char* p) {
    return separator == '\\' && IsLeadByte(static_cast<u8>(*p)) && p[1] ? p + 2 : p + 1;
  };
  char* out = text;
  const char* p = text;
  while (*p) {
    while (*p == separator) ++p;
    const char* start = p;
    while (*p && *p != separator) p = next(p);
    const std::size_t length = static_cast<std::size_t>(p - start);
    if (length == 0 || (length == 1 && start[0] == '.')) continue;
    if (length == 2 && start[0] == '.' && start[1] == '.') {
      // Back to the separator before the last component written; found by stepping
      // forward, since the byte before a separator may be a trail byte.
      char* previous = text;
      for (char* q = text; q < out; q = const_cast<char*>(next(q)))
        if (*q == separator) previous = q;
      out = previous;
      continue;
    }
    if (lead || out > text) *out++ = separator;
    std::memmove(out, start, length);
    out += length;
  }
  *out = '\0';
}

// The POSIX folder standing for a drive letter or for the network root; created when
// missing.
bool MappedRoot(const char* variable, const char* defaultName, char* out) {
  const char* value = std::getenv(variable);
  bool ok = value != nullptr && value[0] != '\0'
                ? CopyNative(out, kNativeSize, value)
                : DataHome(out, kNativeSize) && AppendNative(out, kNativeSize, "/vlr/") &&
                      AppendNative(out, kNativeSize, defaultName);
  struct stat st;
  if (ok && !(::stat(out, &st) == 0 && S_ISDIR(st.st_mode))) ok = MakeNativeFolders(out);
  return ok;
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Joins root and a folded relative rest; for a network path the first `keep` components
// of the rest (server and share) must exist as folders.
bool JoinMapped(const char* root, char* rest, int keep, char* out, std::size_t size) {
  FoldComponents(rest, '/', false);
  if (keep > 0 && *rest) {
    const char* end = rest;
    for (int i = 0; i < keep && *end; ++i) {
      if (i > 0) ++end;  // the slash between server and share
      while (*end && *end != '/') ++end;
    }
    char folder[kNativeSize];
    const std::size_t length = static_cast<std::size_t>(end - rest);
    if (!CopyNative(folder, sizeof folder, root) || !AppendNative(folder, sizeof folder, "/"))
      return false;
    const std::size_t used = std::strlen(folder);
    if (used + length >= sizeof folder) return false;
    std::memcpy(folder + used, rest, length);
    folder[used + length] = '\0';
    struct stat st;
    if (!(::stat(folder, &st) == 0 && S_ISDIR(st.st_mode)) && !MakeNativeFolders(folder))
      return false;
  }
  if (!CopyNative(out, size, root)) return false;
  return *rest == '\0' || (AppendNative(out, size, "/") && AppendNative(out, size, rest));
}

}  // namespace

bool Native(const char* path, char* out) { return ToNativePath(path, out, kNativeSize); }

}  // namespace detail

using namespace detail;

namespace {

// The module's own file as ModulePath last reported it. A name the ANSI code page cannot
// hold comes out with '?' in place of its characters, which would open nothing; that
// internal text, its folder, and paths inside that folder lead back to the native names.
struct ModuleName {
  bool lossy = false;                // the internal form does not convert back to native
  char native[kNativeSize] = "";     // readlink of /proc/self/exe (or the start name)
  char internal[kPathSize] = "";     // what ModulePath gave out
  bool folderLossy = false;          // the folder alone does not convert back either
  char nativeFolder[kNativeSize] = "";
  char internalFolder[kPathSize] = "";  // with its trailing backslash
};
ModuleName gModule;

// True when internal does not name native through the ordinary conversion.
bool IsLossy(const char* internal, const char* native) {
  char back[kNativeSize];
  if (!AnsiToLocalWhole(internal, back, sizeof back)) return true;
  for (char* p = back; *p; ++p)
    if (*p == '\\') *p = '/';
  return std::strcmp(back, native) != 0;
}

void RememberModule(const char* native, const char* internal) {
  ModuleName& m = gModule;
  m = ModuleName{};
  if (!IsLossy(internal, native)) return;
  m.lossy = CopyNative(m.native, sizeof m.native, native) &&
            CopyNative(m.internal, sizeof m.internal, internal);
  const char* slash = std::strrchr(native, '/');
  if (slash == nullptr || slash == native) return;
  const std::size_t length = static_cast<std::size_t>(slash - native);
  if (length >= sizeof m.nativeFolder) return;
  std::memcpy(m.nativeFolder, native, length);
  m.nativeFolder[length] = '\0';
  if (!FromNativePath(m.nativeFolder, m.internalFolder, sizeof m.internalFolder - 1)) return;
  if (!IsLossy(m.internalFolder, m.nativeFolder)) return;
  std::strcat(m.internalFolder, "\\");
  m.folderLossy = true;
}

// The native form of a path that names the module or lies in its folder, when the
// ordinary conversion could not find them; false for every other path.
bool ModuleNative(const char* path, char* out, std::size_t size) {
  const ModuleName& m = gModule;
  if (!m.lossy) return false;
  if (std::strcmp(path, m.internal) == 0) return CopyNative(out, size, m.native);
  const std::size_t prefix = std::strlen(m.internalFolder);
  if (!m.folderLossy || std::strncmp(path, m.internalFolder, prefix - 1) != 0) return false;
  if (path[prefix - 1] == '\0') return CopyNative(out, size, m.nativeFolder);
  if (path[prefix - 1] != '\\') return false;
  char rest[kNativeSize];
  if (!ToNativePath(path + prefix, rest, sizeof rest)) return false;
  return CopyNative(out, size, m.nativeFolder) && AppendNative(out, size, "/") &&
         AppendNative(out, size, rest);
}

}  // namespace

bool ToNativePath(const char* path, char* out, std::size_t size) {
  if (ModuleNative(path, out, size)) return true;
  // Separators are found in the ANSI text (a trail byte is never one) and each name
  // between them is converted on its own: a locale charset may turn a character into the
  // byte of a backslash, which then stays a part of its name.
  char text[kNativeSize];
  std::size_t used = 0;
  for (const char* p = path;;) {
    const char* end = p;
    while (*end != '\0' && *end != '\\') end = CharNext(end);
    char name[kNativeSize];
    const std::size_t length = static_cast<std::size_t>(end - p);
    if (length >= sizeof name || used >= sizeof text) {
      SetError(kErrorNameTooLong);
      return false;
    }
    std::memcpy(name, p, length);
    name[length] = '\0';
    if (!AnsiToLocalWhole(name, text + used, sizeof text - used)) {
      SetError(kErrorNameTooLong);
      return false;
    }
    used += std::strlen(text + used);
    if (*end == '\0') break;
    if (used + 1 >= sizeof text) {
      SetError(kErrorNameTooLong);
      return false;
    }
    text[used++] = '/';
    text[used] = '\0';
    p = end + 1;
  }
  char root[kNativeSize];
  bool ok;
  if (text[0] == '/' && text[1] == '/') {
    ok = MappedRoot("VLR_UNC_ROOT", "unc", root) && JoinMapped(root, text + 2, 2, out, size);
  } else if (IsAsciiLetter(text[0]) && text[1] == ':') {
    char variable[] = "VLR_DRIVE_X";
    char name[] = "drive_x";
    variable[sizeof variable - 2] = static_cast<char>(text[0] & ~0x20);
    name[sizeof name - 2] = static_cast<char>(text[0] | 0x20);
    ok = MappedRoot(variable, name, root) && JoinMapped(root, text + 2, 0, out, size);
  } else {
    ok = CopyNative(out, size, text);
  }
  if (!ok) SetError(kErrorPathNotFound);
  return ok;
}

bool FromNativePath(const char* native, char* out, std::size_t size) {
  if (!LocalToAnsiWhole(native, out, size)) {
    SetError(kErrorNameTooLong);
    return false;
  }
  // No ANSI code page uses the slash as a trail byte.
  for (char* p = out; *p; ++p)
    if (*p == '/') *p = '\\';
  return true;
}

// The module's own file where /proc is not mounted (a bare chroot, for one): the name it
// was started by, which the kernel passes along, made absolute and free of links.
bool ModuleFromExecName(char* native, std::size_t size) {
  const char* name = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  char resolved[PATH_MAX];
  if (name == nullptr || ::realpath(name, resolved) == nullptr) return false;
  const std::size_t length = std::strlen(resolved);
  if (length >= size) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(native, resolved, length + 1);
  return true;
}

bool ModulePath(char* out, std::size_t size) {
  char native[kNativeSize];
  const ssize_t n = ::readlink("/proc/self/exe", native, sizeof native - 1);
  if (n > 0) {
    native[n] = '\0';
  } else if (errno != ENOENT || !ModuleFromExecName(native, sizeof native)) {
    SetErrorFromErrno();
    if (size) out[0] = '\0';
    return false;
  }
  if (!FromNativePath(native, out, size)) return false;
  RememberModule(native, out);
  return true;
}

bool EnvironmentPath(const char* variable, char* out, std::size_t size) {
  const char* value = std::getenv(variable);
  if (value == nullptr || value[0] == '\0') {
    if (size) out[0] = '\0';
    return false;
  }
  return FromNativePath(value, out, size);
}

bool TempPath(char* out, std::size_t size) {
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || folder[0] == '\0') folder = "/tmp";
  char native[kNativeSize] = "";
  if (folder[0] != '/') {
    if (::getcwd(native, sizeof native) == nullptr) {
      SetErrorFromErrno();
      return false;
    }
    AppendNative(native, sizeof native, "/");
  }
  if (!AppendNative(native, sizeof native, folder) || !FromNativePath(native, out, size))
    return false;
  const std::size_t length = std::strlen(out);
  if (length == 0 || out[length - 1] != '\\') {
    if (length + 2 > size) {
      SetError(kErrorNameTooLong);
      return false;
    }
    out[length] = '\\';
    out[length + 1] = '\0';
  }
  return true;
}

bool CurrentFolder(char* out, std::size_t size) {
  char native[kNativeSize];
  if (::getcwd(native, sizeof native) == nullptr) {
    SetErrorFromErrno();
    return false;
  }
  return FromNativePath(native, out, size);
}

bool SetCurrentFolder(const char* path) {
  char native[kNativeSize];
  if (!Native(path, native)) return false;
  if (::chdir(native) != 0) {
    SetErrorFromErrno();
    return false;
  }
  return true;
}

bool LongPathName(const char* path, char* out, std::size_t size) {
  // POSIX names have no short form: the long name of an existing path is the path.
  char native[kNativeSize];
  struct stat st;
  if (!Native(path, native)) return false;
  if (::stat(native, &st) != 0) {
    SetErrorFromErrno();
    return false;
  }
  if (!CopyNative(out, size, path)) {
    SetError(kErrorNameTooLong);
    return false;
  }
  return true;
}

bool FullPath(const char* path, char* out, std::size_t size) {
  char joined[kNativeSize];
  std::size_t rootLength = 0;
  bool ok;
  if (path[0] == '\\' && path[1] == '\\') {
    // The root is two backslashes, the server and the share.
    ok = CopyNative(joined, sizeof joined, path);
    rootLength = 2;
    for (int i = 0; i < 2 && joined[rootLength]; ++i) {
      if (i > 0) ++rootLength;  // the backslash between server and share
      while (joined[rootLength] && joined[rootLength] != '\\')
        rootLength += IsLeadByte(static_cast<u8>(joined[rootLength])) && joined[rootLength + 1]
                          ? 2 : 1;
    }
  } else if (IsAsciiLetter(path[0]) && path[1] == ':') {
    // A drive-relative "X:name" is taken from the drive's root.
    const char root[4] = {path[0], ':', '\\', '\0'};
    ok = CopyNative(joined, sizeof joined, root) &&
         AppendNative(joined, sizeof joined, path[2] == '\\' ? path + 3 : path + 2);
    rootLength = 3;
  } else if (path[0] == '\\') {
    ok = CopyNative(joined, sizeof joined, path);
    rootLength = 1;
  } else {
    if (!CurrentFolder(joined, sizeof joined)) return false;
    const std::size_t length = std::strlen(joined);
    ok = (length > 0 && joined[length - 1] == '\\') || AppendNative(joined, sizeof joined, "\\");
    ok = ok && AppendNative(joined, sizeof joined, path);
    rootLength = joined[0] == '\\' ? 1 : 0;
  }
  if (!ok) {
    SetError(kErrorNameTooLong);
    return false;
  }
  // Fold "." and ".." and doubled backslashes after the root; keep a trailing backslash.
  const std::size_t total = std::strlen(joined);
  const bool trailing = total > rootLength && joined[total - 1] == '\\';
  const bool rootHasSeparator = rootLength == 0 || joined[rootLength - 1] == '\\';
  FoldComponents(joined + rootLength, '\\', !rootHasSeparator);
  if (trailing && joined[rootLength] != '\0') AppendNative(joined, sizeof joined, "\\");
  if (!CopyNative(out, size, joined)) {
    SetError(kErrorNameTooLong);
    return false;
  }
  return true;
}

u32 RandomNumber() {
  u32 value;
  if (::getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
  // Without the random source: clock and process mixed, still different on every call.
  static u32 counter = 0;
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  value = static_cast<u32>(now.tv_nsec) ^ (static_cast<u32>(now.tv_sec) << 7) ^
          (static_cast<u32>(::getpid()) << 16) ^ (++counter * 2654435761u);
  return value;
}

}  // namespace vlr::plat
