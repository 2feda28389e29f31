// Constants of the LZ bitstream of format version 11, methods 1 to 4, where they differ
// from version 20 (codec/lz/lz20_constants.h, whose length table, short and medium distance
// tables, distance slot rule, header field widths and code-length schemes hold here too).
// The decoder (codec/lz/lz11_decoder.*) and the encoder (pack/lz/lz11_encoder.*) take their
// symbols from here.
#pragma once

#include "codec/lz/lz20_constants.h"
#include "common/types.h"

namespace vlr::lz11 {

inline constexpr u32 kMainSymbols = 310;      // MainCode and MainCode2
inline constexpr u32 kDistSlotSymbols = 56;   // DistSlotCode: always 56 lengths in the stream
inline constexpr u32 kMaxWindow = 4u << 20;   // both buffers are 4 MiB

// Main symbols: 0..255 literal bytes, then:
inline constexpr u32 kSymRepeatLast = 256;  // repeat the last repeat-match
inline constexpr u32 kSymRepFirst = 257;    // 257..260: k-th most recent copy distance, k = sym - 256
inline constexpr u32 kSymShortFirst = 261;  // 261..268: length 2, short distance table row
inline constexpr u32 kSymMediumFirst = 269; // 269..283: length 3, medium table rows 0..14
inline constexpr u32 kSymLongFirst = 284;   // 284..307: length table row + 4, distance slot
inline constexpr u32 kSymLongest = 308;     // Read(14) + 257, distance slot
inline constexpr u32 kSymUnused = 309;      // never produced
inline constexpr u32 kMediumRows = 15;      // distances 1..16384
inline constexpr u32 kRepCount = 4;

// Lengths grow by one beyond these distances: repeat-matches from kRepBonus1 on and again
// from kFarBonus on; long matches (symbols 284..307) from kFarBonus on.
inline constexpr u32 kRepBonusDistance = 16383;
inline constexpr u32 kFarBonusDistance = 262143;

// The shortest repeat-match a RepLengthCode symbol below 24 codes at distance d.
constexpr u32 RepMatchMinLength(u32 d) {
  return lz20::kRepMatchMinLength + (d > kRepBonusDistance ? 1 : 0) + (d > kFarBonusDistance ? 1 : 0);
}
// The shortest long match (symbols 284..307) at distance d.
constexpr u32 LongMatchMinLength(u32 d) {
  return lz20::kLongMatchMinLength + (d > kFarBonusDistance ? 1 : 0);
}

}  // namespace vlr::lz11
