// Adaptive models of the range-coded blocks, writing side.
#include "pack/coding/range_encoder.h"

namespace vlr::pack {

FreqModelEncoder::FreqModelEncoder(u32 n, u32 increment, u32 limit)
    : n_(n), increment_(increment), limit_(limit), freq_(n), tree_(n + 1) {
  Reset();
}

void FreqModelEncoder::Reset(u32 initialFrequency) {
  for (u32& f : freq_) f = initialFrequency;
  // The total must equal the sum of the frequencies, as Encode passes it on as the divisor of the
  // range.
  total_ = n_ * initialFrequency;
  Rebuild();
}

void FreqModelEncoder::Rebuild() {
  for (u32 i = 1; i <= n_; ++i) tree_[i] = freq_[i - 1];
  for (u32 i = 1; i <= n_; ++i) {
    // Adding the lowest set bit gives the parent node, for example 6 + 2 = 8. Each node is
    // complete when its turn comes, so one pass builds the tree.
    const u32 parent = i + (i & (0u - i));
    if (parent <= n_) tree_[parent] += tree_[i];
  }
}

u32 FreqModelEncoder::Prefix(u32 symbol) const {
  u32 sum = 0;
  for (u32 i = symbol; i > 0; i -= i & (0u - i)) sum += tree_[i];
  return sum;
}

void FreqModelEncoder::Add(u32 symbol, u32 delta) {
  for (u32 i = symbol + 1; i <= n_; i += i & (0u - i)) tree_[i] += delta;
}

void FreqModelEncoder::Encode(RangeEncoder& rc, u32 symbol) {
  // Codes with the frequencies from before the update, since the decoder can adapt only once it
  // knows the symbol.
  rc.Encode(Prefix(symbol), freq_[symbol], total_);
  freq_[symbol] += increment_;
  total_ += increment_;
  if (total_ > limit_) {
    total_ = 0;
    for (u32& f : freq_) {
      // Rounding up keeps a frequency of 1 at 1, so no symbol loses its interval; 5 becomes 3.
      f -= f >> 1;
      total_ += f;
    }
    Rebuild();
  } else {
    Add(symbol, increment_);
  }
}

void BitModelEncoder::Encode(RangeEncoder& rc, u32 bit) {
  if (bit == 0) {
    rc.Encode(0, f0_, total_);
    f0_ += increment_;
  } else {
    rc.Encode(f0_, f1_, total_);
    f1_ += increment_;
  }
  total_ += increment_;
  if (total_ > limit_) {
    f0_ -= f0_ >> 1;
    f1_ -= f1_ >> 1;
    total_ = f0_ + f1_;
  }
}

NibbleByteModelEncoder::NibbleByteModelEncoder(u32 increment, u32 limit)
    : high_(16, increment, limit), low_(16, FreqModelEncoder(16, increment, limit)) {}

void NibbleByteModelEncoder::Reset() {
  high_.Reset();
  for (auto& m : low_) m.Reset();
}

void NibbleByteModelEncoder::Encode(RangeEncoder& rc, u32 byte) {
  // The high nibble goes first because it selects the low model: 0xA7 codes 10, then 7 with
  // low_[10].
  high_.Encode(rc, byte >> 4);
  low_[byte >> 4].Encode(rc, byte & 15);
}

}  // namespace vlr::pack
