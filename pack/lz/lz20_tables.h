// What the encoder adds to the format version 20 constants (codec/lz/lz20_constants.h,
// shared with the decoder): block and match limits, the reverse lookups from a length or
// distance to its row or slot, and the distance slots of a window size with the largest
// distance they reach.
#pragma once

#include <bit>

#include "codec/lz/lz20_constants.h"
#include "common/types.h"

namespace vlr::pack::lz20 {

using namespace vlr::lz20;

inline constexpr u32 kBlockSymbolsMax = (1u << kSymbolCountBits) - 1;     // 32767
inline constexpr u32 kMediaBlockBytesMax = (1u << kMediaLengthBits) - 1;  // 32767
inline constexpr u32 kShortMaxDistance = 256;    // length-2 matches
inline constexpr u32 kMediumMaxDistance = 32768; // length-3 matches

// The distance slots of one window size.
struct DistSlots {
  DistSlotTables t;
  u32 count;        // valid slots N
  u32 base[kDistSlotSymbols];
  u32 extra[kDistSlotSymbols];
  u64 maxDistance;  // the largest distance slot N - 1 reaches

  explicit DistSlots(u32 windowSize) : t(MakeDistSlotTables(windowSize)), count(t.count) {
    for (u32 s = 0; s < kDistSlotSymbols; ++s) {
      base[s] = t.base[s];
      extra[s] = t.extra[s];
    }
    maxDistance = static_cast<u64>(base[count - 1]) + (u64{1} << extra[count - 1]);
    linearFrom = count;
    for (u32 s = 4; s < count; ++s)
      if (extra[s] < (s >> 1) - 1) {
        linearFrom = s;
        break;
      }
  }

  // Slot of a distance 1..maxDistance. Slots 4 and up double their base every two slots
  // (slot 2p or 2p + 1 for a value whose top bit is bit p), until the extra bits reach the
  // window's largest count; from there on (linearFrom) the bases grow by equal steps.
  u32 SlotOf(u32 distance) const {
    const u32 v = distance - 1;
    u32 s = v;
    if (v >= 4) {
      const u32 p = 31 - static_cast<u32>(std::countl_zero(v));
      s = 2 * p + ((v >> (p - 1)) & 1);
    }
    if (s >= linearFrom) s = linearFrom + ((v - base[linearFrom]) >> extra[linearFrom]);
    return s < count ? s : count - 1;
  }

 private:
  u32 linearFrom;  // first slot of the equal steps (count when there is none)
};

// Row of a length value 0..255 in the length table.
struct LengthRowTable {
  u8 row[256];
  constexpr LengthRowTable() : row() {
    for (u32 v = 0; v < 256; ++v) {
      u32 r = v < 8 ? v : 8;
      while (v >= 8 && r < kLengthRows - 1 && kLengthBase[r + 1] <= v) ++r;
      row[v] = static_cast<u8>(r);
    }
  }
};
inline constexpr LengthRowTable kLengthRowOf{};
inline u32 LengthRow(u32 value) { return kLengthRowOf.row[value]; }

// Row of a length-2 distance 1..256 and of a length-3 distance 1..32768.
inline u32 ShortRow(u32 distance) {
  u32 row = 0;
  while (row < kShortRows - 1 && kShortDistBase[row + 1] < distance) ++row;
  return row;
}
inline u32 MediumRow(u32 distance) {
  u32 row = 0;
  while (row < kMediumRows - 1 && kMediumDistBase[row + 1] < distance) ++row;
  return row;
}

}  // namespace vlr::pack::lz20
