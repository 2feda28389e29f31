// Forward transforms of the output filters: what the archive tool applies to an entry's
// bytes before compressing them, so that the decoder's output filters give the original
// bytes back. Each transform keeps the same state as its inverse and updates it from the
// same (original) values, so adaptive choices — the delta filter's predictor, the RGB
// filter's prediction rule and period — fall exactly where the decoder makes them.
//
// The decoders filter each chunk their output window hands to the write path, and every
// filter restarts its framing (channel interleave, 16-bit pairs, the RGB raster, the x86
// filter's limits) at the start of a chunk. FlushChunks gives those chunks for an entry, so
// that the transforms here can be run over exactly the same pieces.
#pragma once

#include <vector>

#include "codec/filters/delta_filter.h"
#include "codec/filters/rgb_filter.h"
#include "common/types.h"
#include "pack/coding/bit_writer.h"

namespace vlr::pack {

// One piece of an entry's output, [begin, end) in entry offsets.
struct Chunk {
  u64 begin;
  u64 end;
};

// The decoder's write chunks for an entry of size bytes that starts at window position
// startPosition of a window of windowSize bytes: a boundary at every wrap of the window and
// at the end of the entry. Empty chunks (which filter nothing) are left out.
std::vector<Chunk> FlushChunks(u64 size, u32 windowSize, u32 startPosition);

// The chunks cut to the part of the entry from startOffset on (the delta and RGB filters'
// start offset): the first filtered run starts at the start offset.
std::vector<Chunk> FilterRuns(const std::vector<Chunk>& chunks, u64 startOffset);

// x86 CALL filter, forward: the 32-bit relative target after every examined 0xE8 byte
// becomes the value the decoder turns back into it (absolute within the entry, or shifted
// by the entry size). Chunks shorter than 256 bytes and the last seven bytes of each chunk
// are left alone, as the decoder leaves them. One relative value, the one that points
// exactly at the end of the entry from a position other than 0, has no stored form; the
// transform then answers false and the entry must go without this filter. Entries of 2^31
// bytes or more are not filtered (false).
bool X86Forward(u8* data, u64 size, const std::vector<Chunk>& chunks);
// The same test without changing anything: false when X86Forward would fail.
bool X86Representable(const u8* data, u64 size, const std::vector<Chunk>& chunks);

// Delta filter for sampled data, forward. Kind 0: 8-bit samples in 1..4 interleaved
// channels, five predictors; kind 1: 16-bit little-endian samples, three predictors; kind
// 2: 8-bit samples, nine predictors, one channel.
class DeltaForward {
 public:
  void Reset(u32 initialPredictor, u32 kind, u32 channels);
  // Transforms one run (a chunk, or the part of it from the start offset) in place.
  void Apply(u8* run, std::size_t length);

 private:
  u32 kind_ = 0;
  u32 channels_ = 1;
  codec::DeltaChannel channel_[4];  // the decoder's channel states, updated the same way
};

// RGB predictor filter for 24-bit pixel rasters, forward.
class RgbForward {
 public:
  void Init(u32 width, u32 periodStep, u32 periodMax, u32 adaptive);
  // Transforms one run in place (original bytes in, stored bytes out).
  void Apply(u8* run, std::size_t length) { ApplyPart(run, length, true); }
  // The same over a run that arrives in parts: runStart for its first part. Only the last
  // row (and pixel) of original bytes is kept between parts.
  void ApplyPart(u8* part, std::size_t length, bool runStart);

 private:
  codec::RgbRuleChoice choice_;  // rule in force, sums, period and counter, as the decoder's
  u64 stride_ = 0;               // bytes per row, 3 x width
  std::vector<u8> original_;  // original bytes of the run from offset originBase_ on
  u64 originBase_ = 0;
  u64 runDone_ = 0;           // bytes of the current run transformed
};

struct DeltaParams {
  u32 kind = 0;
  u32 channels = 1;
  u32 startOffset = 0;
};

struct RgbParams {
  u32 startOffset = 0;
  u32 width = 0;
  u32 periodStep = 1024;
  u32 periodMax = 8192;
  u32 adaptive = 1;
};

// The forward filters of one entry over its bytes as they arrive, in pieces of any size:
// the x86 filter first, then the delta or RGB filter, each over the decoder's write chunks
// (boundaries at every window wrap and at the entry's end) and from the start offset on.
// Advance is given the bytes present so far and transforms every byte whose stored form is
// settled; the bytes after that frontier (a CALL operand, a sample frame or a chunk tail not
// complete yet) wait for the next call, which starts at the frontier.
class FilterStream {
 public:
  // filters: codec::FILTER_X86 | FILTER_DELTA | FILTER_RGB as they will be announced.
  void Begin(u32 filters, const DeltaParams& delta, const RgbParams& rgb, u64 size,
             u32 windowSize, u32 startPosition);
  // at: the entry's byte at offset Done(); [Done(), present) are in memory from at on.
  // Returns the new frontier (at most present; the entry's size once all is present).
  // False: a CALL target has no stored form (see X86Forward); nothing is usable then.
  bool Advance(u8* at, u64 present);
  u64 Done() const { return done_; }

 private:
  // Start and end of the write chunk that holds entry offset e (e < size).
  u64 ChunkBegin(u64 e) const;
  u64 ChunkEnd(u64 e) const;
  // Each stage settles what it can; at is the byte at offset done_.
  bool AdvanceX86(u8* at, u64 present);
  void AdvanceSamples(u8* at, u64 upTo);

  u32 filters_ = 0;
  u64 size_ = 0;
  u32 window_ = 0, first_ = 0;  // window size; bytes until the first wrap
  DeltaParams deltaParams_{};
  u64 start_ = 0;               // delta or RGB start offset
  DeltaForward delta_;
  RgbForward rgb_;
  u64 done_ = 0;                // settled bytes (both stages)
  u64 x86Next_ = 0;             // next offset the x86 scan examines
  u64 x86Done_ = 0;             // x86 stage settled up to here
  u64 samplesDone_ = 0;         // delta or RGB stage settled up to here
};

// The filter header at the start of a filtered entry's stream: the flags word, then the
// delta parameters when FILTER_DELTA is set, then the RGB parameters when FILTER_RGB is set.
void WriteFilterHeader(BitWriter& out, u32 flags, const DeltaParams& delta, const RgbParams& rgb);

}  // namespace vlr::pack
