// CRC-32, three ways that give the same register. Where the processor multiplies
// polynomials without carry (x86-64 with PCLMULQDQ), long inputs are folded 64 bytes per
// step in four 128-bit lanes: a lane of 16 bytes followed by n more bytes is congruent to
// its two 64-bit halves multiplied by x^k mod P for the right k, so folding never leaves
// the 128-bit width, and the last 16 bytes of state and the tail go through the tables.
// Where it multiplies two lanes at once in 256-bit registers (VPCLMULQDQ), inputs of 2 KiB
// and more are folded 256 bytes per step in sixteen lanes, then reduced to the four.
// Elsewhere, and for short inputs, slice-by-8: eight tables fold eight bytes per step.
// Each keeps the checksum well below the cost of the file writes it accompanies.
#include "common/crc32.h"

#include <bit>
#include <cstring>

#include "common/compiler.h"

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
// Folding a lane across d bytes takes k = 8d + 32 and 8d - 32: across 256 bytes (eight
// 32-byte registers) k = 2080 and 2016, across 128 bytes 1056 and 992, across 64 bytes
// 544 and 480, across 16 bytes 160 and 96.
constexpr long long kFold256Low = 0x11542778a, kFold256High = 0x1322d1430;
constexpr long long kFold128Low = 0x1e88ef372, kFold128High = 0x14a7fe880;
constexpr long long kFold64Low = 0x154442bd4, kFold64High = 0x1c6e41596;
constexpr long long kFold16Low = 0x1751997d0, kFold16High = 0x0ccaa009e;

#define VLR_CLMUL VLR_TARGET("pclmul,sse2")
#define VLR_WIDE_CLMUL VLR_TARGET("avx2,vpclmulqdq,pclmul")

VLR_CLMUL inline __m128i Load16(const u8* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

VLR_CLMUL inline __m128i Fold(__m128i lane, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11));
}

// Four 16-byte lanes that stand for 64 consecutive bytes are folded into one, the
// remaining whole 16-byte blocks into that, and the state and the last bytes go through
// the tables.
VLR_CLMUL u32 FinishLanes(__m128i x0, __m128i x1, __m128i x2, __m128i x3, const u8* p,
                          std::size_t count) {
  const __m128i k16 = _mm_set_epi64x(kFold16High, kFold16Low);
  __m128i x = _mm_xor_si128(Fold(x0, k16), x1);
  x = _mm_xor_si128(Fold(x, k16), x2);
  x = _mm_xor_si128(Fold(x, k16), x3);
  while (count >= 16) {
    x = _mm_xor_si128(Fold(x, k16), Load16(p));
    p += 16;
    count -= 16;
  }
  u8 state[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), x);
  return TableUpdate(TableUpdate(0, state, 16), p, count);
}

// count >= 64.
VLR_CLMUL u32 FoldedUpdate(u32 crc, const u8* p, std::size_t count) {
  // The register is the remainder so far: xored into the first four bytes, the rest of the
  // computation starts from a zero register.
  __m128i x0 = _mm_xor_si128(Load16(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = Load16(p + 16), x2 = Load16(p + 32), x3 = Load16(p + 48);
  p += 64;
  count -= 64;
  const __m128i k64 = _mm_set_epi64x(kFold64High, kFold64Low);
  while (count >= 64) {
    x0 = _mm_xor_si128(Fold(x0, k64), Load16(p));
    x1 = _mm_xor_si128(Fold(x1, k64), Load16(p + 16));
    x2 = _mm_xor_si128(Fold(x2, k64), Load16(p + 32));
    x3 = _mm_xor_si128(Fold(x3, k64), Load16(p + 48));
    p += 64;
    count -= 64;
  }
  return FinishLanes(x0, x1, x2, x3, p, count);
}

// The same folding two lanes per 32-byte register, where the processor multiplies in
// those too (VPCLMULQDQ): eight registers take 256 bytes per step, which keeps the
// multipliers busy instead of waiting on one lane's products, about two and a half times
// the speed of the four 16-byte lanes above. count >= 256.
VLR_WIDE_CLMUL inline __m256i Load32(const u8* q) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
}

VLR_WIDE_CLMUL inline __m256i FoldAdd(__m256i lanes, __m256i k, __m256i next) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(lanes, k, 0x00),
                                           _mm256_clmulepi64_epi128(lanes, k, 0x11)),
                          next);
}

VLR_WIDE_CLMUL inline __m256i Constants(long long low, long long high) {
  return _mm256_broadcastsi128_si256(_mm_set_epi64x(high, low));
}

VLR_WIDE_CLMUL u32 WideFoldedUpdate(u32 crc, const u8* p, std::size_t count) {
  __m256i x[8];
  x[0] = _mm256_xor_si256(Load32(p), _mm256_castsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
  for (int i = 1; i < 8; ++i) x[i] = Load32(p + 32 * i);
  p += 256;
  count -= 256;
  const __m256i k256 = Constants(kFold256Low, kFold256High);
  while (count >= 256) {
    for (int i = 0; i < 8; ++i) x[i] = FoldAdd(x[i], k256, Load32(p + 32 * i));
    p += 256;
    count -= 256;
  }
  // Registers 0-3 into 4-7 (128 bytes on), then 4 and 5 into 6 and 7 (64 bytes on): two
  // registers stand for the last 64 bytes folded, and take further 64-byte blocks.
  const __m256i k128 = Constants(kFold128Low, kFold128High);
  for (int i = 0; i < 4; ++i) x[i + 4] = FoldAdd(x[i], k128, x[i + 4]);
  const __m256i k64 = Constants(kFold64Low, kFold64High);
  __m256i a = FoldAdd(x[4], k64, x[6]);
  __m256i b = FoldAdd(x[5], k64, x[7]);
  while (count >= 64) {
    a = FoldAdd(a, k64, Load32(p));
    b = FoldAdd(b, k64, Load32(p + 32));
    p += 64;
    count -= 64;
  }
  return FinishLanes(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1),
                     _mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1), p, count);
}

#undef VLR_CLMUL
#undef VLR_WIDE_CLMUL

bool HaveCarrylessMultiply() {
  static const bool have = CpuHasCarrylessMultiply();
  return have;
}

bool HaveWideCarrylessMultiply() {
  static const bool have = HaveCarrylessMultiply() && CpuHasWideCarrylessMultiply();
  return have;
}
#endif

}  // namespace

u32 Crc32Update(u32 crc, const void* data, std::size_t count) {
  const u8* p = static_cast<const u8*>(data);
#if defined(__x86_64__)
  // The wide folding from 2 KiB on, where its longer set-up and reduction have paid off;
  // the four 16-byte lanes from 256 bytes on (and on processors without wide multiplies).
  if (count >= 2048 && HaveWideCarrylessMultiply()) return WideFoldedUpdate(crc, p, count);
  if (count >= 256 && HaveCarrylessMultiply()) return FoldedUpdate(crc, p, count);
#endif
  return TableUpdate(crc, p, count);
}

}  // namespace vlr
