// Multimedia blocks inside the format version 20 LZ stream: a run of at most 32767 window
// bytes passed through a fresh delta filter (8-bit samples in 1..4 channels, or 16-bit
// samples) and then coded with 1..4 adaptive byte models under the range coder, byte j of
// every group of M bytes with model j; the last L mod M bytes follow as plain bytes.
#pragma once

#include <vector>

#include "common/types.h"
#include "pack/coding/bit_writer.h"
#include "pack/coding/range_encoder.h"
#include "pack/filters/forward_filters.h"

namespace vlr::pack::lz20 {

struct MediaBlockParams {
  u32 wide = 0;       // 0: 8-bit samples, 1: 16-bit samples
  u32 predictor = 0;  // initial delta predictor
  u32 channels = 1;   // 1..4
  u32 models = 1;     // 1..4
};

class MediaBlockEncoder {
 public:
  // resetFrequency: every model frequency after the block's reset (8 in version 20, 1 in
  // version 11).
  explicit MediaBlockEncoder(u32 resetFrequency = 8);
  // Writes the whole block, from the block-kind bit on, for length (<= 32767) bytes.
  void Write(BitWriter& out, const MediaBlockParams& params, const u8* data, u32 length);

 private:
  std::vector<FreqModelEncoder> models_;
  DeltaForward delta_;
  std::vector<u8> stored_;
  u32 resetFrequency_;
};

}  // namespace vlr::pack::lz20
