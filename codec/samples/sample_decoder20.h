// SampleDecoder20: the decoder of format version 20, method 5, lossless PCM samples.
//
// An entry is its 18-byte PcmHeader (which opens the CRC but is not output), leading bytes
// copied verbatim, the coded samples and trailing bytes copied verbatim (layout and rules
// in sample20_format.h). Sixteen-bit samples come in blocks of up to 4608 samples per
// channel: per channel a fixed, adaptive-differencing or LPC predictor with Rice-coded
// residuals, and for two channels one of four stereo modes. Eight-bit samples are range
// coded with an order-1 context model per channel and then pass an adaptive predictor.
// Nothing carries over from one entry to the next, solid or not.
//
// Limits the tables impose are corrupt data (28080) through the host's one exit,
// DecodeHost::BadData: more than 32 channels, a block of 0 or more than 4608 samples or
// longer than the samples left, fixed orders 5 to 7, coefficient widths of 0 or above 32,
// a residual beyond 31 bits, a header whose three byte counts exceed the entry's size, and
// input consumed beyond what was delivered. All sample arithmetic wraps at 32 bits. The trailing bytes are still
// copied after a decoding error; output never goes past the entry's size.
#pragma once

#include "codec/coding/range_decoder.h"
#include "codec/decoder.h"
#include "codec/samples/sample20_format.h"

namespace vlr::codec {

class SampleDecoder20 final : public Decoder {
 public:
  SampleDecoder20() = default;
  ~SampleDecoder20() override;
  SampleDecoder20(const SampleDecoder20&) = delete;
  SampleDecoder20& operator=(const SampleDecoder20&) = delete;

  bool Init(BitReader& bits, DecodeHost& host) override;
  int Run(const DecodeRequest& request) override;

 private:
  // One 16-bit channel's subframe: how its block is predicted, and its buffers.
  struct Subframe {
    bool lpc;                 // LPC coefficients (else a fixed order)
    u32 fixedOrder;           // 0..4
    u32 order;                // LPC order 1..32
    u32 shift;                // LPC quantisation shift 0..15
    bool preEmphasis;         // residuals get half the residual before them added
    i32 coefficients[samples20::kMaxLpcOrder];  // 0 beyond the order
    i32 residuals[samples20::kBlockSamples];
    i32 samples[samples20::kBlockSamples];
  };
  // One 8-bit channel: its predictor and its 256 context models.
  struct ByteChannel {
    samples20::BytePredictor predictor;
    NibbleByteModelSet models;
  };

  // Input a stream may consume beyond what ReadPacked delivered before it counts as corrupt.
  static constexpr u64 kOverrunSlackBytes = 32;

  bool Prepare(u32 channels, u32 bits);  // channel records and output buffer
  void CopyVerbatim(u64 count);
  void Decode16(u32 channels, u32 flags, u64 sampleBytes);
  bool ReadSubframe(Subframe& sf, u32 n);
  bool ReadResiduals(i32* r, u32 n, bool adaptive, u32 k);
  bool ReadUnary(u32& q);  // the zero bits before the next one bit
  static void Reconstruct(Subframe& sf, u32 n);
  template <u32 kTaps>
  static void PredictWithTaps(Subframe& sf, u32 from, u32 n);
  void Decode8(u32 channels, u64 sampleBytes);
  void Emit(const u8* data, std::size_t count);  // to the target (within the size) and CRC
  void Flush();

  BitReader* bits_ = nullptr;
  DecodeHost* host_ = nullptr;
  RangeDecoder rc_;                 // the 8-bit path's range decoder

  Subframe* subframes_ = nullptr;   // 16-bit channel records, subframeCount_ of them
  u32 subframeCount_ = 0;
  ByteChannel* byteChannels_ = nullptr;  // 8-bit channel records, byteChannelCount_ of them
  u32 byteChannelCount_ = 0;

  u8* out_ = nullptr;     // output buffer of outBytes_ bytes
  u32 outBytes_ = 0;
  u32 outCapacity_ = 0;   // in samples; 16-bit output is flushed by it
  u32 outCount_ = 0;      // samples buffered
  u32 bytesPerSample_ = 2;
};

// The family table's creator (codec/families.cpp): nullptr when out of memory.
Decoder* CreateSampleDecoder20();

}  // namespace vlr::codec
