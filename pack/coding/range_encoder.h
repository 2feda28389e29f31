// The carry-less range encoder and the adaptive models that code the decisions of the
// range-coded blocks. Every operation mirrors the decoder's step for step: the same
// division of the range by the model total, the same interval update and the same
// normalisation (shift while the top byte of the interval is settled; when the range falls
// below 2^16 without a settled top byte, clamp it to the next 2^16 boundary and shift).
// Because encoder and decoder then hold identical low/range values, the bytes shifted out
// of low are exactly the code the decoder reads. Finish shifts out the four bytes of low,
// which the decoder has already taken into its code register when the last symbol ends.
//
// Bytes go out through the BitWriter as 8-bit groups, as the decoder takes them with
// Read(8); no byte alignment of the bit stream is involved.
#pragma once

#include <vector>

#include "codec/coding/range_decoder.h"
#include "common/types.h"
#include "pack/coding/bit_writer.h"

namespace vlr::pack {

class RangeEncoder {
 public:
  explicit RangeEncoder(BitWriter& out) : out_(out) {}

  // Codes the interval [cumLow, cumLow + freq) of total.
  void Encode(u32 cumLow, u32 freq, u32 total) {
    range_ /= total;
    low_ += cumLow * range_;
    range_ *= freq;
    Normalize();
  }
  // n equally likely bits, the first most significant (the decoder's DirectBits).
  void DirectBits(u32 value, u32 n) {
    while (n-- > 0) {
      range_ >>= 1;
      low_ += ((value >> n) & 1) * range_;
      Normalize();
    }
  }
  void Finish() {
    for (int i = 0; i < 4; ++i) Shift();
  }

 private:
  void Shift() {
    out_.PutByte(low_ >> 24);
    low_ <<= 8;
    range_ <<= 8;
  }
  void Normalize() {
    codec::NormalizeRange(low_, range_, [this](u32 low) { out_.PutByte(low >> 24); });
  }

  BitWriter& out_;
  u32 low_ = 0;              // lower end of the interval
  u32 range_ = 0xFFFFFFFFu;  // width of the interval
};

// Adaptive frequency model over n symbols: every frequency starts at the increment, a coded
// symbol's frequency grows by it, and when the total passes the limit every frequency f
// becomes f - f/2 (rounded up). Prefix sums come from a Fenwick tree.
class FreqModelEncoder {
 public:
  FreqModelEncoder(u32 n, u32 increment, u32 limit);
  void Reset() { Reset(increment_); }
  void Reset(u32 initialFrequency);  // every frequency = initialFrequency (>= 1)
  void Encode(RangeEncoder& rc, u32 symbol);
  u32 Total() const { return total_; }
  u32 Frequency(u32 symbol) const { return freq_[symbol]; }

 private:
  u32 Prefix(u32 symbol) const;  // sum of the frequencies below symbol
  void Add(u32 symbol, u32 delta);
  void Rebuild();

  u32 n_, increment_, limit_;
  u32 total_ = 0;
  std::vector<u32> freq_;
  std::vector<u32> tree_;  // Fenwick tree, 1-based over symbols 0..n-1
};

// Adaptive two-symbol model with the same rules.
class BitModelEncoder {
 public:
  BitModelEncoder(u32 increment, u32 limit) : increment_(increment), limit_(limit) { Reset(); }
  void Reset() {
    f0_ = f1_ = increment_;
    total_ = 2 * increment_;
  }
  void Encode(RangeEncoder& rc, u32 bit);
  u32 Frequency(u32 bit) const { return bit != 0 ? f1_ : f0_; }
  u32 Total() const { return total_; }

 private:
  u32 increment_, limit_;
  u32 f0_ = 0, f1_ = 0, total_ = 0;
};

// A byte as two nibbles: one model for the high nibble, sixteen for the low nibble (one per
// high-nibble value).
class NibbleByteModelEncoder {
 public:
  NibbleByteModelEncoder(u32 increment, u32 limit);
  void Reset();
  void Encode(RangeEncoder& rc, u32 byte);
  const FreqModelEncoder& High() const { return high_; }
  const FreqModelEncoder& Low(u32 high) const { return low_[high]; }

 private:
  FreqModelEncoder high_;
  std::vector<FreqModelEncoder> low_;
};

}  // namespace vlr::pack
