// RGB predictor filter (see rgb_filter.h).
//
// Apply works in spans that end at the next selection of the rule: inside a span the rule
// is fixed, so the bytes are decoded with that one rule (a loop per rule), and the five
// rules' costs are added afterwards in a loop without any chain from byte to byte. Only the
// first row and the three bytes after it, where the neighbours above are missing, go byte
// by byte through the general prediction.
#include "codec/filters/rgb_filter.h"

#include <algorithm>

namespace vlr::codec {

namespace {

inline u32 Cost(u8 b) { return b < 128 ? b : 256u - b; }

inline u8 Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return static_cast<u8>(a);
  if (pb <= pc) return static_cast<u8>(b);
  return static_cast<u8>(c);
}

// The five predictions for byte i of a run: without a row above, rule 1 takes the left
// neighbour, and rules 3 and 4 do so until the byte above has an upper-left neighbour.
inline void Predictions(const u8* d, u64 i, u64 stride, u8 pred[5]) {
  const u8 left = d[i - 3];
  const bool above = stride != 0 && i >= stride;
  const u64 u = above ? i - stride : 0;
  pred[0] = 0;
  pred[1] = above ? d[u] : left;
  pred[2] = left;
  if (above && u >= 3) {
    pred[3] = static_cast<u8>((d[u] + left) >> 1);
    pred[4] = Paeth(left, d[u], d[u - 3]);
  } else {
    pred[3] = left;
    pred[4] = left;
  }
}

// Decodes bytes [i, end) that all have a row above with an upper-left neighbour.
template <u32 kRule>
void DecodeFull(const u8* s, u8* d, u64 i, u64 end, u64 stride) {
  for (; i < end; ++i) {
    u8 p;
    if constexpr (kRule == 0) {
      p = 0;
    } else if constexpr (kRule == 1) {
      p = d[i - stride];
    } else if constexpr (kRule == 2) {
      p = d[i - 3];
    } else if constexpr (kRule == 3) {
      p = static_cast<u8>((d[i - stride] + d[i - 3]) >> 1);
    } else {
      p = Paeth(d[i - 3], d[i - stride], d[i - stride - 3]);
    }
    d[i] = static_cast<u8>(s[i] + p);
  }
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

void RgbFilter::Select() {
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

void RgbFilter::Apply(const u8* source, u8* destination, u32 n) {
  const u32 head = std::min<u32>(3, n);
  for (u32 i = 0; i < head; ++i) destination[i] = source[i];
  u8* const d = destination;
  const u64 stride = stride_;
  // From this byte on every byte has a row above with an upper-left neighbour.
  const u64 full = stride != 0 ? stride + 3 : ~u64{0};
  u64 i = 3;
  while (i < n) {
    // The span ends with the byte at which the counter reaches the period.
    const i64 before = std::max<i64>(0, static_cast<i64>(period_) - counter_);
    const u64 stop = std::min<u64>(n, i + static_cast<u64>(before) + 1);
    const bool selects = stop - i == static_cast<u64>(before) + 1;
    u64 j = i;
    for (; j < stop && j < full; ++j) {
      u8 pred[5];
      Predictions(d, j, stride, pred);
      const u8 v = static_cast<u8>(source[j] + pred[rule_]);
      d[j] = v;
      for (u32 r = 0; r < 5; ++r) sums_[r] += Cost(static_cast<u8>(v - pred[r]));
    }
    if (j < stop) {
      switch (rule_) {
        case 0: DecodeFull<0>(source, d, j, stop, stride); break;
        case 1: DecodeFull<1>(source, d, j, stop, stride); break;
        case 2: DecodeFull<2>(source, d, j, stop, stride); break;
        case 3: DecodeFull<3>(source, d, j, stop, stride); break;
        default: DecodeFull<4>(source, d, j, stop, stride); break;
      }
      u32 s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
      for (; j < stop; ++j) {
        const u8 v = d[j], left = d[j - 3], up = d[j - stride], corner = d[j - stride - 3];
        s0 += Cost(v);
        s1 += Cost(static_cast<u8>(v - up));
        s2 += Cost(static_cast<u8>(v - left));
        s3 += Cost(static_cast<u8>(v - ((up + left) >> 1)));
        s4 += Cost(static_cast<u8>(v - Paeth(left, up, corner)));
      }
      sums_[0] += s0;
      sums_[1] += s1;
      sums_[2] += s2;
      sums_[3] += s3;
      sums_[4] += s4;
    }
    if (selects) {
      Select();
      counter_ = 1;
    } else {
      counter_ = static_cast<i32>(static_cast<u32>(counter_) + static_cast<u32>(stop - i));
    }
    i = stop;
  }
}

}  // namespace vlr::codec
