// Match copies of the LZ decoders inside one buffer, in wide steps with the result of a
// forward one-byte loop.
#pragma once

#include <cstring>

#include "common/types.h"

namespace vlr::codec {

template <u32 kBytes>
inline void CopyChunk(u8* dst, const u8* src) {
  u8 t[kBytes];
  std::memcpy(t, src, kBytes);
  std::memcpy(dst, t, kBytes);
}

// Copies len >= 2 bytes from s to d with the result of a forward one-byte loop, where
// `gap` is d - s for a source behind the destination, or kDisjoint for a source that does
// not overlap it. Wide steps read only bytes that are final by the time they are read
// (gap >= the step), and the last step is placed to end exactly at len, rewriting a few
// bytes with the values they already hold; nothing is written past d + len.
constexpr u32 kDisjoint = 0xFFFFFFFFu;
inline void WideCopy(u8* d, const u8* s, u32 len, u32 gap) {
  if (gap >= 16 && len >= 16) {
    for (u32 j = 0; j + 16 < len; j += 16) CopyChunk<16>(d + j, s + j);
    CopyChunk<16>(d + len - 16, s + len - 16);
  } else if (gap >= 8 && len >= 8) {
    for (u32 j = 0; j + 8 < len; j += 8) CopyChunk<8>(d + j, s + j);
    CopyChunk<8>(d + len - 8, s + len - 8);
  } else if (gap >= 8 && len >= 4) {
    CopyChunk<4>(d, s);
    CopyChunk<4>(d + len - 4, s + len - 4);
  } else if (gap >= 8) {
    d[0] = s[0];
    d[1] = s[1];
    d[len - 1] = s[len - 1];
  } else if (gap == 1) {
    std::memset(d, s[0], len);
  } else {
    for (u32 j = 0; j < len; ++j) d[j] = s[j];
  }
}

}  // namespace vlr::codec
