// Writes the packed bit order the decoders read: a sequence of little-endian 32-bit words
// whose bits are filled from bit 31 down to bit 0, then the next word. The first bit put is
// therefore the top bit of the stream's fourth byte. Bits gather in a 64-bit register and
// leave as whole words; Finish pads the last word with zero bits, so a packed stream is
// always a whole number of words and every bit the decoder may look at past the last
// symbol is defined (zero).
#pragma once

#include <vector>

#include "common/types.h"

namespace vlr::pack {

class BitWriter {
 public:
  explicit BitWriter(std::vector<u8>& out) : out_(out) {}

  // Appends the low n bits of value (0 <= n <= 32), most significant first.
  void Put(u32 value, u32 n) {
    if (n == 0) return;
    const u64 v = static_cast<u64>(value) & ((u64{1} << n) - 1);
    acc_ |= v << (64 - used_ - n);
    used_ += n;
    if (used_ >= 32) {
      PutWord(static_cast<u32>(acc_ >> 32));
      acc_ <<= 32;
      used_ -= 32;
    }
  }
  void PutByte(u32 byte) { Put(byte, 8); }

  // Bits put since construction.
  u64 BitCount() const { return words_ * 32 + used_; }

  // Pads with zero bits to the end of the current word and writes it out.
  void Finish() {
    if (used_ > 0) {
      PutWord(static_cast<u32>(acc_ >> 32));
      acc_ = 0;
      used_ = 0;
    }
  }

 private:
  void PutWord(u32 w) {
    const u8 b[4] = {static_cast<u8>(w), static_cast<u8>(w >> 8), static_cast<u8>(w >> 16),
                     static_cast<u8>(w >> 24)};
    out_.insert(out_.end(), b, b + 4);
    ++words_;
  }

  std::vector<u8>& out_;
  u64 acc_ = 0;    // pending bits, the oldest in bit 63
  u32 used_ = 0;   // pending bits in acc_, 0..31 between calls
  u64 words_ = 0;  // whole words written
};

}  // namespace vlr::pack
