// Unix metadata of files: mode, owner and link targets, read from a path and set below a
// chosen folder without following links (see platform.h).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/internal.h"
#include "platform/platform.h"

namespace vlr::plat {

using namespace detail;

// Reads metadata with one stat call and applies it through directory descriptors. The functions
// that change something have OpenParentBelow open the parent folder and fill in the last name, act
// on that name relative to the descriptor, then close it on every path. Both link makers first
// free the destination with ClearPlace. Failed system calls have their errno recorded before false
// is returned.
bool ReadUnixEntry(const char* path, UnixEntry* entry, bool follow) {
  std::memset(entry, 0, sizeof *entry);
  char native[kNativeSize];
  if (!Native(path, native)) return false;
  struct stat st;
  if ((follow ? ::stat(native, &st) : ::lstat(native, &st)) != 0) {
    SetErrorFromErrno();
    return false;
  }
  entry->mode = static_cast<u32>(st.st_mode);
  entry->uid = static_cast<u32>(st.st_uid);
  entry->gid = static_cast<u32>(st.st_gid);
  entry->links = static_cast<u32>(st.st_nlink);
  entry->device = static_cast<u64>(st.st_dev);
  entry->inode = static_cast<u64>(st.st_ino);
  if (S_ISLNK(st.st_mode)) {
    const ssize_t n = ::readlink(native, entry->link, sizeof entry->link);
    if (n < 0) {
      SetErrorFromErrno();
      return false;
    }
    // readlink adds no terminator and cuts a long target without an error, so a completely filled
    // buffer counts as too long. With 8 bytes, a 7-character target fits and one of 8 or more is
    // refused.
    if (static_cast<std::size_t>(n) >= sizeof entry->link) {
      SetError(kErrorNameTooLong);
      return false;
    }
    entry->link[n] = '\0';
  }
  return true;
}

// umask can only be read by setting it, so the mask is set to 0 and put back at once.
u32 CreationMask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<u32>(mask);
}

bool SetModeBelow(const char* base, const char* relative, u32 mode, bool keepSpecial) {
  char leaf[kNativeSize];
  const int dir = OpenParentBelow(base, relative, false, leaf, sizeof leaf);
  if (dir < 0) return false;
  // The file itself, never a link standing in its place.
  const int fd = ::openat(dir, leaf, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  ::close(dir);
  if (fd < 0) {
    SetErrorFromErrno();
    return false;
  }
  // File type bits always drop out. With 0106775 and a umask of 022, keepSpecial gives 06755,
  // otherwise 0755.
  mode_t bits = static_cast<mode_t>(mode) & (keepSpecial ? 07777 : 0777);
  bits &= ~static_cast<mode_t>(CreationMask());
  const bool ok = ::fchmod(fd, bits) == 0;
  // Recorded before close, which may change errno.
  if (!ok) SetErrorFromErrno();
  ::close(fd);
  return ok;
}

// Changes a link itself, not its target. A change of owner can clear the set-ID bits, so a mode
// that has them must be set afterwards.
bool SetOwnerBelow(const char* base, const char* relative, u32 uid, u32 gid) {
  char leaf[kNativeSize];
  const int dir = OpenParentBelow(base, relative, false, leaf, sizeof leaf);
  if (dir < 0) return false;
  const bool ok = ::fchownat(dir, leaf, static_cast<uid_t>(uid), static_cast<gid_t>(gid),
                             AT_SYMLINK_NOFOLLOW) == 0;
  if (!ok) SetErrorFromErrno();
  ::close(dir);
  return ok;
}

namespace {

// Takes away what stands at leaf in dir so that a new name can go there: a file or a link,
// never a folder. True when the place is free.
bool ClearPlace(int dir, const char* leaf) {
  struct stat st;
  // Any failed lookup counts as free; if the cause was not a missing name, the link call that
  // follows reports it.
  if (::fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
  if (S_ISDIR(st.st_mode)) {
    SetError(kErrorAccessDenied);
    return false;
  }
  if (::unlinkat(dir, leaf, 0) != 0) {
    SetErrorFromErrno();
    return false;
  }
  return true;
}

}  // namespace

bool MakeHardLinkBelow(const char* base, const char* existing, const char* relative) {
  char fromLeaf[kNativeSize], toLeaf[kNativeSize];
  const int fromDir = OpenParentBelow(base, existing, false, fromLeaf, sizeof fromLeaf);
  if (fromDir < 0) return false;
  const int toDir = OpenParentBelow(base, relative, true, toLeaf, sizeof toLeaf);
  if (toDir < 0) {
    ::close(fromDir);
    return false;
  }
  bool ok = ClearPlace(toDir, toLeaf);
  // Neither linkat nor symlinkat replaces an existing name, hence ClearPlace first. With flags 0,
  // a symbolic link at fromLeaf is itself linked, not followed.
  if (ok && ::linkat(fromDir, fromLeaf, toDir, toLeaf, 0) != 0) {
    SetErrorFromErrno();
    ok = false;
  }
  ::close(fromDir);
  ::close(toDir);
  return ok;
}

bool MakeLinkBelow(const char* base, const char* relative, const char* target) {
  char leaf[kNativeSize];
  const int dir = OpenParentBelow(base, relative, true, leaf, sizeof leaf);
  if (dir < 0) return false;
  bool ok = ClearPlace(dir, leaf);
  // The target is stored as text and not resolved, so it need not exist yet.
  if (ok && ::symlinkat(target, dir, leaf) != 0) {
    SetErrorFromErrno();
    ok = false;
  }
  ::close(dir);
  return ok;
}

}  // namespace vlr::plat
