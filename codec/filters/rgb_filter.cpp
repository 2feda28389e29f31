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
      p = RgbPaeth(d[i - 3], d[i - stride], d[i - stride - 3]);
    }
    d[i] = static_cast<u8>(s[i] + p);
  }
}

}  // namespace

void RgbRuleChoice::Init(u32 periodStep, u32 periodMax, u32 adaptiveFlag) {
  for (u32& s : sums) s = 0;
  rule = 0;
  step = static_cast<i32>(periodStep);
  maximum = static_cast<i32>(periodMax);
  adaptive = static_cast<i32>(adaptiveFlag);
  period = step;
  counter = 0;
}

void RgbRuleChoice::Select() {
  u32 best = 0;
  for (u32 r = 1; r < 5; ++r)
    if (sums[r] < sums[best]) best = r;
  if (best == rule && adaptive == 1)
    period = static_cast<i32>(std::min<i64>(static_cast<i64>(period) + step, maximum));
  else
    period = step;
  rule = best;
  for (u32& s : sums) s = 0;
  counter = 0;
}

void RgbFilter::Init(u32 width, u32 step, u32 maximum, u32 adaptive) {
  choice_.Init(step, maximum, adaptive);
  stride_ = 3 * static_cast<u64>(width);
}

void RgbFilter::Apply(const u8* source, u8* destination, u32 n) {
  const u32 head = std::min<u32>(3, n);
  for (u32 i = 0; i < head; ++i) destination[i] = source[i];
  u8* const d = destination;
  const u64 stride = stride_;
  RgbRuleChoice& c = choice_;
  // From this byte on every byte has a row above with an upper-left neighbour.
  const u64 full = stride != 0 ? stride + 3 : ~u64{0};
  u64 i = 3;
  while (i < n) {
    // The span ends with the byte at which the counter reaches the period.
    const i64 before = std::max<i64>(0, static_cast<i64>(c.period) - c.counter);
    const u64 stop = std::min<u64>(n, i + static_cast<u64>(before) + 1);
    const bool selects = stop - i == static_cast<u64>(before) + 1;
    u64 j = i;
    for (; j < stop && j < full; ++j) {
      u8 pred[5];
      RgbPredictions([d](u64 k) { return d[k]; }, j, stride, pred);
      const u8 v = static_cast<u8>(source[j] + pred[c.rule]);
      d[j] = v;
      for (u32 r = 0; r < 5; ++r) c.sums[r] += RgbCost(static_cast<u8>(v - pred[r]));
    }
    if (j < stop) {
      switch (c.rule) {
        case 0: DecodeFull<0>(source, d, j, stop, stride); break;
        case 1: DecodeFull<1>(source, d, j, stop, stride); break;
        case 2: DecodeFull<2>(source, d, j, stop, stride); break;
        case 3: DecodeFull<3>(source, d, j, stop, stride); break;
        default: DecodeFull<4>(source, d, j, stop, stride); break;
      }
      u32 s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
      for (; j < stop; ++j) {
        const u8 v = d[j], left = d[j - 3], up = d[j - stride], corner = d[j - stride - 3];
        s0 += RgbCost(v);
        s1 += RgbCost(static_cast<u8>(v - up));
        s2 += RgbCost(static_cast<u8>(v - left));
        s3 += RgbCost(static_cast<u8>(v - ((up + left) >> 1)));
        s4 += RgbCost(static_cast<u8>(v - RgbPaeth(left, up, corner)));
      }
      c.sums[0] += s0;
      c.sums[1] += s1;
      c.sums[2] += s2;
      c.sums[3] += s3;
      c.sums[4] += s4;
    }
    if (selects) {
      c.Select();
      c.counter = 1;
    } else {
      c.counter = static_cast<i32>(static_cast<u32>(c.counter) + static_cast<u32>(stop - i));
    }
    i = stop;
  }
}

}  // namespace vlr::codec
