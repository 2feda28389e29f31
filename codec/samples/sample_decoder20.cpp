// Decoder of format version 20, method 5 (see sample_decoder20.h): the entry, its verbatim
// bytes, the subframe headers, the 8-bit path and the output. Built for size; the 16-bit
// blocks' hot loops are in sample_blocks20.cpp.
#include "codec/samples/sample_decoder20.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>

#include "common/byte_order.h"
#include "common/crc32.h"

namespace vlr::codec {

using namespace samples20;

SampleDecoder20::~SampleDecoder20() {
  delete[] subframes_;
  delete[] byteChannels_;
  // out_ comes from malloc, so it needs free; the two record arrays come from new[].
  std::free(out_);
}

// Must succeed once before Run, which uses both pointers unchecked; they are borrowed, so the
// reader and the host must outlive the decoder. The first buffer of 36864 bytes holds 18432
// samples of 16 bits, a full block for four channels.
bool SampleDecoder20::Init(BitReader& bits, DecodeHost& host) {
  bits_ = &bits;
  host_ = &host;
  rc_.Attach(&bits, &host);
  out_ = static_cast<u8*>(std::malloc(kOutputBytes));
  if (out_ == nullptr) return false;
  outBytes_ = kOutputBytes;
  outCapacity_ = kOutputBytes / 2;
  return true;
}

Decoder* CreateSampleDecoder20() { return new (std::nothrow) SampleDecoder20; }

// Nothing of the request applies: the samples carry no filter header, keep no history and
// need no window.
int SampleDecoder20::Run(const DecodeRequest&) {
  DecodeHost& host = *host_;
  bits_->Start();
  u8 header[kHeaderBytes];
  for (u8& b : header) b = static_cast<u8>(bits_->ReadByte());
  // The header goes into the CRC directly, because Emit would also write it and charge it to
  // outputRemaining.
  host.job.crc = Crc32Update(host.job.crc, header, kHeaderBytes);
  // Widened to 64 bits so that the sum of three counts near 2^32 cannot wrap and slip under the
  // size test.
  const u64 leading = Get32(header + kOffLeading);
  const u64 trailing = Get32(header + kOffTrailing);
  const u64 sampleBytes = Get32(header + kOffSamples);
  const u32 channels = header[kOffChannels];
  const u32 bits = header[kOffBits];
  const u32 flags = header[kOffFlags];
  outCount_ = 0;

  // The three counts are the entry's output; more than its size is no valid entry.
  if (leading + trailing + sampleBytes > host.job.outputSize) {
    host_->BadData();
    return 1;
  }
  CopyVerbatim(leading);
  if (host.result == kResultOk && Prepare(channels, bits)) {
    if (bits == 16) {
      Decode16(channels, flags, sampleBytes);
    } else {
      Decode8(channels, sampleBytes);
    }
  }
  CopyVerbatim(trailing);
  // Only a user abort gives 0; for other failures the caller has to look at host.result.
  return host.result == kResultUserAbort ? 0 : 1;
}

bool SampleDecoder20::Prepare(u32 channels, u32 bits) {
  DecodeHost& host = *host_;
  if (bits != 8 && bits != 16) {
    host.result = kResultMethodUnknown;
    return false;
  }
  // Channel 0 is refused by either path with its byte count check.
  if (channels > kMaxChannels) return host_->BadData();
  bytesPerSample_ = bits / 8;
  const u32 wanted = channels * kBlockSamples;
  if (wanted > outCapacity_) {
    const u32 bytes = std::max(kOutputBytes, bytesPerSample_ * wanted);
    u8* grown = static_cast<u8*>(std::malloc(bytes));
    if (grown == nullptr) {
      host.result = kResultNoMemory;
      return false;
    }
    std::free(out_);
    out_ = grown;
    outBytes_ = bytes;
    outCapacity_ = wanted;
  }
  // Records only grow and are reused by later entries. The new array is allocated before the old
  // one is deleted, so running out of memory leaves the old pointer and count valid.
  if (bits == 16 && channels > subframeCount_) {
    Subframe* grown = new (std::nothrow) Subframe[channels];
    if (grown == nullptr) {
      host.result = kResultNoMemory;
      return false;
    }
    delete[] subframes_;
    subframes_ = grown;
    subframeCount_ = channels;
  }
  if (bits == 8 && channels > byteChannelCount_) {
    ByteChannel* grown = new (std::nothrow) ByteChannel[channels];
    bool made = grown != nullptr;
    // Each channel's models are bound to rc_ here; one failed Create discards the whole new array.
    for (u32 c = 0; made && c < channels; ++c)
      made = grown[c].models.Create(&rc_, kByteModelIncrement, kByteModelLimit);
    if (!made) {
      delete[] grown;
      host.result = kResultNoMemory;
      return false;
    }
    delete[] byteChannels_;
    byteChannels_ = grown;
    byteChannelCount_ = channels;
  }
  return true;
}

void SampleDecoder20::Emit(const u8* data, std::size_t count) {
  DecodeHost& host = *host_;
  DecodeJob& job = host.job;
  if (job.outputRemaining <= 0) return;
  // Clips to the entry's size: with 100 bytes remaining, a chunk of 4096 writes and checksums its
  // first 100, and later calls return at once. With skipOutput set, the CRC and the remaining
  // count still advance.
  const std::size_t n = std::min<u64>(count, static_cast<u64>(job.outputRemaining));
  job.outputRemaining -= static_cast<i64>(n);
  if (!host.skipOutput && n > 0 && !host.WriteTarget(data, n)) {
    host.result = kResultWriteFailed;
    return;
  }
  job.crc = Crc32Update(job.crc, data, n);
}

// Stages the bytes at the start of out_, so no decoded samples may be pending there. A run always
// fits, as the buffer never has fewer than 36864 bytes.
void SampleDecoder20::CopyVerbatim(u64 count) {
  while (count > 0) {
    const u32 run = static_cast<u32>(std::min<u64>(count, kVerbatimRun));
    for (u32 i = 0; i < run; ++i) out_[i] = static_cast<u8>(bits_->ReadByte());
    // Tested for every run, so a huge count from a damaged header ends soon after the input does,
    // and the run that overran is not emitted.
    if (bits_->Overrun(kOverrunSlackBytes)) {
      host_->BadData();
      return;
    }
    Emit(out_, run);
    count -= run;
  }
}

void SampleDecoder20::Flush() {
  if (outCount_ == 0) return;
  const u32 bytes = outCount_ * bytesPerSample_;
  outCount_ = 0;
  Emit(out_, bytes);
  DecodeJob& job = host_->job;
  job.bytesDone += bytes;
  job.lastStep = bytes;
  ReportProgress(*host_);
}

// Reads the fields in stream order, then the residuals. False means invalid data; Decode16 reports
// it.
bool SampleDecoder20::ReadSubframe(Subframe& sf, u32 n) {
  BitReader& in = *bits_;
  sf.lpc = in.Read(1) != 0;
  if (!sf.lpc) {
    sf.fixedOrder = in.Read(kFixedOrderBits);
    if (sf.fixedOrder >= kFixedOrders) return false;
  } else {
    sf.order = in.Read(kLpcOrderBits) + 1;
    const u32 width = in.Read(kLpcWidthBits);
    if (width == 0 || width > kMaxCoefficientWidth) return false;
    for (u32 i = 0; i < sf.order; ++i) {
      const u32 negative = in.Read(1);
      const i32 magnitude = static_cast<i32>(in.Read(width - 1));
      // Sign and magnitude, not two's complement: at width 5, a 1 followed by 0110 is -6. Width 32
      // leaves 31 magnitude bits, so the negation cannot overflow.
      sf.coefficients[i] = negative ? -magnitude : magnitude;
    }
    // Reconstruct rounds the order up to 8, 16 or 32 taps. Order 10 runs 16, so entries 10 to 15
    // must not keep values from an earlier block.
    for (u32 i = sf.order; i < kMaxLpcOrder; ++i) sf.coefficients[i] = 0;
    sf.shift = in.Read(kLpcShiftBits);
    sf.preEmphasis = in.Read(1) != 0;
  }
  const bool adaptive = in.Read(1) != 0;
  const u32 k = adaptive ? 0 : in.Read(kRiceBits);
  return ReadResiduals(sf.residuals, n, adaptive, k);
}

// ---- 8-bit samples ----

void SampleDecoder20::Decode8(u32 channels, u64 sampleBytes) {
  DecodeHost& host = *host_;
  for (u32 c = 0; c < channels; ++c) {
    byteChannels_[c].predictor.Reset();
    byteChannels_[c].models.Reset();
  }
  rc_.Start();
  const bool stereo = channels == 2;
  // The zero test comes first to keep the modulo from dividing by zero.
  if (!stereo && (channels == 0 || sampleBytes % channels != 0)) {
    host_->BadData();
    return;
  }
  u32 context[kMaxChannels] = {};  // the previous symbol of each channel
  // Stereo decodes whole pairs only: a count of 7 yields 6 samples.
  u64 left = stereo ? sampleBytes & ~u64{1} : sampleBytes;
  u32 c = 0;
  while (left > 0 && host.result == kResultOk) {
    ByteChannel& ch = byteChannels_[c];
    // Stereo pairs: channel 0 by the last channel 1 symbol, channel 1 by the channel 0
    // symbol just decoded. Otherwise each channel by its own previous symbol.
    const u32 ctx = stereo ? context[c ^ 1] : context[c];
    const u32 s = ch.models.DecodeByte(ctx);
    if (host.result != kResultOk) break;
    context[c] = s;
    out_[outCount_++] = ch.predictor.Decode(static_cast<u8>(s));
    // One sample is one byte here, so the limit is outBytes_ and not outCapacity_.
    if (outCount_ == outBytes_) {
      if (bits_->Overrun(kOverrunSlackBytes)) {
        host_->BadData();
        break;
      }
      Flush();
    }
    if (++c == channels) c = 0;
    --left;
  }
  // The breaks above also end here, so samples decoded before an error are still emitted, and out_
  // is free again for the trailing bytes.
  Flush();
}

}  // namespace vlr::codec
