// Files below a chosen folder, never reached through a link (a symbolic link or a
// junction where a folder should be is refused), and the Unix metadata calls, which
// Windows does not have.
#include "platform/win32/internal.h"

#include <cstring>

#include "platform/platform.h"

namespace vlr::plat {

using namespace detail;

namespace {

// base and relative joined, every folder on the way checked (and made, with create): a
// component that is empty or "..", or that holds a separator of another kind or a drive
// colon, is refused (123); a "." folder is passed over; a reparse point where a folder
// should be is refused (1921). full receives the path of relative's last component.
bool WalkBelow(const char* base, const char* relative, bool create, char* full,
               std::size_t size) {
  std::size_t at = 0;
  if (base[0] == '\0') {
    if (!CopyText(full, size, ".")) return false;
  } else if (!CopyText(full, size, base)) {
    return false;
  }
  at = std::strlen(full);
  while (at > 1 && full[at - 1] == '\\') full[--at] = '\0';
  if (create) {
    // The base itself, with its parents: links in it are followed (the user named it).
    if (!MakeFoldersBelow(base[0] == '\0' ? "" : base, "")) return false;
  }
  const char* p = relative;
  while (*p != '\0') {
    const char* end = std::strchr(p, '\\');
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - p)
                                              : std::strlen(p);
    const bool last = end == nullptr || end[1] == '\0';
    if (length == 0 || (length == 2 && p[0] == '.' && p[1] == '.') ||
        std::memchr(p, '/', length) != nullptr || std::memchr(p, ':', length) != nullptr) {
      SetError(kErrorInvalidName);
      return false;
    }
    if (!(length == 1 && p[0] == '.')) {
      if (at + 1 + length >= size) {
        SetError(ERROR_FILENAME_EXCED_RANGE);
        return false;
      }
      full[at++] = '\\';
      std::memcpy(full + at, p, length);
      at += length;
      full[at] = '\0';
      if (!last) {
        const DWORD attributes = GetFileAttributesA(full);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
          if (!create) {
            SetErrorFromSystem();
            return false;
          }
          if (CreateDirectoryA(full, nullptr) == 0 && GetLastError() != ERROR_ALREADY_EXISTS) {
            SetErrorFromSystem();
            return false;
          }
        } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
          SetError(kErrorLinkLoop);
          return false;
        } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
          SetError(ERROR_PATH_NOT_FOUND);
          return false;
        }
      }
    }
    if (end == nullptr) break;
    p = end + 1;
  }
  return true;
}

}  // namespace

bool MakeFoldersBelow(const char* base, const char* relative) {
  char full[kPathSize * 2];
  if (relative[0] != '\0') {
    // The last component is a folder too: walk a path with a trailing part added.
    char extended[kPathSize * 2];
    const std::size_t length = std::strlen(relative);
    if (length + 3 > sizeof extended) {
      SetError(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
    std::memcpy(extended, relative, length);
    std::size_t at = length;
    if (extended[at - 1] != '\\') extended[at++] = '\\';
    extended[at++] = '.';
    extended[at] = '\0';
    return WalkBelow(base, extended, true, full, sizeof full);
  }
  // The base with its parents, from the first component below its root.
  if (base[0] == '\0') return true;
  if (!CopyText(full, sizeof full, base)) return false;
  for (char* p = full; *p != '\0'; ++p) {
    if (*p != '\\' || p == full || p[-1] == ':' || p[-1] == '\\') continue;
    *p = '\0';
    CreateDirectoryA(full, nullptr);
    *p = '\\';
  }
  const DWORD attributes = GetFileAttributesA(full);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return true;
  if (CreateDirectoryA(full, nullptr) != 0) return true;
  SetErrorFromSystem();
  return false;
}

Handle CreateTempBelow(const char* base, const char* relative, char* temp, std::size_t size) {
  char full[kPathSize * 2];
  if (!WalkBelow(base, relative, true, full, sizeof full)) return kInvalidHandle;
  // The temporary name replaces the last component of relative.
  const char* slash = std::strrchr(relative, '\\');
  const std::size_t keep = slash != nullptr ? static_cast<std::size_t>(slash - relative) + 1 : 0;
  char* fullSlash = std::strrchr(full, '\\');
  const std::size_t fullKeep = fullSlash != nullptr ? static_cast<std::size_t>(fullSlash - full) + 1 : 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[16] = "vlr00000000.tmp";
    const u32 number = RandomNumber();
    for (int digit = 0; digit < 8; ++digit)
      name[3 + digit] = "0123456789abcdef"[(number >> (28 - 4 * digit)) & 15];
    const std::size_t nameLength = std::strlen(name);
    if (keep + nameLength >= size || fullKeep + nameLength >= sizeof full) {
      SetError(ERROR_FILENAME_EXCED_RANGE);
      return kInvalidHandle;
    }
    std::memcpy(full + fullKeep, name, nameLength + 1);
    Handle file = Open(full, kAccessWrite, 0, Disposition::CreateNew);
    if (file != kInvalidHandle) {
      std::memcpy(temp, relative, keep);
      std::memcpy(temp + keep, name, nameLength + 1);
      return file;
    }
    if (LastError() != ERROR_FILE_EXISTS) return kInvalidHandle;
  }
  return kInvalidHandle;
}

bool RenameBelow(const char* base, const char* from, const char* to) {
  char source[kPathSize * 2], target[kPathSize * 2];
  if (!WalkBelow(base, from, false, source, sizeof source) ||
      !WalkBelow(base, to, false, target, sizeof target)) {
    return false;
  }
  const DWORD attributes = GetFileAttributesA(target);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      ((attributes & FILE_ATTRIBUTE_READONLY) != 0 ||
       ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0))) {
    SetError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    RemoveDirectoryA(target);  // a folder link: the link itself goes, never its target
  }
  if (MoveFileExA(source, target, MOVEFILE_REPLACE_EXISTING) != 0) return true;
  SetErrorFromSystem();
  return false;
}

bool DeleteBelow(const char* base, const char* relative) {
  char full[kPathSize * 2];
  if (!WalkBelow(base, relative, false, full, sizeof full)) return false;
  const DWORD attributes = GetFileAttributesA(full);
  const DWORD folderLink = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  const bool ok = attributes != INVALID_FILE_ATTRIBUTES && (attributes & folderLink) == folderLink
                      ? RemoveDirectoryA(full) != 0
                      : DeleteFileA(full) != 0;
  if (!ok) SetErrorFromSystem();
  return ok;
}

u32 SetAttributesBelow(const char* base, const char* relative, u32 attributes) {
  char full[kPathSize * 2];
  if (!WalkBelow(base, relative, false, full, sizeof full)) return LastError();
  const DWORD now = GetFileAttributesA(full);
  if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return 0;
  return SetAttributes(full, attributes);
}

// ---- Unix metadata: none on Windows -------------------------------------------------------
bool ReadUnixEntry(const char*, UnixEntry* entry, bool) {
  std::memset(entry, 0, sizeof *entry);
  SetError(ERROR_NOT_SUPPORTED);
  return false;
}

bool SetModeBelow(const char*, const char*, u32, bool) {
  SetError(ERROR_NOT_SUPPORTED);
  return false;
}

bool SetOwnerBelow(const char*, const char*, u32, u32) {
  SetError(ERROR_NOT_SUPPORTED);
  return false;
}

bool MakeLinkBelow(const char*, const char*, const char*) {
  SetError(ERROR_NOT_SUPPORTED);
  return false;
}

// Hard links exist on Windows too (NTFS): the second name is made with CreateHardLinkA
// after both paths were walked below the base like every other write.
bool MakeHardLinkBelow(const char* base, const char* existing, const char* relative) {
  char from[kPathSize * 2], to[kPathSize * 2];
  if (!WalkBelow(base, existing, false, from, sizeof from) ||
      !WalkBelow(base, relative, true, to, sizeof to))
    return false;
  const DWORD attributes = GetFileAttributesA(to);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0 ||
        DeleteFileA(to) == 0) {
      SetError(ERROR_ACCESS_DENIED);
      return false;
    }
  }
  if (CreateHardLinkA(to, from, nullptr) != 0) return true;
  SetErrorFromSystem();
  return false;
}

u32 CreationMask() { return 0; }

}  // namespace vlr::plat
