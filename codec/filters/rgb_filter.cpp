// RGB predictor filter (see rgb_filter.h).
#include "codec/filters/rgb_filter.h"

#include <algorithm>

namespace vlr::codec {

namespace {

u32 Cost(u8 b) { return b < 128 ? b : 256u - b; }

u8 Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return static_cast<u8>(a);
  if (pb <= pc) return static_cast<u8>(b);
  return static_cast<u8>(c);
}

}  // namespace

void RgbFilter::Init(u32 width, u32 step, u32 maximum, u32 adaptive) {
  for (u32& s : sums_) s = 0;
  rule_ = 0;
  stride_ = 3 * static_cast<u64>(width);
  step_ = static_cast<i32>(step);
  maximum_ = static_cast<i32>(maximum);
  adaptive_ = static_cast<i32>(adaptive);
  period_ = step_;
  counter_ = 0;
}

void RgbFilter::Apply(const u8* source, u8* destination, u32 n) {
  const u32 head = std::min<u32>(3, n);
  for (u32 i = 0; i < head; ++i) destination[i] = source[i];
  const u8* d = destination;
  for (u32 i = 3; i < n; ++i) {
    const u8 left = d[i - 3];
    u8 pred[5];
    pred[0] = 0;
    pred[2] = left;
    // A row above exists from the second row of the run on.
    const bool above = stride_ != 0 && i >= stride_;
    const u64 u = above ? i - stride_ : 0;
    pred[1] = above ? d[u] : left;
    if (above && u >= 3) {
      pred[3] = static_cast<u8>((d[u] + left) >> 1);
      pred[4] = Paeth(left, d[u], d[u - 3]);
    } else {
      pred[3] = left;
      pred[4] = left;
    }
    const u8 v = static_cast<u8>(source[i] + pred[rule_]);
    destination[i] = v;
    for (u32 r = 0; r < 5; ++r) sums_[r] += Cost(static_cast<u8>(v - pred[r]));
    if (counter_ >= period_) {
      u32 best = 0;
      for (u32 r = 1; r < 5; ++r)
        if (sums_[r] < sums_[best]) best = r;
      if (best == rule_ && adaptive_ == 1)
        period_ = static_cast<i32>(std::min<i64>(static_cast<i64>(period_) + step_, maximum_));
      else
        period_ = step_;
      rule_ = best;
      for (u32& s : sums_) s = 0;
      counter_ = 0;
    }
    counter_ = static_cast<i32>(static_cast<u32>(counter_) + 1);
  }
}

}  // namespace vlr::codec
