// The encoder of format version 20, method 5 (lossless PCM samples; the layout is in
// codec/samples/sample20_format.h), and the archive writer's entry encoder for it.
//
// Sixteen-bit samples go in blocks of 4608 samples per channel (the last block shorter,
// with its length sent). For every block and channel the encoder codes the residuals of
// each fixed order (0 to 3 and the adaptive differencing of order 4) and of a few LPC
// models, and keeps the one that costs the fewest bits with its cheapest Rice coding (a
// fixed parameter 0 to 15 or the adaptive one). The LPC models come from the windowed
// autocorrelation of the block by the Levinson recursion: the order the recursion's error
// suggests and its neighbours, a few fixed orders up to 32, each at two coefficient
// precisions, with and without the residual pre-emphasis. For two channels it tries the
// four stereo modes and keeps the cheapest pair. Eight-bit samples are coded symbol by
// symbol with the order-1 context models under the range encoder, after the predictor the
// decoder runs too.
//
// The layout of an entry (where the samples begin and end, channels, sample width) comes
// from its WAVE header: WaveLayoutOf. Bytes before the samples (the RIFF header) and after
// them (further chunks, an odd last byte) are stored verbatim.
#pragma once

#include <array>
#include <vector>

#include "codec/samples/sample20_format.h"
#include "common/types.h"
#include "pack/archive_writer.h"
#include "pack/coding/bit_writer.h"
#include "pack/lz/lz20_encoder.h"

namespace vlr::pack {

// How an entry's bytes divide into verbatim bytes and samples.
struct SampleLayout {
  u32 leading = 0;      // bytes before the samples
  u32 sampleBytes = 0;  // D: a multiple of channels x bytes per sample
  u32 trailing = 0;     // bytes after them
  u32 channels = 1;     // 1..32
  u32 bits = 16;        // 8 or 16
  u32 flags = 0;        // kFlagNoDecorrelation
};

// The 18 header bytes of an entry (they open its CRC).
std::array<u8, codec::samples20::kHeaderBytes> PcmHeaderBytes(const SampleLayout& layout);

// The layout of a PCM wave (format tag 1, or extensible with the PCM sub-format) of 8 or 16
// bits in 1 to 32 channels, from its first bytes (up to the data chunk's header) and its
// size; false for anything else, and for files whose sizes method 5 cannot hold (4 GiB).
bool WaveLayoutOf(const u8* head, std::size_t length, u64 size, SampleLayout& layout);

// Packs one entry of layout.leading + sampleBytes + trailing bytes.
class SampleEncoder20 {
 public:
  // Reads the entry from input and writes the packed stream to output; false when the
  // input ended early or failed, or the output failed.
  bool Encode(ByteSource& input, const SampleLayout& layout, ByteSink& output);
  // The same over memory (data holds the whole entry).
  std::vector<u8> Encode(const u8* data, const SampleLayout& layout);
};

// Bytes of an entry's samples that SamplesPackSmaller compares.
inline constexpr u32 kSampleTrialBytes = 1u << 20;

// True when method 5 packs the samples in data (the entry's first bytes: its leading bytes
// and up to kSampleTrialBytes of samples) smaller than the LZ packer with `lz` (the
// entry's plan; its wave coding, when it has one, chosen on the same samples).
bool SamplesPackSmaller(const u8* data, std::size_t size, const SampleLayout& layout, Lz20Options lz);

// Method 5 as the archive writer's entry encoder. Prepare plans the entry from its first
// bytes; Encode packs it.
class SampleEntryEncoder20 final : public EntryEncoder {
 public:
  // False when the entry is no PCM wave the method can hold.
  bool Prepare(const u8* head, std::size_t length, u64 size);
  const SampleLayout& Layout() const { return layout_; }

  u8 Version() const override { return 20; }
  u8 Method() const override { return 5; }
  u32 CrcStart() const override;
  bool Encode(ByteSource& input, u64 size, bool solid, ByteSink& output) override;

 private:
  SampleLayout layout_;
  SampleEncoder20 encoder_;
};

}  // namespace vlr::pack
