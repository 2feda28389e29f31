// Paths: the module, temporary, Windows, system and current folders, long and full path
// names, the tool's native paths (Windows paths already) and random numbers.
#include "platform/win32/internal.h"

#include <cstring>

#include "platform/platform.h"

namespace vlr::plat {

using namespace detail;

namespace {

// A Win32 query that writes a path of at most size - 1 characters and returns its length
// (0 on failure, size or more when it did not fit).
bool Fits(DWORD length, std::size_t size, char* out) {
  if (length == 0) {
    SetErrorFromSystem();
    if (size > 0) out[0] = '\0';
    return false;
  }
  if (length >= size) {
    SetError(ERROR_FILENAME_EXCED_RANGE);
    if (size > 0) out[0] = '\0';
    return false;
  }
  return true;
}

DWORD Limit(std::size_t size) { return size > 0x7FFF ? 0x7FFF : static_cast<DWORD>(size); }

}  // namespace

bool ModulePath(char* out, std::size_t size) {
  const DWORD length = GetModuleFileNameA(nullptr, out, Limit(size));
  // A name that did not fit comes back cut at size - 1 characters.
  return Fits(length == Limit(size) ? static_cast<DWORD>(size) : length, size, out);
}

bool TempPath(char* out, std::size_t size) {
  return Fits(GetTempPathA(Limit(size), out), size, out);
}

bool WindowsFolder(char* out, std::size_t size) {
  return Fits(GetWindowsDirectoryA(out, Limit(size)), size, out);
}

bool SystemFolder(char* out, std::size_t size) {
  return Fits(GetSystemDirectoryA(out, Limit(size)), size, out);
}

bool CurrentFolder(char* out, std::size_t size) {
  return Fits(GetCurrentDirectoryA(Limit(size), out), size, out);
}

bool SetCurrentFolder(const char* path) {
  if (SetCurrentDirectoryA(path) != 0) return true;
  SetErrorFromSystem();
  return false;
}

// GetLongPathNameA is looked up at run time: systems before it lack the function, and the
// callers then keep the path as it is.
bool LongPathName(const char* path, char* out, std::size_t size) {
  using LongPath = DWORD(WINAPI*)(LPCSTR, LPSTR, DWORD);
  static LongPath longPath = SystemCall<LongPath>("kernel32.dll", "GetLongPathNameA");
  if (longPath == nullptr) {
    SetError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
  }
  return Fits(longPath(path, out, Limit(size)), size, out);
}

bool FullPath(const char* path, char* out, std::size_t size) {
  return Fits(GetFullPathNameA(path, Limit(size), out, nullptr), size, out);
}

// The command line of a Windows program already speaks Windows paths; forward slashes
// become backslashes.
bool FromNativePath(const char* native, char* out, std::size_t size) {
  if (!CopyText(out, size, native)) return false;
  for (char* p = out; *p != '\0'; p = const_cast<char*>(CharNext(p))) {
    if (*p == '/') *p = '\\';
  }
  return true;
}

bool ToNativePath(const char* path, char* out, std::size_t size) {
  return CopyText(out, size, path);
}

bool EnvironmentPath(const char* variable, char* out, std::size_t size) {
  const DWORD length = GetEnvironmentVariableA(variable, out, Limit(size));
  if (length == 0 || length >= size) {
    if (size > 0) out[0] = '\0';
    return false;
  }
  return true;
}

u32 RandomNumber() {
  // RtlGenRandom, exported by advapi32 as SystemFunction036.
  using GenRandom = BOOLEAN(WINAPI*)(PVOID, ULONG);
  static GenRandom generate = SystemCall<GenRandom>("advapi32.dll", "SystemFunction036");
  u32 number = 0;
  if (generate == nullptr || !generate(&number, sizeof number)) {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    number = static_cast<u32>(counter.QuadPart) ^ GetCurrentProcessId() ^ GetTickCount();
  }
  return number;
}

}  // namespace vlr::plat
