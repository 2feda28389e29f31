// The packer for format version 20, methods 1 to 4: an entry's bytes in, its packed stream
// out, exactly as the LZ decoder of that format reads it.
//
// Pipeline: the forward filters the options ask for (x86 first, then delta or RGB, each
// over the decoder's own write chunks), the filter header, then a stream of blocks. An LZ
// block carries its prefix codes and up to 32767 symbols. The parse behind it searches, by
// level, hash buckets (levels 1 to 5: greedy, or looking one position ahead), hash chains
// (6) or binary trees with an optimal parse (7 to 9) over the reachable window, with prices
// taken from the previous block's codes, the four repeat distances, the "last repeat" and
// "one byte from the current distance" symbols. Each block picks, by exact bit count, the cheaper of the
// pre-coded and the delta-coded code lengths, whether two main codes (switched by the
// previous symbol) pay, and whether the low distance bits go through their own code.
// Multimedia blocks (range-coded bytes under an adaptive delta filter) replace LZ blocks
// where the options allow them and they come out smaller.
//
// Solid groups: one encoder object keeps the window contents and the window position across
// the entries of a group, as the decoder keeps its history, so a solid entry's matches
// reach into the entries before it; repeat distances start afresh in every entry, as in
// the decoder.
//
// Entries of any size stream through: input is read in pieces into one buffer of the
// reachable history (at most 8 MiB, the longest distance) plus a piece (at least 1 MiB,
// at least the history rounded up to a power of two) plus a 64 KiB look-ahead, filtered
// as it arrives, parsed, and the packed stream leaves block by block. Memory is that
// buffer, the match finder's tables (buckets: a fixed table; chains: 4 bytes, trees: 8
// bytes per history byte, plus hash heads) and one block of symbols, whatever the entry's
// size.
#pragma once

#include <memory>
#include <vector>

#include "common/types.h"
#include "pack/archive_writer.h"
#include "pack/filters/forward_filters.h"
#include "pack/lz/lz20_block.h"

namespace vlr::pack {

namespace lz20 {
struct LevelParams;  // lz20_levels.h
}  // namespace lz20

inline constexpr u32 kLz20MinLevel = 1;
inline constexpr u32 kLz20MaxLevel = 9;
inline constexpr u32 kLz20DefaultLevel = 5;
// Dictionary exponent: window = 32 KiB << exponent. 8 MiB is the largest window whose
// distances all reach; from 16 MiB on the distance slots reach 1 MiB only.
inline constexpr u32 kLz20DefaultDictExponent = 8;
inline constexpr u32 kLz20MaxDictExponent = 15;

// Multimedia blocks: 8-bit samples in 1..4 interleaved channels or 16-bit samples, coded
// with 1..4 byte models (byte j of every group of `models` bytes has model j).
struct MediaOptions {
  bool enabled = false;
  u32 wide = 0;       // 0: 8-bit samples, 1: 16-bit samples
  u32 predictor = 0;  // initial delta predictor (0..4 for 8-bit, 0..2 for 16-bit)
  u32 channels = 1;   // 1..4 (8-bit only)
  u32 models = 1;     // 1..4
};

struct Lz20Options {
  u32 level = kLz20DefaultLevel;  // 1 fastest .. 9 smallest
  u32 dictExponent = kLz20DefaultDictExponent;
  u32 filters = 0;  // codec::FILTER_X86 | FILTER_DELTA | FILTER_RGB (delta and RGB exclusive)
  DeltaParams delta;
  RgbParams rgb;
  MediaOptions media;
  // Write a filter header even when no filter is left (the x86 filter can be dropped for
  // data it cannot take): for writers that announce the header before packing.
  bool alwaysFilterHeader = false;
  // Block layout and low-distance code; Auto/-1 choose by size (forced for tests, tuning).
  lz20::BlockLayout layout = lz20::BlockLayout::Auto;
  int lowDist = -1;
  // Search settings in place of the level's row (lz20_levels.h), for the benchmarks that
  // tune a level; nullptr in the product.
  const lz20::LevelParams* tuning = nullptr;
};

struct Lz20EntryResult {
  u32 filterHeader = 0;  // nonzero: the stream starts with a filter header (the entry's byte)
  u32 filters = 0;       // filters applied; x86 is dropped when the data cannot take it
  // How the blocks came out.
  u32 lzBlocks = 0;
  u32 twoTableBlocks = 0;   // of the LZ blocks: two main codes
  u32 deltaCodedBlocks = 0; // one main code, lengths by the delta scheme
  u32 lowDistBlocks = 0;    // with the low-distance code
  u32 mediaBlocks = 0;
};

// Smallest dictionary exponent whose window holds size bytes, at most maxExponent. For
// entries outside solid groups this keeps the decoder's windows small.
u32 Lz20ExponentFor(u64 size, u32 maxExponent = kLz20DefaultDictExponent);

// True when the options are consistent (level, exponent, filter parameters, media fields).
bool Lz20OptionsValid(const Lz20Options& options);

class Lz20Encoder {
 public:
  Lz20Encoder();
  ~Lz20Encoder();
  Lz20Encoder(const Lz20Encoder&) = delete;
  Lz20Encoder& operator=(const Lz20Encoder&) = delete;

  // Packs one entry and appends its stream to out. solid: continue the history of the
  // previous entry (the first entry of an object, or after Reset, is never continued).
  // Returns false, appending nothing, for invalid options or a solid entry that asks for
  // another dictionary size than the group's.
  // With the whole entry at hand, a CALL target that the x86 filter cannot store drops the
  // filter (the stream then says so in its header).
  bool Encode(const u8* data, std::size_t size, const Lz20Options& options, bool solid,
              std::vector<u8>& out, Lz20EntryResult* result = nullptr);

  // The same for an entry of size bytes read from input in pieces; the packed stream goes
  // to output block by block. When the x86 filter is asked for and the entry does not fit
  // into the first piece, a CALL target without stored form is found only on its way and
  // fails the entry (false, output incomplete): callers test such entries beforehand
  // (X86Representable) or leave the filter out. False also when input ends early or fails,
  // or output fails. Invalid options and a solid entry with another dictionary size are
  // refused before anything is read or written.
  bool EncodeStream(ByteSource& input, u64 size, const Lz20Options& options, bool solid,
                    ByteSink& output, Lz20EntryResult* result = nullptr);

  bool HasHistory() const;
  u32 WindowPosition() const;  // the decoder's window position after the last entry
  // Bytes the stream buffer holds now (history, piece, look-ahead): for tests of the bound.
  u64 BufferBytes() const;

  // Forgets the history: the next entry starts a new group.
  void Reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vlr::pack
