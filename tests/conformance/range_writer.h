// The test-only range coder, the writing twin of the carry-less decoder, and an adaptive
// frequency model over n symbols, written from the coder's rules: divide the range by the
// total, place the symbol's interval, shift out settled top bytes, and when the range falls
// below 2^16 without one, cut it at the next 2^16 boundary. Flush sends the four bytes of
// low. Used by the independent LZ and sample writers.
#pragma once

#include <vector>

#include "conformance/lz_writer.h"

namespace vlr::conf::lz {

class RangeEncoder {
 public:
  explicit RangeEncoder(BitWriter& bw) : bw_(bw) {}
  void Encode(u32 cum, u32 freq, u32 total) {
    range_ /= total;
    low_ += cum * range_;
    range_ *= freq;
    for (;;) {
      if ((low_ ^ (low_ + range_)) < (1u << 24)) {
      } else if (range_ < (1u << 16)) {
        range_ = (0u - low_) & 0xFFFF;
      } else {
        break;
      }
      bw_.Put(low_ >> 24, 8);
      low_ <<= 8;
      range_ <<= 8;
    }
  }
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      bw_.Put(low_ >> 24, 8);
      low_ <<= 8;
    }
  }

 private:
  BitWriter& bw_;
  u32 low_ = 0, range_ = 0xFFFFFFFFu;
};

// Adaptive frequencies over n symbols: each starts at the increment, a coded symbol's grows
// by it, and when the total passes the limit every frequency f becomes f - f/2.
class FreqWriter {
 public:
  FreqWriter(u32 n, u32 increment, u32 limit) : freq_(n, increment), increment_(increment), limit_(limit) {
    total_ = n * increment;
  }
  void Encode(RangeEncoder& re, u32 s) {
    u32 cum = 0;
    for (u32 i = 0; i < s; ++i) cum += freq_[i];
    re.Encode(cum, freq_[s], total_);
    freq_[s] += increment_;
    total_ += increment_;
    if (total_ > limit_) {
      total_ = 0;
      for (auto& f : freq_) {
        f -= f >> 1;
        total_ += f;
      }
    }
  }

 private:
  std::vector<u32> freq_;
  u32 increment_, limit_, total_;
};

}  // namespace vlr::conf::lz
