// Prefix codes on the writing side: length-limited code lengths from real symbol counts,
// the canonical code assignment the decoders' table build expects, and the three ways a
// block header sends code lengths (fixed width, pre-coded runs, deltas), each with an
// exact bit cost so that a block can pick the cheapest.
//
// Code lengths come from package-merge, which gives the optimal lengths under the limit
// (15 bits for the stream's codes, 7 for the pre-code). Every code built here is complete,
// as the decoders require: an alphabet with fewer than two counted symbols still gets two
// codes of length 1.
#pragma once

#include <vector>

#include "common/types.h"
#include "pack/coding/bit_writer.h"

namespace vlr::pack {

inline constexpr u32 kMaxCodeBits = 15;
inline constexpr u32 kMaxPreCodeBits = 7;
inline constexpr u32 kPreCodeSymbols = 19;

// Fills lengths[0..n) with optimal code lengths of at most maxBits for the counts (symbols
// with count 0 get 0, unless a second code has to be made up). Needs 2 <= n <= 2^maxBits.
// Huffman's construction where no length passes the limit, package-merge where one would.
void BuildCodeLengths(const u32* counts, u32 n, u32 maxBits, u8* lengths);
// The same by package-merge alone (any counts): the reference the fast path must match in
// total coded bits.
void PackageMergeLengths(const u32* counts, u32 n, u32 maxBits, u8* lengths);

// Canonical codes for complete lengths: all codes of length 1 first, then length 2, and so
// on; within one length in increasing symbol order. codes[s] holds the lengths[s] bits of
// symbol s, to be written most significant bit first.
void AssignCodes(const u8* lengths, u32 n, u32* codes);

// Sum of counts[s] * lengths[s].
u64 CodedBits(const u32* counts, const u8* lengths, u32 n);

// A prefix code ready for writing.
struct PrefixCode {
  std::vector<u8> lengths;
  std::vector<u32> codes;

  void Build(const u32* counts, u32 n, u32 maxBits = kMaxCodeBits);
  void Put(BitWriter& out, u32 symbol) const { out.Put(codes[symbol], lengths[symbol]); }
};

// Delta scheme: the first length in 4 bits, then per symbol 0 (same), 10 (+1), 1100 (-1),
// 1101 (+2) or 111 and the length in 4 bits.
u64 DeltaLengthsBits(const u8* lengths, u32 n);
void WriteDeltaLengths(BitWriter& out, const u8* lengths, u32 n);

// Pre-code scheme over one or more length lists sent one after the other under one
// pre-code: literal lengths 0..15, 16 = repeat the previous length 3..6 times (2 extra
// bits), 17 = 3..10 zeros (3 bits), 18 = 11..138 zeros (7 bits). Runs never cross from one
// list into the next, and no list starts with a repeat.
class PreCodedLengths {
 public:
  void Add(const u8* lengths, u32 n);  // appends one list's runs
  void Finish();                       // builds the pre-code from the run counts
  // Bits of the 19 four-bit pre-code lengths and every run (after Finish).
  u64 Bits() const { return bits_; }
  void Write(BitWriter& out) const;    // the pre-code lengths, then the runs

 private:
  std::vector<u8> symbols_;
  std::vector<u8> extras_;
  u32 counts_[kPreCodeSymbols] = {};
  PrefixCode code_;
  u64 bits_ = 0;
};

}  // namespace vlr::pack
