// Tables of the format version 20 LZ stream as the encoder needs them: symbol ranges,
// the length rows shared by the repeat-length code and the long-match symbols, the short
// and medium distance rows and the distance slots, whose count and meaning depend on the
// window size.
#pragma once

#include "common/types.h"

namespace vlr::pack::lz20 {

inline constexpr u32 kMainSymbols = 311;
inline constexpr u32 kRepLengthSymbols = 25;
inline constexpr u32 kDistSlotSymbols = 54;
inline constexpr u32 kLowDistSymbols = 16;

inline constexpr u32 kSymLastRepeat = 256;  // last repeat-match again
inline constexpr u32 kSymOneByte = 257;     // one byte from the current distance
inline constexpr u32 kSymRep = 258;         // 258..261: rep0..rep3, length from RepLengthCode
inline constexpr u32 kSymShort = 262;       // 262..269: length 2, short distance rows
inline constexpr u32 kSymMedium = 270;      // 270..285: length 3, medium distance rows
inline constexpr u32 kSymLong = 286;        // 286..309: length row + 4, distance slot
inline constexpr u32 kSymHuge = 310;        // length Read(14) + 257, distance slot

inline constexpr u32 kRepLengthHuge = 24;   // RepLengthCode: length Read(14) + 257
inline constexpr u32 kHugeLengthBase = 257;
inline constexpr u32 kHugeLengthBits = 14;
inline constexpr u32 kMaxMatchLength = kHugeLengthBase + (1u << kHugeLengthBits) - 1;  // 16640

inline constexpr u32 kBlockSymbolsMax = 32767;    // 15-bit symbol count of an LZ block
inline constexpr u32 kMediaBlockBytesMax = 32767; // 15-bit byte count of a multimedia block
inline constexpr u32 kFarRepDistance = 32767;     // reps above this get one more length

// Length rows 0..23: value = base + extra bits (rows 0..7 have base = row, no extra bits).
inline constexpr u8 kLengthBase[24] = {0,  1,  2,  3,  4,  5,   6,   7,   8,   10,  12,  16,
                                       20, 24, 32, 40, 48, 64,  80,  96,  128, 160, 192, 224};
inline constexpr u8 kLengthExtra[24] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2,
                                        2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 5, 5};

// Short distances (length 2): distance = base + extra + 1, distances 1..256.
inline constexpr u8 kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
inline constexpr u8 kShortExtra[8] = {2, 2, 3, 4, 5, 6, 6, 6};
inline constexpr u32 kShortMaxDistance = 256;

// Medium distances (length 3): bases 0, 1, 2, 4, ..., 16384, distances 1..32768.
inline constexpr u32 kMediumRows = 16;
inline constexpr u32 MediumBase(u32 row) { return row < 2 ? row : 1u << (row - 1); }
inline constexpr u32 MediumExtra(u32 row) { return row < 2 ? 0 : row - 1; }
inline constexpr u32 kMediumMaxDistance = 32768;

// Distance slots for a window size: N valid slots, B the largest extra-bit count. Slots
// 0..3 are distances 1..4; slot s >= 4 has b = (s >> 1) - 1 extra bits and base
// (2 + (s & 1)) << b while b <= B, after that B extra bits and a base 2^B above the
// previous slot's base.
struct DistSlots {
  u32 count;       // N
  u32 maxExtra;    // B
  u32 base[kDistSlotSymbols];
  u32 extra[kDistSlotSymbols];
  u64 maxDistance;  // base[N-1] + 2^extra[N-1]

  explicit DistSlots(u32 windowSize) {
    switch (windowSize) {
      case 2u << 20: count = 50; maxExtra = 17; break;
      case 4u << 20: count = 52; maxExtra = 18; break;
      case 8u << 20: count = 54; maxExtra = 19; break;
      default: count = 48; maxExtra = 16; break;
    }
    for (u32 s = 0; s < kDistSlotSymbols; ++s) {
      if (s < 4) {
        base[s] = s;
        extra[s] = 0;
        continue;
      }
      const u32 b = (s >> 1) - 1;
      if (b <= maxExtra) {
        base[s] = (2 + (s & 1)) << b;
        extra[s] = b;
      } else {
        base[s] = base[s - 1] + (1u << maxExtra);
        extra[s] = maxExtra;
      }
    }
    maxDistance = static_cast<u64>(base[count - 1]) + (u64{1} << extra[count - 1]);
  }

  // Slot of a distance 1..maxDistance.
  u32 SlotOf(u32 distance) const {
    const u32 v = distance - 1;
    u32 lo = 0, hi = count - 1;
    while (lo < hi) {
      const u32 mid = (lo + hi + 1) / 2;
      if (base[mid] <= v) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }
};

// Row of a length value 0..255 in the length table.
inline u32 LengthRow(u32 value) {
  if (value < 8) return value;
  u32 row = 8;
  while (row < 23 && kLengthBase[row + 1] <= value) ++row;
  return row;
}

inline u32 ShortRow(u32 distance) {
  u32 row = 0;
  while (row < 7 && kShortBase[row + 1] < distance) ++row;
  return row;
}

inline u32 MediumRow(u32 distance) {
  u32 row = 0;
  while (row < kMediumRows - 1 && MediumBase(row + 1) < distance) ++row;
  return row;
}

}  // namespace vlr::pack::lz20
