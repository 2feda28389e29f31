// The multimedia block of the LZ stream: a run of up to 32767 bytes coded with up to four
// adaptive byte models under the range decoder, followed by a raw tail, and then passed
// through a delta filter of its own.
//
// Block header (read by the LZ decoder right after the block-kind bit): wide (1 bit: 0
// 8-bit, 1 16-bit samples), initial predictor (3), channels - 1 (2), byte models - 1 (2),
// byte count L (15). The block then restarts the range decoder (4 bytes), decodes
// floor(L / M) frames of M bytes (byte j of a frame with model j), reads the L mod M
// remaining bytes with Read(8) after the range decoder's bytes, and runs its delta filter
// over all L bytes: kind 0 with C channels for 8-bit samples, kind 1 for 16-bit samples,
// both reset with the header's predictor. Models and filter never carry over between
// blocks.
#pragma once

#include "codec/bit_reader.h"
#include "codec/coding/range_decoder.h"
#include "codec/filters/delta_filter.h"

namespace vlr::codec {

inline constexpr u32 kMediaModels = 4;
inline constexpr u32 kMediaModelIncrement = 8;
inline constexpr u32 kMediaModelLimit = 4096;

// The two generations of the byte models: version 20 resets every frequency to the
// increment (8); version 11 resets them to 1 and, when a model cannot place a byte, writes
// 0xFF for it.
enum class MediaModels { Version20, Version11 };

class MultimediaBlock {
 public:
  // False when out of memory (28003).
  bool Create(BitReader* bits, DecodeHost* host, MediaModels generation = MediaModels::Version20);
  // Writes `length` bytes to destination. A byte a model cannot place records 28080; the
  // block then decodes no further modelled bytes but still reads its raw tail and filters.
  void Decode(u32 initialPredictor, u32 wide, u32 filterChannels, u32 byteModels,
              u8* destination, u32 length);

 private:
  BitReader* bits_ = nullptr;
  DecodeHost* host_ = nullptr;
  RangeDecoder rc_;
  FreqModel models_[kMediaModels];  // 256 symbols, increment 8, limit 4096
  DeltaFilter delta_;               // the block's own, separate from the flush-time one
  MediaModels generation_ = MediaModels::Version20;
};

}  // namespace vlr::codec
