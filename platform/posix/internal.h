// Pieces the POSIX implementation files of the platform layer share: the last-error cell
// with its errno translation, the internal-to-native path mapping, and a few small tools.
// Nothing outside platform/ includes this header.
#pragma once

#include <time.h>

#include <cstddef>

#include "platform/types.h"

namespace vlr::plat::detail {

// Native (POSIX, locale charset) paths can be longer than internal ones: a 271-byte ANSI
// path may triple in UTF-8 and gains the mapped root of a drive letter.
inline constexpr std::size_t kNativeSize = 4096;

// Win32 error numbers the layer reports through LastError.
inline constexpr u32 kErrorFileNotFound = 2;
inline constexpr u32 kErrorPathNotFound = 3;
inline constexpr u32 kErrorAccessDenied = 5;
inline constexpr u32 kErrorInvalidHandle = 6;
inline constexpr u32 kErrorNoMemory = 8;
inline constexpr u32 kErrorGeneral = 31;
inline constexpr u32 kErrorFileExists = 80;
inline constexpr u32 kErrorInvalidParameter = 87;
inline constexpr u32 kErrorNegativeSeek = 131;
inline constexpr u32 kErrorAlreadyExists = 183;
inline constexpr u32 kErrorNameTooLong = 206;

void SetError(u32 code);
u32 ErrorFromErrno(int error);
void SetErrorFromErrno();  // SetError(ErrorFromErrno(errno))

// ToNativePath into a kNativeSize buffer (the last error is set when it fails).
bool Native(const char* path, char* out);

// Creates every missing folder of a native path (mkdir -p); true when it is a folder then.
bool MakeNativeFolders(const char* native);

// Opens the folder holding relative's last component below base the way the *Below calls
// of platform.h walk (missing folders created when create is set) and gives that
// component's native name in leaf. The folder's descriptor, or -1 with the error set.
// Links and other entries created below a target folder start from here.
int OpenParentBelow(const char* base, const char* relative, bool create, char* leaf,
                    std::size_t leafSize);

// Writes all bytes, retrying after interruptions and short writes.
bool WriteAll(int fd, const char* data, std::size_t count);

// The user's home, data and configuration folders (native, no trailing slash): $HOME or
// the password database; $XDG_DATA_HOME or ~/.local/share; $XDG_CONFIG_HOME or ~/.config
// (relative XDG values are ignored, as the XDG rules say).
bool HomeFolder(char* out, std::size_t size);
bool DataHome(char* out, std::size_t size);
bool ConfigHome(char* out, std::size_t size);

// AnsiToLocal and LocalToAnsi that tell whether the whole text fitted.
bool AnsiToLocalWhole(const char* text, char* out, std::size_t size);
bool LocalToAnsiWhole(const char* text, char* out, std::size_t size);

// Bounded copy and append of native texts; false when the result had to be cut.
bool CopyNative(char* out, std::size_t size, const char* text);
bool AppendNative(char* out, std::size_t size, const char* text);

// FILETIME (100 ns since 1601-01-01) and POSIX time.
inline constexpr i64 kSecondsFrom1601To1970 = 11644473600;
inline constexpr i64 kTicksPerSecond = 10000000;
FileTime FromTimespec(const timespec& time);
timespec ToTimespec(FileTime time);

}  // namespace vlr::plat::detail
