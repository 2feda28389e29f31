// The packer for format version 20, method 7: an entry's bytes in, its range-coded LZ
// stream out, exactly as codec/lz/range_lz20_decoder.h reads it.
//
// Pipeline: the forward filters the options ask for (as for methods 1 to 4: x86 first, then
// delta or RGB over the decoder's write chunks), the filter header, then one range-coded
// stream of items. The parse is optimal over windows of positions: match finding
// (pack/lz/match_finder.h; hash chains for levels 1 to 4, binary trees from 5 on) offers
// every improving match length at each position, and a shortest-path search prices each
// way of going on (literal, new match, rep0..rep3, one byte from the current distance, the
// last repeat match again) with the adaptive models as they stand at the window's start,
// each path carrying its own reps, kinds and literal context. The chosen items are then
// coded with the live models, which adapt as the decoder's do. The level (1..9) sets the
// finder, the search depth, the nice length and the window.
//
// Solid groups: the encoder keeps the history and all model statistics across the entries
// of a group, as the decoder does; reps, kinds and the literal context start afresh.
//
// Entries of any size stream through one buffer of the reachable history (at most 32 MiB,
// the longest distance), a piece of new input and a look-ahead, as in Lz20Encoder; memory
// is that buffer, the chains or the tree (4 or 8 bytes per history byte) and the models,
// whatever the size.
#pragma once

#include <memory>
#include <vector>

#include "common/types.h"
#include "pack/archive_writer.h"
#include "pack/lz/lz20_encoder.h"

namespace vlr::pack {

// Dictionary exponent that reaches the longest distance of method 7 (32 MiB).
inline constexpr u32 kRangeLz20MaxUsefulExponent = 10;

// How the items of the entries came out (the tests check that every kind and slot occurs).
struct RangeLz20Stats {
  u32 filterHeader = 0;  // nonzero: the stream starts with a filter header
  u32 filters = 0;       // filters applied; x86 is dropped when the data cannot take it
  u64 literals = 0;
  u64 matches = 0;
  u64 repeats[4] = {};   // repeat choices 0..3
  u64 oneBytes = 0;      // one byte from the current distance
  u64 lastRepeats = 0;   // the last repeat match again
  u64 lengthSlots[9] = {};  // new and repeat matches together
  u64 longLengths = 0;      // lengths of 257 and more
  u64 distSlots[50] = {};
};

class RangeLz20Encoder {
 public:
  RangeLz20Encoder();
  ~RangeLz20Encoder();
  RangeLz20Encoder(const RangeLz20Encoder&) = delete;
  RangeLz20Encoder& operator=(const RangeLz20Encoder&) = delete;

  // Packs one entry and appends its stream to out (options as for Lz20Encoder; the level
  // is the parse effort, the media fields are not used). solid: continue the history and
  // the statistics of the previous entry. False, appending nothing, for invalid options or
  // a solid entry that asks for another dictionary size than the group's. With the whole
  // entry at hand, a CALL target that the x86 filter cannot store drops the filter.
  bool Encode(const u8* data, std::size_t size, const Lz20Options& options, bool solid,
              std::vector<u8>& out, RangeLz20Stats* stats = nullptr);
  // The same for an entry of size bytes read from input in pieces, the packed stream going
  // to output as it grows (see Lz20Encoder::EncodeStream for the x86 filter on entries
  // larger than the first piece).
  bool EncodeStream(ByteSource& input, u64 size, const Lz20Options& options, bool solid,
                    ByteSink& output, RangeLz20Stats* stats = nullptr);

  bool HasHistory() const;
  u32 WindowPosition() const;  // the decoder's window position after the last entry
  u64 BufferBytes() const;     // bytes the stream buffer holds now
  void Reset();                // the next entry starts a new group

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vlr::pack
