// CRC-32 with the standard reflected table (polynomial 0xEDB88320). The register starts at
// 0xFFFFFFFF and is never inverted at the end: block headers store its low 16 bits over
// the header from offset 2 on, entry data stores all 32 bits.
#pragma once

#include "common/types.h"

namespace vlr {

inline constexpr u32 kCrcStart = 0xFFFFFFFFu;

// Continues the register over count bytes and returns the new register value.
u32 Crc32Update(u32 crc, const void* data, std::size_t count);

// Low 16 bits of the register over the bytes, as block headers store it.
inline u16 HeaderCrc(const void* data, std::size_t count) {
  return static_cast<u16>(Crc32Update(kCrcStart, data, count) & 0xFFFFu);
}

}  // namespace vlr
