// Files and folders on POSIX with the results the Win32 file calls give.
//
// A handle is the file descriptor. Sharing modes are accepted and not enforced: POSIX has
// no mandatory sharing, and this system opens each file once. The read-only attribute is
// the owner's write permission; the layer itself refuses to open such a file for writing
// or to delete it (error 5, access denied), as Windows does, so the rule holds for the
// superuser too. Opening a folder as a file fails with access denied, as it does on
// Windows. Attributes reported: folder from the file type, archive for everything that
// is not a folder, read-only from the owner's write permission of a file, the reparse
// point bit for a symbolic link; hidden and system are never reported and are ignored
// when set. A folder's read-only bit is ignored when set too: on Windows it does not stop
// anyone adding files to the folder, while the POSIX permission would.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/posix/internal.h"
#include "platform/platform.h"

namespace vlr::plat {
namespace detail {
namespace {
u32 gLastError = 0;
}  // namespace

void SetError(u32 code) { gLastError = code; }

u32 ErrorFromErrno(int error) {
  switch (error) {
    case 0: return 0;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNoMemory;
    case EMFILE:
    case ENFILE: return 4;    // too many open files
    case EROFS: return 19;    // write protected
    case EBUSY:
    case ETXTBSY: return 32;  // sharing violation
    case EEXIST: return kErrorFileExists;
    case EINVAL: return kErrorInvalidParameter;
    case ENOSPC:
    case EDQUOT: return 112;  // disk full
    case EFBIG: return 223;   // file too large
    case ENOTEMPTY: return 145;
    case ENAMETOOLONG: return kErrorNameTooLong;
    case EILSEQ: return 123;  // invalid name
    case ELOOP: return 1921;  // the name cannot be resolved
    case EIO: return 1117;    // device i/o error
    default: return kErrorGeneral;
  }
}

void SetErrorFromErrno() { SetError(ErrorFromErrno(errno)); }

FileTime FromTimespec(const timespec& time) {
  const i64 seconds = static_cast<i64>(time.tv_sec) + kSecondsFrom1601To1970;
  if (seconds < 0) return 0;
  return static_cast<FileTime>(seconds) * kTicksPerSecond +
         static_cast<FileTime>(time.tv_nsec / 100);
}

timespec ToTimespec(FileTime time) {
  timespec result{};
  result.tv_sec = static_cast<time_t>(static_cast<i64>(time / kTicksPerSecond) -
                                      kSecondsFrom1601To1970);
  result.tv_nsec = static_cast<long>(time % kTicksPerSecond) * 100;
  return result;
}

bool WriteAll(int fd, const char* data, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

bool MakeNativeFolders(const char* native) {
  char buffer[kNativeSize];
  if (!CopyNative(buffer, sizeof buffer, native)) return false;
  struct stat st;
  for (char* p = buffer + 1;; ++p) {
    if (*p != '/' && *p != '\0') continue;
    const char saved = *p;
    *p = '\0';
    if (::mkdir(buffer, 0777) != 0 && errno != EEXIST) return false;
    *p = saved;
    if (saved == '\0') break;
  }
  return ::stat(buffer, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace detail

using namespace detail;

namespace {

// What the attribute calls and the find record report for one native path.
struct Status {
  bool link;
  bool folder;
  bool special;  // neither a file nor a folder (after following a link): FIFO, device, socket
  bool readOnly;
  u64 size;
  timespec access, write, birth;
  bool hasBirth;
};

bool GetStatus(const char* native, Status* status, int dirFd = AT_FDCWD) {
  struct statx sx;
  const unsigned mask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_ATIME | STATX_MTIME |
                        STATX_BTIME;
  std::memset(status, 0, sizeof *status);
  if (::statx(dirFd, native, AT_SYMLINK_NOFOLLOW, mask, &sx) != 0) {
    SetErrorFromErrno();
    return false;
  }
  if (S_ISLNK(sx.stx_mode)) {
    status->link = true;
    // The target's data when it exists; a dangling link is described by itself.
    struct statx target;
    if (::statx(dirFd, native, 0, mask, &target) == 0) sx = target;
  }
  status->folder = S_ISDIR(sx.stx_mode);
  status->special = !status->folder && !S_ISREG(sx.stx_mode) && !S_ISLNK(sx.stx_mode);
  status->readOnly = (sx.stx_mode & S_IWUSR) == 0;
  status->size = status->folder ? 0 : sx.stx_size;
  status->access = {static_cast<time_t>(sx.stx_atime.tv_sec), sx.stx_atime.tv_nsec};
  status->write = {static_cast<time_t>(sx.stx_mtime.tv_sec), sx.stx_mtime.tv_nsec};
  status->hasBirth = (sx.stx_mask & STATX_BTIME) != 0;
  status->birth = {static_cast<time_t>(sx.stx_btime.tv_sec), sx.stx_btime.tv_nsec};
  return true;
}

u32 AttributesOf(const Status& status) {
  u32 attributes = status.folder ? kAttrFolder : kAttrArchive;
  if (status.readOnly) attributes |= kAttrReadOnly;
  if (status.link) attributes |= kAttrReparsePoint;
  if (status.special) attributes |= kAttrDevice;
  return attributes;
}

void FillRecord(const Status& status, const char* nativeName, FindRecord* record) {
  std::memset(record, 0, sizeof *record);
  record->attributes = AttributesOf(status);
  record->accessTime = FromTimespec(status.access);
  record->writeTime = FromTimespec(status.write);
  // Without a birth time from the file system the last write stands in for it.
  record->creationTime = status.hasBirth ? FromTimespec(status.birth) : record->writeTime;
  record->sizeHigh = static_cast<u32>(status.size >> 32);
  record->sizeLow = static_cast<u32>(status.size);
  LocalToAnsi(nativeName, record->name, sizeof record->name);
}

// The last component of a native path, for the find record's name.
const char* NativeName(const char* native) {
  const char* end = native + std::strlen(native);
  while (end > native + 1 && end[-1] == '/') --end;  // "a/b/" names b
  const char* start = end;
  while (start > native && start[-1] != '/') --start;
  static char name[kNativeSize];
  std::memcpy(name, start, static_cast<std::size_t>(end - start));
  name[end - start] = '\0';
  return name;
}

// A file the owner may not write is read-only: writing and deleting are refused. A link
// is judged by its target for writing, by itself (never read-only) for deleting.
bool IsReadOnlyFile(const char* native, bool followLink = true) {
  struct stat st;
  const int r = followLink ? ::stat(native, &st) : ::lstat(native, &st);
  return r == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

}  // namespace

Handle Open(const char* path, u32 access, u32 /*share*/, Disposition disposition) {
  char native[kNativeSize];
  if (!Native(path, native)) return kInvalidHandle;
  int flags = O_CLOEXEC;
  if ((access & kAccessRead) && (access & kAccessWrite)) flags |= O_RDWR;
  else if (access & kAccessWrite) flags |= O_WRONLY;
  else if (access & kAccessRead) flags |= O_RDONLY;
  else {
    SetError(kErrorInvalidParameter);
    return kInvalidHandle;
  }
  switch (disposition) {
    case Disposition::OpenExisting: break;
    case Disposition::CreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case Disposition::CreateNew:
    case Disposition::CreatePrivate: flags |= O_CREAT | O_EXCL | O_NOFOLLOW; break;
  }
  const bool fresh =
      disposition == Disposition::CreateNew || disposition == Disposition::CreatePrivate;
  if ((access & kAccessWrite) && !fresh &&
      IsReadOnlyFile(native)) {
    SetError(kErrorAccessDenied);
    return kInvalidHandle;
  }
  int fd;
  const mode_t mode = disposition == Disposition::CreatePrivate ? 0600 : 0666;
  do fd = ::open(native, flags, mode);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetErrorFromErrno();
    return kInvalidHandle;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    SetError(kErrorAccessDenied);
    return kInvalidHandle;
  }
  return fd;
}

bool Close(Handle file) {
  if (file < 0) {
    SetError(kErrorInvalidHandle);
    return false;
  }
  if (::close(static_cast<int>(file)) != 0) {
    SetErrorFromErrno();
    return false;
  }
  return true;
}

i64 Seek(Handle file, i64 offset, Origin origin) {
  const int whence = origin == Origin::Begin ? SEEK_SET
                     : origin == Origin::Current ? SEEK_CUR
                                                 : SEEK_END;
  const off_t result = ::lseek(static_cast<int>(file), offset, whence);
  if (result < 0) {
    SetError(errno == EINVAL ? kErrorNegativeSeek : ErrorFromErrno(errno));
    return -1;
  }
  return result;
}

i64 Size(Handle file) {
  struct stat st;
  if (::fstat(static_cast<int>(file), &st) != 0) {
    SetErrorFromErrno();
    return -1;
  }
  return st.st_size;
}

bool SetEnd(Handle file) {
  const off_t position = ::lseek(static_cast<int>(file), 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(static_cast<int>(file), position) != 0) {
    SetErrorFromErrno();
    return false;
  }
  return true;
}

i64 Read(Handle file, void* buffer, std::size_t count) {
  // A disk read returns everything asked for unless the end comes first.
  char* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const std::size_t chunk = count - done < (1u << 30) ? count - done : (1u << 30);
    const ssize_t n = ::read(static_cast<int>(file), out + done, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetErrorFromErrno();
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<i64>(done);
}

i64 Write(Handle file, const void* buffer, std::size_t count) {
  // A write that stops early (disk full, size limit) reports the bytes it took; only a
  // write that took nothing is an error.
  const char* in = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const std::size_t chunk = count - done < (1u << 30) ? count - done : (1u << 30);
    const ssize_t n = ::write(static_cast<int>(file), in + done, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      SetErrorFromErrno();
      if (done == 0) return -1;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<i64>(done);
}

bool Delete(const char* path) {
  char native[kNativeSize];
  if (!Native(path, native)) return false;
  if (IsReadOnlyFile(native, false)) {
    SetError(kErrorAccessDenied);
    return false;
  }
  if (::unlink(native) != 0) {
    SetErrorFromErrno();
    return false;
  }
  return true;
}

bool GetAttributes(const char* path, u32* attributes) {
  char native[kNativeSize];
  Status status;
  if (!Native(path, native) || !GetStatus(native, &status)) return false;
  *attributes = AttributesOf(status);
  return true;
}

u32 SetAttributes(const char* path, u32 attributes) {
  char native[kNativeSize];
  if (!Native(path, native)) return LastError();
  struct stat st;
  if (::stat(native, &st) != 0) {
    SetErrorFromErrno();
    return LastError();
  }
  if (S_ISDIR(st.st_mode)) return 0;
  mode_t mode = st.st_mode & 07777;
  if (attributes & kAttrReadOnly) mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else mode |= S_IWUSR;
  if (mode != (st.st_mode & 07777) && ::chmod(native, mode) != 0) {
    SetErrorFromErrno();
    return LastError();
  }
  return 0;
}

u32 SetTimes(Handle file, const FileTime* /*creation*/, const FileTime* lastAccess,
             const FileTime* lastWrite) {
  // POSIX file systems keep no settable creation time; it is ignored.
  timespec times[2];
  times[0] = lastAccess ? ToTimespec(*lastAccess) : timespec{0, UTIME_OMIT};
  times[1] = lastWrite ? ToTimespec(*lastWrite) : timespec{0, UTIME_OMIT};
  if (::futimens(static_cast<int>(file), times) != 0) {
    SetErrorFromErrno();
    return LastError();
  }
  return 0;
}

bool Find(const char* path, FindRecord* record) {
  char native[kNativeSize];
  Status status;
  if (!Native(path, native) || !GetStatus(native, &status)) return false;
  FillRecord(status, NativeName(native), record);
  return true;
}

bool IdentityOf(const char* path, FileIdentity* identity) {
  char native[kNativeSize];
  struct stat st;
  if (!Native(path, native) || ::stat(native, &st) != 0) return false;
  *identity = FileIdentity{static_cast<u64>(st.st_dev), static_cast<u64>(st.st_ino)};
  return true;
}

bool SameFile(const char* a, const char* b) {
  FileIdentity ia, ib;
  return IdentityOf(a, &ia) && IdentityOf(b, &ib) && ia == ib;
}

bool CreateFolder(const char* path) {
  char native[kNativeSize];
  if (!Native(path, native)) return false;
  if (::mkdir(native, 0777) != 0) {
    SetError(errno == EEXIST ? kErrorAlreadyExists : ErrorFromErrno(errno));
    return false;
  }
  return true;
}

bool MarkExecutable(const char* path) {
  char native[kNativeSize];
  struct stat st;
  if (!Native(path, native) || ::stat(native, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const mode_t read = st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
  return ::chmod(native, (st.st_mode & 07777) | (read >> 2)) == 0;
}

u32 LastError() { return gLastError; }

// ---- Folder listing ---------------------------------------------------------------------

namespace {
struct FolderListing {
  DIR* dir;
};
}  // namespace

FolderHandle OpenFolder(const char* path) {
  char native[kNativeSize];
  if (!Native(path, native)) return kInvalidHandle;
  DIR* dir = ::opendir(native);
  if (dir == nullptr) {
    SetErrorFromErrno();
    return kInvalidHandle;
  }
  auto* listing = static_cast<FolderListing*>(std::malloc(sizeof(FolderListing)));
  if (listing == nullptr) {
    ::closedir(dir);
    SetError(kErrorNoMemory);
    return kInvalidHandle;
  }
  listing->dir = dir;
  return reinterpret_cast<FolderHandle>(listing);
}

bool NextEntry(FolderHandle folder, FindRecord* record) {
  if (folder == kInvalidHandle) return false;
  auto* listing = reinterpret_cast<FolderListing*>(folder);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing->dir);
    if (entry == nullptr) {
      SetError(errno ? ErrorFromErrno(errno) : 18);  // 18: no more files
      return false;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
      continue;
    Status status;
    // An entry removed since the listing began is passed over.
    if (!GetStatus(entry->d_name, &status, ::dirfd(listing->dir))) continue;
    FillRecord(status, entry->d_name, record);
    return true;
  }
}

void CloseFolder(FolderHandle folder) {
  if (folder == kInvalidHandle) return;
  auto* listing = reinterpret_cast<FolderListing*>(folder);
  ::closedir(listing->dir);
  std::free(listing);
}

}  // namespace vlr::plat
