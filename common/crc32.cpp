// Slice-by-8 CRC-32: eight tables let the loop fold eight input bytes per step, which
// keeps the checksum well below the cost of the file writes it accompanies.
#include "common/crc32.h"

#include <bit>
#include <cstring>

namespace vlr {
static_assert(std::endian::native == std::endian::little, "the byte folding assumes a little-endian host");

namespace {

struct CrcTables {
  u32 t[8][256];
  constexpr CrcTables() : t{} {
    for (u32 i = 0; i < 256; ++i) {
      u32 c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      t[0][i] = c;
    }
    for (u32 i = 0; i < 256; ++i)
      for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
};

constexpr CrcTables kTables;

}  // namespace

u32 Crc32Update(u32 crc, const void* data, std::size_t count) {
  const u8* p = static_cast<const u8*>(data);
  const auto& t = kTables.t;
  while (count >= 8) {
    u32 lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    lo ^= crc;  // little-endian host
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    p += 8;
    count -= 8;
  }
  while (count--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  return crc;
}

}  // namespace vlr
