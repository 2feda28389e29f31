// Files through the Win32 calls: open, read, write, seek, attributes, times, the find
// record, folders and their listing, file identities, the last error, and the safe DLL
// search set up before anything else loads.
#include "platform/win32/internal.h"

#include <cstring>
#include <new>

#include "platform/platform.h"

namespace vlr::plat {
namespace detail {
namespace {

// Wraps Win32 file calls in the platform layer's own handles, flags and results, taking paths as
// byte strings for the A forms. As a rule, a wrapper whose system call fails copies the system's
// code into g_error at once and answers false, -1 or kInvalidHandle; LastError reads it back.
// Success does not clear the cell, so its value means something only right after a failure. A
// handle from Open goes through Read, Write, Seek and the like and ends in Close. A folder goes
// through OpenFolder, NextEntry and CloseFolder.
u32 g_error;

// The module usually runs from a downloads folder that may hold planted DLLs: before
// anything else is loaded, the DLL search is limited to the system folder (and to what
// a program names by its full path).
__attribute__((constructor(101))) void RestrictDllSearch() {
  using SetDefault = BOOL(WINAPI*)(DWORD);
  // Looked up by name, so the program still starts where kernel32 lacks the export. kernel32 is
  // mapped into every Win32 process, so its handle can be had without loading anything.
  auto setDefault = reinterpret_cast<SetDefault>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
  if (setDefault == nullptr || setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32) == 0) {
    SetDllDirectoryA("");  // at least takes the current folder out of the search
  }
}

}  // namespace

void SetError(u32 code) { g_error = code; }
// Must run before any other system call, such as a CloseHandle for cleanup, since that may replace
// the thread's last error.
void SetErrorFromSystem() { g_error = GetLastError(); }

bool CopyText(char* out, std::size_t size, const char* text) {
  const std::size_t length = std::strlen(text);
  // Equal lengths fail too, because the terminator needs a byte: five characters need a size of 6.
  // On failure out becomes an empty string, not a cut one.
  if (length >= size) {
    if (size > 0) out[0] = '\0';
    SetError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  std::memcpy(out, text, length + 1);
  return true;
}

// A module loaded here is never freed, so the returned address stays valid and callers may keep it
// in a static, as LongPathName and RandomNumber do.
void* SystemFunction(const char* dll, const char* name) {
  HMODULE module = GetModuleHandleA(dll);
  if (module == nullptr) module = LoadLibraryExA(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    // A system without the restricted search flags: the system folder by full path.
    char path[MAX_PATH + 32];
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    // A return of MAX_PATH or more is the size the call wanted, with no path written.
    if (length == 0 || length >= MAX_PATH) return nullptr;
    path[length] = '\\';
    // The copy starts after the added backslash. With a system folder of 19 characters and
    // MAX_PATH at 260, the buffer has 292 bytes and 272 are left for the DLL's name.
    if (!CopyText(path + length + 1, sizeof path - length - 1, dll)) return nullptr;
    module = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}

}  // namespace detail

using namespace detail;

namespace {

HANDLE AsHandle(Handle file) { return reinterpret_cast<HANDLE>(file); }

bool HasWildcard(const char* path) { return std::strpbrk(path, "*?") != nullptr; }

void CopyFindData(const WIN32_FIND_DATAA& data, FindRecord* record) {
  // Clears what the shorter system name arrays do not cover. They are copied whole, terminator
  // included, and the static_asserts stop the build if a record field could not hold them.
  std::memset(record, 0, sizeof *record);
  record->attributes = data.dwFileAttributes;
  record->creationTime = FromFiletime(data.ftCreationTime);
  record->accessTime = FromFiletime(data.ftLastAccessTime);
  record->writeTime = FromFiletime(data.ftLastWriteTime);
  record->sizeHigh = data.nFileSizeHigh;
  record->sizeLow = data.nFileSizeLow;
  static_assert(sizeof record->name >= sizeof data.cFileName);
  static_assert(sizeof record->shortName >= sizeof data.cAlternateFileName);
  std::memcpy(record->name, data.cFileName, sizeof data.cFileName);
  std::memcpy(record->shortName, data.cAlternateFileName, sizeof data.cAlternateFileName);
}

}  // namespace

Handle Open(const char* path, u32 access, u32 share, Disposition disposition) {
  DWORD desired = 0;
  if ((access & kAccessRead) != 0) desired |= GENERIC_READ;
  if ((access & kAccessWrite) != 0) desired |= GENERIC_WRITE;
  // With no share flag given the mode stays 0, and other opens of the file fail until this handle
  // is closed.
  DWORD shareMode = 0;
  if ((share & kShareRead) != 0) shareMode |= FILE_SHARE_READ;
  if ((share & kShareWrite) != 0) shareMode |= FILE_SHARE_WRITE;
  DWORD create = OPEN_EXISTING;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  switch (disposition) {
    case Disposition::OpenExisting: create = OPEN_EXISTING; break;
    case Disposition::CreateAlways: create = CREATE_ALWAYS; break;
    // A new file never follows a link: CREATE_NEW fails on anything at the name. Files in
    // the user's own folders are the user's alone by the folder's inherited permissions.
    case Disposition::CreateNew:
    case Disposition::CreatePrivate:
      // An existing name must fail here with ERROR_FILE_EXISTS: CreateTempBelow relies on that
      // code to try another random name.
      create = CREATE_NEW;
      flags |= FILE_FLAG_OPEN_REPARSE_POINT;
      break;
  }
  HANDLE h = CreateFileA(path, desired, shareMode, nullptr, create, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    SetErrorFromSystem();
    return kInvalidHandle;
  }
  return reinterpret_cast<Handle>(h);
}

bool Close(Handle file) {
  if (CloseHandle(AsHandle(file)) != 0) return true;
  SetErrorFromSystem();
  return false;
}

// Returns the new position from the start of the file, so an offset of 0 from Origin::Current just
// asks where the file stands.
i64 Seek(Handle file, i64 offset, Origin origin) {
  LARGE_INTEGER distance, position;
  distance.QuadPart = offset;
  const DWORD method = origin == Origin::Begin     ? FILE_BEGIN
                       : origin == Origin::Current ? FILE_CURRENT
                                                   : FILE_END;
  if (SetFilePointerEx(AsHandle(file), distance, &position, method) == 0) {
    SetErrorFromSystem();
    return -1;
  }
  return position.QuadPart;
}

i64 Size(Handle file) {
  LARGE_INTEGER size;
  if (GetFileSizeEx(AsHandle(file), &size) == 0) {
    SetErrorFromSystem();
    return -1;
  }
  return size.QuadPart;
}

// The file ends at the current position, cut or extended, so callers Seek there first.
bool SetEnd(Handle file) {
  if (SetEndOfFile(AsHandle(file)) != 0) return true;
  SetErrorFromSystem();
  return false;
}

i64 Read(Handle file, void* buffer, std::size_t count) {
  auto* bytes = static_cast<u8*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const std::size_t left = count - done;
    // ReadFile counts in 32 bits, so large requests go in steps of 256 MiB: 600 MiB is read as
    // 256, 256 and 88.
    const DWORD step = left > 0x10000000u ? 0x10000000u : static_cast<DWORD>(left);
    DWORD got = 0;
    if (ReadFile(AsHandle(file), bytes + done, step, &got, nullptr) == 0) {
      // The end of the file, or a pipe whose writer has closed, is no error: the bytes so far are
      // returned, and a count below the one asked for means the data ended.
      if (GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE) break;
      SetErrorFromSystem();
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<i64>(done);
}

i64 Write(Handle file, const void* buffer, std::size_t count) {
  const auto* bytes = static_cast<const u8*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const std::size_t left = count - done;
    const DWORD step = left > 0x10000000u ? 0x10000000u : static_cast<DWORD>(left);
    DWORD put = 0;
    if (WriteFile(AsHandle(file), bytes + done, step, &put, nullptr) == 0 || put == 0) {
      SetErrorFromSystem();
      // Unlike Read, a failure after some bytes went out returns their count, with the error set.
      // Callers must compare the result with count, not just test for -1.
      if (done == 0) return -1;
      break;
    }
    done += put;
  }
  return static_cast<i64>(done);
}

bool Delete(const char* path) {
  if (DeleteFileA(path) != 0) return true;
  SetErrorFromSystem();
  return false;
}

bool GetAttributes(const char* path, u32* attributes) {
  const DWORD value = GetFileAttributesA(path);
  if (value == INVALID_FILE_ATTRIBUTES) {
    SetErrorFromSystem();
    return false;
  }
  *attributes = value;
  return true;
}

// Returns an error code, 0 for success, unlike the bool functions around it; SetAttributesBelow
// passes it on unchanged.
u32 SetAttributes(const char* path, u32 attributes) {
  if (SetFileAttributesA(path, attributes) != 0) return 0;
  SetErrorFromSystem();
  return GetLastError();
}

// A null time is handed on as null and leaves that time of the file as it is. The handle must have
// been opened for writing.
u32 SetTimes(Handle file, const FileTime* creation, const FileTime* lastAccess,
             const FileTime* lastWrite) {
  FILETIME c, a, w;
  if (creation != nullptr) c = ToFiletime(*creation);
  if (lastAccess != nullptr) a = ToFiletime(*lastAccess);
  if (lastWrite != nullptr) w = ToFiletime(*lastWrite);
  if (SetFileTime(AsHandle(file), creation != nullptr ? &c : nullptr,
                  lastAccess != nullptr ? &a : nullptr,
                  lastWrite != nullptr ? &w : nullptr) != 0) {
    return 0;
  }
  SetErrorFromSystem();
  return GetLastError();
}

bool Find(const char* path, FindRecord* record) {
  // FindFirstFileA would take the name as a pattern and return the first match, so a wildcard is
  // refused before the call.
  if (HasWildcard(path)) {
    SetError(kErrorInvalidName);
    return false;
  }
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(path, &data);
  if (h == INVALID_HANDLE_VALUE) {
    SetErrorFromSystem();
    return false;
  }
  FindClose(h);
  CopyFindData(data, record);
  return true;
}

bool IdentityOf(const char* path, FileIdentity* identity) {
  // Access 0 asks for metadata alone, and FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder.
  // Links are followed, so a link and its target give the same identity.
  HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    SetErrorFromSystem();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  // The error is taken before CloseHandle can change it.
  if (!ok) SetErrorFromSystem();
  CloseHandle(h);
  if (!ok) return false;
  identity->device = info.dwVolumeSerialNumber;
  // The two halves form one 64-bit number: high 1 and low 5 give 0x100000005.
  identity->index = (static_cast<u64>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// False also when either path cannot be opened, for instance because it does not exist yet.
bool SameFile(const char* a, const char* b) {
  FileIdentity x, y;
  return IdentityOf(a, &x) && IdentityOf(b, &y) && x == y;
}

// Makes one level only: a missing parent fails, and so does a folder that already exists
// (ERROR_ALREADY_EXISTS).
bool CreateFolder(const char* path) {
  if (CreateDirectoryA(path, nullptr) != 0) return true;
  SetErrorFromSystem();
  return false;
}

bool MarkExecutable(const char*) { return true; }  // Windows files carry no such bit

u32 LastError() { return g_error; }

// ---- Listing a folder -------------------------------------------------------------------
namespace {

// State behind a FolderHandle, which is this object's address. FindFirstFileA opens the search and
// delivers the first entry in one call, so pending keeps that entry for the first NextEntry.
struct FolderListing {
  HANDLE find;
  bool pending;  // data holds an entry not yet given out
  WIN32_FIND_DATAA data;
};

// Matches exactly "." and ".."; names such as ".git" or "..a" are real entries.
bool IsDots(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

FolderHandle OpenFolder(const char* path) {
  char pattern[kPathSize + 2];
  const std::size_t length = std::strlen(path);
  // Room for a separator, the asterisk and the terminator. Both "C:\a" and "C:\a\" become
  // "C:\a\*", and an empty path becomes "*", the current folder.
  if (length + 3 > sizeof pattern) {
    SetError(ERROR_FILENAME_EXCED_RANGE);
    return kInvalidHandle;
  }
  std::memcpy(pattern, path, length);
  std::size_t at = length;
  if (at > 0 && pattern[at - 1] != '\\' && pattern[at - 1] != '/') pattern[at++] = '\\';
  pattern[at++] = '*';
  pattern[at] = '\0';
  auto* listing = new (std::nothrow) FolderListing;
  if (listing == nullptr) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return kInvalidHandle;
  }
  listing->find = FindFirstFileA(pattern, &listing->data);
  if (listing->find == INVALID_HANDLE_VALUE) {
    SetErrorFromSystem();
    delete listing;
    return kInvalidHandle;
  }
  listing->pending = true;
  return reinterpret_cast<FolderHandle>(listing);
}

bool NextEntry(FolderHandle folder, FindRecord* record) {
  auto* listing = reinterpret_cast<FolderListing*>(folder);
  for (;;) {
    // A pending entry skips FindNextFileA, which would overwrite it. Dot entries loop back here,
    // so an empty folder gives false on the first call.
    if (!listing->pending && FindNextFileA(listing->find, &listing->data) == 0) return false;
    listing->pending = false;
    if (!IsDots(listing->data.cFileName)) break;
  }
  CopyFindData(listing->data, record);
  return true;
}

// Call once for each handle OpenFolder gave, also when the listing stopped early, and never with
// kInvalidHandle, which is no address of a listing. A search handle needs FindClose, not
// CloseHandle.
void CloseFolder(FolderHandle folder) {
  auto* listing = reinterpret_cast<FolderListing*>(folder);
  FindClose(listing->find);
  delete listing;
}

}  // namespace vlr::plat
