// Canonical prefix codes for the LZ and multimedia decoders: the one-step lookup table, the
// decoding of one symbol through it, and the three ways streams send code lengths.
//
// A table of width W holds one entry for every W-bit pattern, so a symbol costs one peek,
// one lookup and one skip; there are no second-level tables and no bit-by-bit walks. The
// build refuses every length set that does not fill the lookup space exactly (incomplete or
// oversubscribed codes, lengths above W), so after a successful build every pattern decodes
// and DecodeSymbol needs no check.
//
// Codes are canonical: in the W-bit space all codes of length 1 come first, then length 2,
// and so on; within one length, symbols in increasing order. A code of length L fills
// 2^(W-L) consecutive entries.
//
// Tables wider than 10 bits split the lookup in two: a root of 2^10 entries holds every
// code up to 10 bits, and for longer codes a mark (length 0) that sends the lookup on to
// the full-width array, which is filled only where the longer codes lie (canonical order
// puts them last). A decode thus touches 2 KiB per code for most symbols, a build writes
// each entry once, and every pattern still decodes to the symbol of the one-step lookup.
#pragma once

#include "codec/bit_reader.h"
#include "common/types.h"

namespace vlr::codec {

// A lookup entry packs the code length (bits 0..3; bits 4 and 5 stay 0, so that a 64-bit
// shift by the whole entry is a shift by the length) and the symbol (bits 6..15).
inline constexpr u32 kHuffSymbolShift = 6;
inline constexpr u32 kHuffMaxSymbols = 1u << (16 - kHuffSymbolShift);
inline constexpr u32 HuffLength(u32 entry) { return entry & 15; }
inline constexpr u32 HuffSymbol(u32 entry) { return entry >> kHuffSymbolShift; }
inline constexpr u32 kHuffMaxLength = 16;  // lengths above this fail before anything else
inline constexpr u32 kHuffRootBits = 10;   // width of the root of the wider tables

struct HuffTable {
  u32 symbolCount = 0;   // n, fixed at creation
  u32 tableSize = 0;     // 2^width lookup entries
  u32 width = 0;         // W: bits looked at per decode, the longest length allowed (7 or 15)
  u32* lengths = nullptr;  // n code lengths, 0 for an absent symbol; filled before each build
  // 2^W entries: length | symbol << 6, valid after a good build (with a root: only the
  // entries of codes longer than 10 bits)
  u16* lookup = nullptr;
  u16* root = nullptr;     // W > 10: 2^10 entries, codes up to 10 bits; 0 for longer codes

  HuffTable() = default;
  ~HuffTable();
  HuffTable(const HuffTable&) = delete;
  HuffTable& operator=(const HuffTable&) = delete;
};

// Allocates both arrays (lengths cleared); false when out of memory.
bool CreateTable(HuffTable& table, u32 symbolCount, u32 width);
void FreeTable(HuffTable& table);

// Builds the lookup from table.lengths; false when they are not a complete prefix code of
// lengths 1..W (the table is then unusable until the next good build).
bool BuildTable(HuffTable& table);

// The entry for the W-bit pattern that follows in the stream.
inline u32 LookupEntry(const HuffTable& table, u32 pattern) {
  if (table.root == nullptr) return table.lookup[pattern];
  const u32 e = table.root[pattern >> (table.width - kHuffRootBits)];
  return e != 0 ? e : table.lookup[pattern];
}

inline u32 DecodeSymbol(const HuffTable& table, BitReader& bits) {
  const u32 entry = LookupEntry(table, bits.Peek(table.width));
  bits.Skip(HuffLength(entry));
  return HuffSymbol(entry);
}

// Code-length readers: each fills table.lengths from the stream and returns BuildTable's
// answer.
//
// Fixed width: every length is a plain Read(k), in symbol order.
bool ReadFixedLengths(HuffTable& table, BitReader& bits, u32 k);
// Pre-code scheme: symbols of the already built `preCode` table (19 symbols): 0..15 set the
// next length; 16 repeats the previous length 3 + Read(2) times; 17 and 18 set 3 + Read(3)
// and 11 + Read(7) zeros. Runs stop at the last symbol. A 16 with no previous length fails.
bool ReadPreCodeLengths(HuffTable& table, const HuffTable& preCode, BitReader& bits);
// Delta scheme: first length Read(4); then per symbol 0 same, 10 +1, 1100 -1, 1101 +2,
// 111 + Read(4) explicit. A length falling below 0 wraps to a huge value and fails the build.
bool ReadDeltaLengths(HuffTable& table, BitReader& bits);

}  // namespace vlr::codec
