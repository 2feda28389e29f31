// Basic types and sizes shared by every layer. They live here, in the lowest layer, because
// the platform services take and give them; the rest of the tree includes them as
// common/types.h.
//
// Texts inside the system are zero-terminated byte strings in the ANSI code page of the
// running system (as on Windows); paths use backslashes and live in fixed buffers of
// kPathSize bytes, formatted messages in kMessageSize bytes. Helpers always take the
// buffer size and cut instead of overflowing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vlr {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

inline constexpr std::size_t kPathSize = 272;     // path and name buffers, terminator included
inline constexpr std::size_t kMessageSize = 2048; // formatted message buffers

// A Windows FILETIME: 100-nanosecond units since 1601-01-01. UTC unless a name says local.
using FileTime = u64;

// Windows file attribute bits as stored in archives and passed to SetAttributes.
inline constexpr u32 kAttrReadOnly = 0x01;
inline constexpr u32 kAttrHidden = 0x02;
inline constexpr u32 kAttrSystem = 0x04;
inline constexpr u32 kAttrFolder = 0x10;
inline constexpr u32 kAttrArchive = 0x20;

// The platform's directory-search record, used to describe an existing file and an
// incoming entry (replace question, overwrite callback).
struct FindRecord {
  u32 attributes;
  FileTime creationTime;
  FileTime accessTime;
  FileTime writeTime;
  u32 sizeHigh;
  u32 sizeLow;
  u32 reserved0;
  u32 reserved1;
  char name[260];
  char shortName[14];
};

}  // namespace vlr
