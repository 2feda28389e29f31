// Files below a chosen folder, reached without ever following a link (see platform.h).
//
// The base folder is opened as it is named (links in the user's own path are the user's
// choice); from there every component of the path below it is opened with openat relative
// to the folder before, with O_NOFOLLOW, so that no link, whether there before the run or
// planted during it, leads a write elsewhere. Each component is converted to the locale's
// charset on its own and looked at again in that form: a conversion can turn a character
// into a byte that the system takes for a separator, or produce a "..", and such a name is
// refused rather than used.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/posix/internal.h"
#include "platform/platform.h"

namespace vlr::plat {
namespace detail {
namespace {

constexpr u32 kErrorInvalidName = 123;
constexpr u32 kErrorLink = 1921;

// The next component of a Windows-style path at *p (double-byte aware), converted to the
// locale's charset into out; *p moves past it and its backslash. A "." component stays in
// its folder and is passed over, as Windows folds it away. False (error set) when the
// component is empty or "..", or holds a separator once converted.
bool NextComponent(const char** p, char* out, std::size_t size) {
  while ((*p)[0] == '.' && (*p)[1] == '\\') *p += 2;
  const char* start = *p;
  const char* q = start;
  while (*q != '\0' && *q != '\\') q = CharNext(q);
  char ansi[kNativeSize];
  const std::size_t length = static_cast<std::size_t>(q - start);
  if (length == 0 || length >= sizeof ansi) {
    SetError(length == 0 ? kErrorInvalidName : kErrorNameTooLong);
    return false;
  }
  std::memcpy(ansi, start, length);
  ansi[length] = '\0';
  *p = *q == '\\' ? q + 1 : q;
  if (!AnsiToLocalWhole(ansi, out, size)) {
    SetError(kErrorNameTooLong);
    return false;
  }
  if (std::strchr(out, '/') != nullptr || std::strcmp(out, ".") == 0 ||
      std::strcmp(out, "..") == 0) {
    SetError(kErrorInvalidName);
    return false;
  }
  return true;
}

int OpenBase(const char* base, bool create) {
  char native[kNativeSize];
  if (base[0] == '\0') {
    std::strcpy(native, ".");
  } else if (!Native(base, native)) {
    return -1;
  }
  if (create && !MakeNativeFolders(native)) {
    SetErrorFromErrno();
    return -1;
  }
  const int fd = ::open(native, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) SetErrorFromErrno();
  return fd;
}

// Opens the folder name below the folder dir without following a link; creates it first
// when it is missing and create is set. Closes dir in every case.
int OpenChild(int dir, const char* name, bool create) {
  int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create) {
    if (::mkdirat(dir, name, 0777) == 0 || errno == EEXIST)
      fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) {
    struct stat st;
    // A link where a folder should be, to a folder or not, is a name this walk will not
    // resolve.
    if (errno == ELOOP ||
        (errno == ENOTDIR && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(st.st_mode)))
      SetError(kErrorLink);
    else
      SetErrorFromErrno();
  }
  ::close(dir);
  return fd;
}

}  // namespace

int OpenParentBelow(const char* base, const char* relative, bool create, char* leaf,
                    std::size_t leafSize) {
  int dir = OpenBase(base, create);
  if (dir < 0) return -1;
  const char* p = relative;
  char component[kNativeSize];
  for (;;) {
    if (!NextComponent(&p, component, sizeof component)) {
      ::close(dir);
      return -1;
    }
    if (*p == '\0') break;  // the last component, a trailing backslash included
    dir = OpenChild(dir, component, create);
    if (dir < 0) return -1;
  }
  if (!CopyNative(leaf, leafSize, component)) {
    ::close(dir);
    SetError(kErrorNameTooLong);
    return -1;
  }
  return dir;
}

}  // namespace detail

using namespace detail;

bool MakeFoldersBelow(const char* base, const char* relative) {
  if (relative[0] == '\0') {
    const int fd = OpenBase(base, true);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }
  char leaf[kNativeSize];
  const int dir = OpenParentBelow(base, relative, true, leaf, sizeof leaf);
  if (dir < 0) return false;
  const int fd = OpenChild(dir, leaf, true);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

Handle CreateTempBelow(const char* base, const char* relative, char* temp, std::size_t size) {
  char leaf[kNativeSize];
  const int dir = OpenParentBelow(base, relative, true, leaf, sizeof leaf);
  if (dir < 0) return kInvalidHandle;
  // The folder part of relative, unchanged, then the new name.
  const char* name = relative;
  for (const char* p = relative; *p != '\0'; p = CharNext(p))
    if (*p == '\\') name = p + 1;
  const std::size_t folderLength = static_cast<std::size_t>(name - relative);
  for (int attempt = 0; attempt < 16; ++attempt) {
    char tempLeaf[32];
    std::snprintf(tempLeaf, sizeof tempLeaf, "~vlr%08x.tmp", RandomNumber());
    if (folderLength + std::strlen(tempLeaf) + 1 > size) {
      SetError(kErrorNameTooLong);
      break;
    }
    int fd;
    do fd = ::openat(dir, tempLeaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      std::memcpy(temp, relative, folderLength);
      std::strcpy(temp + folderLength, tempLeaf);
      ::close(dir);
      return fd;
    }
    if (errno != EEXIST) {
      SetErrorFromErrno();
      break;
    }
  }
  ::close(dir);
  return kInvalidHandle;
}

bool RenameBelow(const char* base, const char* from, const char* to) {
  char fromLeaf[kNativeSize], toLeaf[kNativeSize];
  const int fromDir = OpenParentBelow(base, from, false, fromLeaf, sizeof fromLeaf);
  if (fromDir < 0) return false;
  const int toDir = OpenParentBelow(base, to, false, toLeaf, sizeof toLeaf);
  if (toDir < 0) {
    ::close(fromDir);
    return false;
  }
  struct stat st;
  bool ok = true;
  // A read-only file is not replaced, as on Windows; a link is replaced itself.
  if (::fstatat(toDir, toLeaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      (st.st_mode & S_IWUSR) == 0) {
    SetError(kErrorAccessDenied);
    ok = false;
  } else if (::renameat(fromDir, fromLeaf, toDir, toLeaf) != 0) {
    SetErrorFromErrno();
    ok = false;
  }
  ::close(fromDir);
  ::close(toDir);
  return ok;
}

bool DeleteBelow(const char* base, const char* relative) {
  char leaf[kNativeSize];
  const int dir = OpenParentBelow(base, relative, false, leaf, sizeof leaf);
  if (dir < 0) return false;
  const bool ok = ::unlinkat(dir, leaf, 0) == 0;
  if (!ok) SetErrorFromErrno();
  ::close(dir);
  return ok;
}

u32 SetAttributesBelow(const char* base, const char* relative, u32 attributes) {
  char leaf[kNativeSize];
  const int dir = OpenParentBelow(base, relative, false, leaf, sizeof leaf);
  if (dir < 0) return LastError();
  struct stat st;
  u32 error = 0;
  if (::fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    SetErrorFromErrno();
    error = LastError();
  } else if (S_ISREG(st.st_mode)) {
    // Folders keep their permissions (see files.cpp); a link has none of its own.
    mode_t mode = st.st_mode & 07777;
    if (attributes & kAttrReadOnly) mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else mode |= S_IWUSR;
    if (mode != (st.st_mode & 07777) && ::fchmodat(dir, leaf, mode, 0) != 0) {
      SetErrorFromErrno();
      error = LastError();
    }
  }
  ::close(dir);
  return error;
}

}  // namespace vlr::plat
