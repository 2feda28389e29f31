// Pieces the Win32 implementation files of the platform layer share: the system headers
// with the macros that would rename our own functions taken away, the last-error cell and
// the loading of optional functions from system DLLs. Nothing outside platform/ includes
// this header.
#pragma once

#include <windows.h>

// <windows.h> maps these names to their A or W forms; the platform layer's own functions
// of the same names must keep theirs.
#undef CharNext
#undef CharPrev
#undef OemToAnsi
#undef MessageBox
#undef DialogBox
#undef SetWindowText
#undef SetDlgItemText
#undef GetDlgItemText
#undef PostMessage
#undef SendMessage
#undef SendDlgItemMessage
#undef CallWindowProc
#undef FindFirstFile

#include <cstddef>

#include "platform/types.h"

namespace vlr::plat::detail {

inline constexpr u32 kErrorInvalidName = 123;
inline constexpr u32 kErrorLinkLoop = 1921;

void SetError(u32 code);
void SetErrorFromSystem();  // SetError(GetLastError())

// A function of a system DLL, looked up at run time; the DLL is loaded from the system
// folder alone. Null when either is missing.
void* SystemFunction(const char* dll, const char* name);

template <typename F>
F SystemCall(const char* dll, const char* name) {
  return reinterpret_cast<F>(SystemFunction(dll, name));
}

// Bounded copy; false (error 206) when text does not fit into size bytes.
bool CopyText(char* out, std::size_t size, const char* text);

// FILETIME and our 64-bit file times.
inline FILETIME ToFiletime(FileTime time) {
  FILETIME f;
  f.dwLowDateTime = static_cast<DWORD>(time);
  f.dwHighDateTime = static_cast<DWORD>(time >> 32);
  return f;
}
inline FileTime FromFiletime(const FILETIME& f) {
  return (static_cast<FileTime>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
}

}  // namespace vlr::plat::detail
