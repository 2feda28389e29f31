// Constants of the range-coded LZ stream of format version 20 (method 7): the models' sizes,
// increments and limits, the item kinds, the length slot table and the distance slot rule.
// The decoder (codec/lz/range_lz20_decoder.*) and the encoder (pack/lz/range_lz20_encoder.*)
// both take them from here.
//
// Every decision is coded with an adaptive model under the range coder of
// codec/coding/range_decoder.h; only the extra bits of long lengths and of distances go as
// equally likely bits (DirectBits).
#pragma once

#include <bit>

#include "common/types.h"

namespace vlr::rlz20 {

// ---- Item kinds -------------------------------------------------------------------------
// The kind of the last and second-to-last item select the flag models and the per-kind
// length and choice models.
inline constexpr u32 kKindLiteral = 0;
inline constexpr u32 kKindMatch = 1;      // new match: length, distance slot, distance bits
inline constexpr u32 kKindRepeat = 2;     // repeat of rep0..rep3, or of the last repeat match
inline constexpr u32 kKindOneByte = 3;    // one byte from the current distance
inline constexpr u32 kKinds = 4;

// ---- Models: symbols, increment, limit --------------------------------------------------
inline constexpr u32 kLiteralAfterLiteralIncrement = 1;  // NibbleByteModelSet
inline constexpr u32 kLiteralAfterMatchIncrement = 2;    // NibbleByteModelSet
inline constexpr u32 kLiteralLimit = 511;

// Match flags: index (produced & 3) + 4 * (kind + 4 * previous kind).
inline constexpr u32 kMatchFlags = 64;
// Repeat flags: index kind + 4 * previous kind.
inline constexpr u32 kRepeatFlags = 16;
inline constexpr u32 kFlagIncrement = 8;
inline constexpr u32 kFlagLimit = 1023;

// Distance slots: one model per match length 2, 3, 4 and 5 or more.
inline constexpr u32 kDistSlotModels = 4;
inline constexpr u32 kDistSlots = 50;
inline constexpr u32 kDistSlotIncrement = 4;
inline constexpr u32 kDistSlotLimit = 1023;
// The low 4 bits of distances with 4 or more extra bits.
inline constexpr u32 kLowDistBits = 4;
inline constexpr u32 kLowDistSymbols = 16;
inline constexpr u32 kLowDistIncrement = 4;
inline constexpr u32 kLowDistLimit = 1023;

// Length slots (new matches and repeat matches, one model per kind each).
inline constexpr u32 kLengthSlots = 9;
inline constexpr u32 kLengthSlotIncrement = 8;
inline constexpr u32 kLengthSlotLimit = 1023;
inline constexpr u32 kLengthExtraLimit = 255;
// Repeat choices: 0..3 rep0..rep3, 4 one byte from the current distance, 5 the last repeat
// match again.
inline constexpr u32 kRepeatChoices = 6;
inline constexpr u32 kChoiceOneByte = 4;
inline constexpr u32 kChoiceLastRepeat = 5;
inline constexpr u32 kRepeatChoiceIncrement = 4;
inline constexpr u32 kRepeatChoiceLimit = 1023;
inline constexpr u32 kRepCount = 4;

// ---- Length slot table ------------------------------------------------------------------
// Slot s covers lengths base[s] .. base[s] + symbols[s] - 1; slots 2..8 code the offset with
// their own extra model (symbols[s] symbols, increment[s]). The length 257 (the top of slot
// 8) stands for 257 + DirectBits(14).
inline constexpr u32 kLengthBase[kLengthSlots] = {2, 3, 4, 6, 10, 18, 34, 66, 130};
inline constexpr u32 kLengthExtraSymbols[kLengthSlots] = {0, 0, 2, 4, 8, 16, 32, 64, 128};
inline constexpr u32 kLengthExtraIncrement[kLengthSlots] = {0, 0, 1, 1, 2, 2, 2, 4, 4};
inline constexpr u32 kFirstExtraSlot = 2;
inline constexpr u32 kExtraSlots = kLengthSlots - kFirstExtraSlot;  // 7 extra models per kind
inline constexpr u32 kMinLength = 2;
inline constexpr u32 kLongLength = 257;
inline constexpr u32 kLongLengthBits = 14;
inline constexpr u32 kMaxLength = kLongLength + (1u << kLongLengthBits) - 1;  // 16640

// Length slot of a length 2..256 (257 and more take slot 8 with the extra symbol 127).
constexpr u32 LengthSlot(u32 length) {
  u32 s = 0;
  while (s + 1 < kLengthSlots && kLengthBase[s + 1] <= length) ++s;
  return s;
}

// ---- Distance slots ---------------------------------------------------------------------
// A coded distance d is the match distance minus one. Slots 0..3 are d itself; slot s >= 4
// has (s >> 1) - 1 extra bits over the base (2 + (s & 1)) << extra. Slot 49 reaches 32 MiB.
constexpr u32 DistExtraBits(u32 slot) { return slot < 4 ? 0 : (slot >> 1) - 1; }
constexpr u32 DistBase(u32 slot) {
  return slot < 4 ? slot : (2 + (slot & 1)) << DistExtraBits(slot);
}
// Slot of a coded distance d (< 32 MiB).
constexpr u32 DistSlot(u32 d) {
  if (d < 4) return d;
  const u32 top = static_cast<u32>(std::bit_width(d)) - 1;  // d has top + 1 bits
  return 2 * top + ((d >> (top - 1)) & 1);
}
inline constexpr u32 kMaxDistance = DistBase(kDistSlots - 1) + (1u << DistExtraBits(kDistSlots - 1));

static_assert(DistBase(49) == 25165824 && DistExtraBits(49) == 23, "slot 49");
static_assert(kMaxDistance == (1u << 25), "distances reach 32 MiB");
static_assert(DistSlot(DistBase(49)) == 49 && DistSlot(DistBase(48) - 1) == 47, "slot rule");

}  // namespace vlr::rlz20
