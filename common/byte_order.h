// Little-endian loads and stores of 16, 32 and 64-bit values at any address: the byte order
// of every integer in the archive, the data block and the streams.
#pragma once

#include "common/types.h"

namespace vlr {

inline u16 Get16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
inline u32 Get32(const u8* p) {
  return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) |
         (static_cast<u32>(p[2]) << 16) | (static_cast<u32>(p[3]) << 24);
}
inline u64 Get64(const u8* p) { return Get32(p) | (static_cast<u64>(Get32(p + 4)) << 32); }
inline void Put16(u8* p, u32 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
inline void Put32(u8* p, u32 v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
inline void Put64(u8* p, u64 v) {
  Put32(p, static_cast<u32>(v));
  Put32(p + 4, static_cast<u32>(v >> 32));
}

}  // namespace vlr
