// CRC-32, two ways that give the same register. Where the processor multiplies
// polynomials without carry (x86-64 with PCLMULQDQ), long inputs are folded 64 bytes per
// step in four 128-bit lanes: a lane of 16 bytes followed by n more bytes is congruent to
// its two 64-bit halves multiplied by x^k mod P for the right k, so folding never leaves
// the 128-bit width, and the last 16 bytes of state and the tail go through the tables.
// Elsewhere, and for short inputs, slice-by-8: eight tables fold eight bytes per step.
// Either keeps the checksum well below the cost of the file writes it accompanies.
#include "common/crc32.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

u32 TableUpdate(u32 crc, const u8* p, std::size_t count) {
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

#if defined(__x86_64__)
// Constants of the reflected polynomial, each (x^k mod P) bit-reflected and shifted left
// by one (the carry-less product of reflected operands lands one bit low): the first
// eight bytes of a lane are multiplied by the low constant, the next eight by the high one.
// Folding across 64 bytes (four lanes): k = 544 and 480; across 16 bytes: k = 160 and 96.
constexpr long long kFold64Low = 0x154442bd4, kFold64High = 0x1c6e41596;
constexpr long long kFold16Low = 0x1751997d0, kFold16High = 0x0ccaa009e;

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i lane, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11));
}

__attribute__((target("pclmul,sse2"))) u32 FoldedUpdate(u32 crc, const u8* p, std::size_t count) {
  const auto load = [](const u8* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  // The register is the remainder so far: xored into the first four bytes, the rest of the
  // computation starts from a zero register.
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  count -= 64;
  const __m128i k64 = _mm_set_epi64x(kFold64High, kFold64Low);
  while (count >= 64) {
    x0 = _mm_xor_si128(Fold(x0, k64), load(p));
    x1 = _mm_xor_si128(Fold(x1, k64), load(p + 16));
    x2 = _mm_xor_si128(Fold(x2, k64), load(p + 32));
    x3 = _mm_xor_si128(Fold(x3, k64), load(p + 48));
    p += 64;
    count -= 64;
  }
  const __m128i k16 = _mm_set_epi64x(kFold16High, kFold16Low);
  __m128i x = _mm_xor_si128(Fold(x0, k16), x1);
  x = _mm_xor_si128(Fold(x, k16), x2);
  x = _mm_xor_si128(Fold(x, k16), x3);
  while (count >= 16) {
    x = _mm_xor_si128(Fold(x, k16), load(p));
    p += 16;
    count -= 16;
  }
  u8 state[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), x);
  return TableUpdate(TableUpdate(0, state, 16), p, count);
}

bool HaveCarrylessMultiply() {
  static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return have;
}
#endif

}  // namespace

u32 Crc32Update(u32 crc, const void* data, std::size_t count) {
  const u8* p = static_cast<const u8*>(data);
#if defined(__x86_64__)
  if (count >= 256 && HaveCarrylessMultiply()) return FoldedUpdate(crc, p, count);
#endif
  return TableUpdate(crc, p, count);
}

}  // namespace vlr
