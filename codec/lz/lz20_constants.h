// Constants of the LZ bitstream of format version 20, methods 1 to 4: alphabet sizes and
// symbol ranges, the length table, the short and medium distance tables, the distance slot
// rule and the block header field widths. The decoder (codec/lz/lz20_decoder.*) and the
// encoder (pack/) both take their tables from here, so every table exists once.
//
// Bit order of everything below: fields are read most significant bit first from the bit
// reader (codec/bit_reader.h).
#pragma once

#include "common/types.h"

namespace vlr::lz20 {

// ---- Alphabets and table widths ------------------------------------------------------
inline constexpr u32 kPreCodeSymbols = 19;    // code-length alphabet of the pre-code scheme
inline constexpr u32 kPreCodeWidth = 7;       // longest pre-code length, lookup width
inline constexpr u32 kPreCodeLengthBits = 4;  // each pre-code length is sent in 4 bits
inline constexpr u32 kMainSymbols = 311;      // MainCode and MainCode2
inline constexpr u32 kRepLengthSymbols = 25;  // RepLengthCode
inline constexpr u32 kDistSlotSymbols = 54;   // DistSlotCode: always 54 lengths in the stream
inline constexpr u32 kLowDistSymbols = 16;    // LowDistCode: the low 4 bits of long distances
inline constexpr u32 kCodeWidth = 15;         // longest length of every code but the pre-code
inline constexpr u32 kMaxCodeLength = 15;     // largest length a code may use

// ---- Main symbols ----------------------------------------------------------------------
// 0..255 literal bytes, then:
inline constexpr u32 kSymRepeatLast = 256;   // repeat the last repeat-match (length and distance)
inline constexpr u32 kSymCurrentByte = 257;  // one byte from the current distance, reps unchanged
inline constexpr u32 kSymRepFirst = 258;     // 258..261: distance rep0..rep3, RepLengthCode length
inline constexpr u32 kSymShortFirst = 262;   // 262..269: length 2, short distance table row
inline constexpr u32 kSymMediumFirst = 270;  // 270..285: length 3, medium distance table row
inline constexpr u32 kSymLongFirst = 286;    // 286..309: length table row + 4, distance slot
inline constexpr u32 kSymLongest = 310;      // Read(14) + 257, distance slot
inline constexpr u32 kRepCount = 4;          // rep0..rep3

// Long lengths: main symbol 310 and RepLengthCode symbol 24.
inline constexpr u32 kLongLengthBits = 14;
inline constexpr u32 kLongLengthBase = 257;
inline constexpr u32 kRepLengthLongSymbol = 24;
inline constexpr u32 kMaxMatchLength = kLongLengthBase + (1u << kLongLengthBits) - 1;  // 16640

// Length of a main symbol 286..309 is kLengthBase[row] + Read(kLengthExtra[row]) + 4.
// Length of a RepLengthCode symbol r < 24 is kLengthBase[r] + Read(kLengthExtra[r]) + 2,
// plus one more when the repeat distance is above kRepLengthBonusDistance.
inline constexpr u32 kLengthRows = 24;
inline constexpr u32 kLengthBase[kLengthRows] = {0,  1,  2,  3,  4,  5,  6,   7,   8,   10,  12,  16,
                                                 20, 24, 32, 40, 48, 64, 80, 96, 128, 160, 192, 224};
inline constexpr u8 kLengthExtra[kLengthRows] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2,
                                                 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 5, 5};
inline constexpr u32 kLongMatchMinLength = 4;   // added to the length of main symbols 286..309
inline constexpr u32 kRepMatchMinLength = 2;    // added to RepLengthCode lengths
inline constexpr u32 kRepLengthBonusDistance = 32767;
// The shortest repeat-match a RepLengthCode symbol codes at a repeat distance: 2, or 3 above
// kRepLengthBonusDistance. Its lengths count from here.
constexpr u32 RepMatchMinLength(u32 distance) {
  return kRepMatchMinLength + (distance > kRepLengthBonusDistance ? 1 : 0);
}

// Short distances (main symbols 262..269, length 2): base + Read(extra) + 1, 1..256.
inline constexpr u32 kShortRows = 8;
inline constexpr u32 kShortDistBase[kShortRows] = {0, 4, 8, 16, 32, 64, 128, 192};
inline constexpr u8 kShortDistExtra[kShortRows] = {2, 2, 3, 4, 5, 6, 6, 6};

// Medium distances (main symbols 270..285, length 3): base + Read(extra) + 1, 1..32768.
inline constexpr u32 kMediumRows = 16;
inline constexpr u32 kMediumDistBase[kMediumRows] = {0,  1,   2,   4,   8,    16,   32,   64,
                                                     128, 256, 512, 1024, 2048, 4096, 8192, 16384};
inline constexpr u8 kMediumDistExtra[kMediumRows] = {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};

// ---- Distance slots ------------------------------------------------------------------------
// Which slots are valid and what they mean depends on the window size. For slot s < count:
// slots 0..3 have base s and no extra bits; for s >= 4, b = (s >> 1) - 1: when b <= the
// largest extra-bit count B the slot has b extra bits and base (2 + (s & 1)) << b, otherwise
// B extra bits and a base 2^B above the previous slot's. Distance = base + extra + 1.
struct DistSlotTables {
  u32 count;                     // valid slots N; a slot at or above it is corrupt data
  u32 maxExtra;                  // B
  u32 base[kDistSlotSymbols];    // zero at and above count
  u8 extra[kDistSlotSymbols];    // zero at and above count
};

constexpr DistSlotTables MakeDistSlotTables(u32 windowSize) {
  DistSlotTables t{};
  switch (windowSize) {
    case 2u << 20: t.count = 50; t.maxExtra = 17; break;
    case 4u << 20: t.count = 52; t.maxExtra = 18; break;
    case 8u << 20: t.count = 54; t.maxExtra = 19; break;
    default:       t.count = 48; t.maxExtra = 16; break;
  }
  for (u32 s = 0; s < t.count; ++s) {
    if (s < 4) {
      t.base[s] = s;
      t.extra[s] = 0;
      continue;
    }
    const u32 b = (s >> 1) - 1;
    if (b <= t.maxExtra) {
      t.extra[s] = static_cast<u8>(b);
      t.base[s] = (2 + (s & 1)) << b;
    } else {
      t.extra[s] = static_cast<u8>(t.maxExtra);
      t.base[s] = t.base[s - 1] + (1u << t.maxExtra);
    }
  }
  return t;
}

// With the block's low-distance flag, a slot with b >= 4 extra bits sends its top b - 4 bits
// plainly and its low 4 bits as one LowDistCode symbol.
inline constexpr u32 kLowDistBits = 4;

// ---- Block header ----------------------------------------------------------------------
// kind (1 bit: 1 multimedia, 0 LZ); LZ: symbol count (15), low-distance flag (1) [+ width
// (4) and 16 lengths of that width], two-table flag (1); two tables: threshold (9), 19
// pre-code lengths, MainCode and MainCode2 by the pre-code scheme, RepLengthCode and
// DistSlotCode by the delta scheme; one table: coding flag (1), then with 0 the 19 pre-code
// lengths and MainCode, RepLengthCode, DistSlotCode by the pre-code scheme, with 1 the same
// three by the delta scheme.
inline constexpr u32 kSymbolCountBits = 15;
inline constexpr u32 kLowDistWidthBits = 4;
inline constexpr u32 kThresholdBits = 9;
// Multimedia block: wide (1), initial predictor (3), channels - 1 (2), byte models - 1 (2),
// byte count (15).
inline constexpr u32 kMediaPredictorBits = 3;
inline constexpr u32 kMediaChannelBits = 2;
inline constexpr u32 kMediaModelBits = 2;
inline constexpr u32 kMediaLengthBits = 15;

// ---- Code-length schemes -----------------------------------------------------------------
// Pre-code symbols: 0..15 a length; 16 repeat the previous length 3 + Read(2) times;
// 17 set 3 + Read(3) zeros; 18 set 11 + Read(7) zeros.
inline constexpr u32 kPreRepeat = 16;
inline constexpr u32 kPreZeros = 17;
inline constexpr u32 kPreLongZeros = 18;
// Delta scheme: first length Read(4); then per symbol 0 same, 10 +1, 1100 -1, 1101 +2,
// 111 and Read(4) an explicit length.
inline constexpr u32 kDeltaLengthBits = 4;

}  // namespace vlr::lz20
