// The packer for format version 11, methods 1 to 4: an entry's bytes in, its packed stream
// out, as the version 11 LZ decoder reads it.
//
// Pipeline: the forward filters (x86, delta kinds 0 and 1; the older format has no RGB
// filter), the filter header, then blocks. The parse is greedy over the version 20
// packer's match finder (hash chains over the reachable window) with the four recent copy
// distances and the last repeat-match of the older format; matches the older tables cannot
// code (length 3 beyond 16384, length 4 beyond 262143) go as literals. Each LZ block of up
// to 32767 symbols sends one main code, by the pre-code or the delta scheme, whichever is
// smaller. With multimedia blocks asked for, the entry goes as multimedia blocks (range-
// coded bytes under the block's delta filter) that never cross the window's end.
//
// Solid groups: one encoder keeps the history, the window position, the recent distances
// and the last repeat-match across the entries of a group, as the decoder does.
#pragma once

#include <vector>

#include "common/types.h"
#include "pack/filters/forward_filters.h"
#include "pack/lz/lz20_encoder.h"
#include "pack/lz/media_block.h"

namespace vlr::pack {

// The older format's windows: 32 KiB << exponent, at most 4 MiB.
inline constexpr u32 kLz11MaxDictExponent = 7;

struct Lz11Options {
  u32 level = kLz20DefaultLevel;  // search effort of the match finder, 1..9
  u32 dictExponent = kLz11MaxDictExponent;
  u32 filters = 0;  // codec::FILTER_X86 | FILTER_DELTA
  DeltaParams delta;  // kind 0 or 1
  MediaOptions media;
  // Write a filter header even when no filter is left (x86 dropped for data it cannot
  // take): for writers that announce the header before packing.
  bool alwaysFilterHeader = false;
};

// True when the older format can hold what the options ask for: a window up to 4 MiB, no
// RGB filter, delta kinds 0 and 1 only.
bool Lz11OptionsValid(const Lz11Options& options);

class Lz11Encoder {
 public:
  Lz11Encoder();

  // Packs one entry and appends its stream to out; solid continues the previous entry's
  // history. False, appending nothing, for invalid options or a solid entry that asks for
  // another window. The x86 filter is dropped for data it cannot take (result says so).
  bool Encode(const u8* data, std::size_t size, const Lz11Options& options, bool solid,
              std::vector<u8>& out, Lz20EntryResult* result = nullptr);
  void Reset();  // the next entry starts a new group
  bool HasHistory() const { return haveHistory_; }
  u32 WindowPosition() const { return position_; }  // the decoder's, after the last entry

 private:
  std::vector<u8> history_;  // the group's last window of (filtered) bytes
  bool haveHistory_ = false;
  u32 exponent_ = 0;
  u32 position_ = 0;  // the decoder's window position after the last entry
  u32 ring_[4] = {};  // recent copy distances, ring_[(counter_ - 1) & 3] newest
  u32 counter_ = 0;
  u32 lastLength_ = 0, lastDistance_ = 0;
  lz20::MediaBlockEncoder media_;
};

}  // namespace vlr::pack
