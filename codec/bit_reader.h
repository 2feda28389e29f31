// The bit reader every decoder reads its packed stream through.
#pragma once

#include "codec/decode_host.h"
#include "common/types.h"

namespace vlr::codec {

// Packed data is a sequence of little-endian 32-bit words whose bits are taken from bit 31
// down to bit 0. The reader keeps the next 32 bits in a register (`window_`), so Peek is
// one shift and Skip a few additions; the 16 KiB buffer is refilled when the word index
// reaches 4088, after the last eight words have been moved to its start. End of data is not
// signalled: decoders stop by counting output.
class BitReader {
 public:
  static constexpr u32 kBufferBytes = 16384;
  static constexpr u32 kRefillIndex = 4088;
  static constexpr u32 kRefillBytes = kBufferBytes - 32;  // 16352, a multiple of 16

  BitReader() = default;
  ~BitReader();
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  bool Create(DecodeHost* host);  // allocates the buffer; false when out of memory
  void Start();                   // fills the buffer for a new entry

  // Top n bits of the window, 0 <= n <= 32 (0 yields 0).
  u32 Peek(u32 n) const { return static_cast<u32>(static_cast<u64>(window_) >> (32 - n)); }
  void Skip(u32 n) {
    offset_ += n;
    index_ += offset_ >> 5;
    offset_ &= 31;
    if (index_ == kRefillIndex) Refill();
    const u64 pair = (static_cast<u64>(words_[index_]) << 32) | words_[index_ + 1];
    window_ = static_cast<u32>(pair >> (32 - offset_));
  }
  u32 Read(u32 n) {
    const u32 v = Peek(n);
    Skip(n);
    return v;
  }
  u32 ReadByte() { return Read(8); }

  // Input accounting since Start: bits consumed and bytes ReadPacked delivered. A valid
  // stream never consumes more than it delivered; past the end the reader serves stale
  // buffer contents, so decoders compare the two to stop a corrupt stream that would
  // otherwise run on (or spin) through them.
  u64 ConsumedBits() const { return consumedBase_ + index_ * 32 + offset_; }
  u64 DeliveredBytes() const { return delivered_; }
  bool Overrun(u64 slackBytes) const { return ConsumedBits() > 8 * (delivered_ + slackBytes); }

  // Direct access for a decoder that keeps the read position in a register while it
  // decodes a run of symbols: the buffer words and the bit position inside the buffer
  // (word index * 32 + offset). Words up to index 4095 hold stream data; Seek takes the
  // position back and refills exactly as Skip would when it has reached word 4088.
  static constexpr u32 kBufferWords = kBufferBytes / 4;
  const u32* Words() const { return words_; }
  u32 Position() const { return index_ * 32 + offset_; }
  void Seek(u32 position) {
    index_ = position >> 5;
    offset_ = position & 31;
    if (index_ >= kRefillIndex) Refill();
    const u64 pair = (static_cast<u64>(words_[index_]) << 32) | words_[index_ + 1];
    window_ = static_cast<u32>(pair >> (32 - offset_));
  }

 private:
  void Refill();
  void Deliver(i32 got) {
    if (got > 0) delivered_ += static_cast<u64>(got);
  }

  DecodeHost* host_ = nullptr;
  u32* words_ = nullptr;  // 4096 words plus slack for a decrypted partial cipher block
  u32 window_ = 0;        // next 32 bits of the stream, first bit in bit 31
  u32 offset_ = 0;        // bits of words_[index_] already consumed, 0..31
  u32 index_ = 0;         // current word, 0..4087
  u64 consumedBase_ = 0;  // bits of the words moved out by earlier refills (4088 * 32 each)
  u64 delivered_ = 0;     // bytes ReadPacked delivered since Start
};

}  // namespace vlr::codec
