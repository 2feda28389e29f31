// A test-only writer of format version 20, method 5 streams (lossless PCM samples),
// written from the stream layout alone and sharing nothing with the product's encoder: the
// 18-byte header, verbatim bytes, 16-bit blocks (implicit and explicit lengths), the four
// stereo modes, every fixed order, LPC subframes with and without pre-emphasis, both Rice
// codings, and 8-bit samples through the byte predictor and the order-1 nibble models under
// the range coder.
//
// It does not search for the smallest stream: blocks, stereo modes, predictors and Rice
// codings follow a fixed rotation (shifted by a seed), so that a long entry uses every
// field in many combinations. The predictors are still sound ones, so streams stay small
// enough for long entries.
#pragma once

#include "conformance/bytes.h"

namespace vlr::conf::samples {

struct SampleEntry {
  u32 leading = 0;      // bytes at the start of the data copied verbatim
  u32 trailing = 0;     // bytes at its end copied verbatim
  u32 channels = 1;     // 1..32
  u32 bits = 16;        // 8 or 16
  bool plainStereo = false;  // header flag bit 0: two 16-bit channels simply interleaved
  u32 seed = 0;         // shifts the rotation of blocks, modes and predictors
};

// The packed stream of data (leading bytes, samples, trailing bytes).
Bytes WriteSamples(const Bytes& data, const SampleEntry& entry);

// The CRC register the entry's file block carries: over the 18 header bytes, then data.
u32 SampleEntryCrc(const Bytes& data, const SampleEntry& entry);

}  // namespace vlr::conf::samples
