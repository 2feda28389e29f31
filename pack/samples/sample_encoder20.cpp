// Encoder of format version 20, method 5 (see sample_encoder20.h).
#include "pack/samples/sample_encoder20.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

#include "codec/filters/filter_flags.h"
#include "common/byte_order.h"
#include "common/crc32.h"
#include "pack/coding/range_encoder.h"
#include "pack/filters/filter_choice.h"

namespace vlr::pack {

using namespace codec::samples20;

namespace {


u32 Abs(i32 v) { return v < 0 ? 0u - static_cast<u32>(v) : static_cast<u32>(v); }

// ---- Rice coding of a residual run ----

struct RiceChoice {
  bool adaptive = false;
  u32 k = 0;
  u64 bits = ~u64{0};  // residual bits, the mode bit and the parameter included
};

u64 FixedRiceBits(const u32* m, u32 n, u32 k) {
  u64 bits = u64{n} * (2 + k) + 1 + kRiceBits;
  for (u32 i = 0; i < n; ++i) bits += m[i] >> k;
  return bits;
}

u64 AdaptiveRiceBits(const u32* m, u32 n) {
  AdaptiveRice rice;
  u64 bits = 1;
  for (u32 i = 0; i < n; ++i) {
    const u32 k = rice.K();
    bits += 2 + k + (m[i] >> k);
    rice.Update(m[i]);
  }
  return bits;
}

// The cheaper of the adaptive parameter and the best fixed one. The cost of a fixed
// parameter falls and then rises with k, so the search walks from the mean's size.
RiceChoice CheapestRice(const i32* r, u32 n, u32* m) {
  u64 sum = 0;
  for (u32 i = 0; i < n; ++i) sum += m[i] = Abs(r[i]);
  RiceChoice best;
  const u64 mean = n > 0 ? sum / n : 0;
  u32 k = mean > 0 ? static_cast<u32>(std::bit_width(mean)) - 1 : 0;
  k = std::min<u32>(k, 15);
  best.k = k;
  best.bits = FixedRiceBits(m, n, k);
  for (int dir : {-1, 1}) {
    for (u32 j = k + dir; j <= 15; j += dir) {  // j wraps above 15 when it passes 0
      const u64 bits = FixedRiceBits(m, n, j);
      if (bits >= best.bits) break;
      best.bits = bits;
      best.k = j;
    }
  }
  const u64 adaptive = AdaptiveRiceBits(m, n);
  if (adaptive < best.bits) {
    best.adaptive = true;
    best.bits = adaptive;
  }
  return best;
}

void PutResidual(BitWriter& w, i32 v, u32 k) {
  const u32 m = Abs(v);
  u32 q = m >> k;
  const u32 sign = v < 0 ? 1 : 0;
  const u32 low = k > 0 ? m & ((1u << k) - 1) : 0;
  if (q + k + 2 <= 32) {
    w.Put(sign << (q + k + 1) | 1u << k | low, q + k + 2);
    return;
  }
  w.Put(sign, 1);
  for (; q >= 32; q -= 32) w.Put(0, 32);
  w.Put(1, q + 1);
  w.Put(low, k);
}

void PutResiduals(BitWriter& w, const i32* r, u32 n, const RiceChoice& rice) {
  w.Put(rice.adaptive ? 1 : 0, 1);
  if (!rice.adaptive) {
    w.Put(rice.k, kRiceBits);
    for (u32 i = 0; i < n; ++i) PutResidual(w, r[i], rice.k);
    return;
  }
  AdaptiveRice state;
  for (u32 i = 0; i < n; ++i) {
    PutResidual(w, r[i], state.K());
    state.Update(Abs(r[i]));
  }
}

// ---- Subframes ----

struct Subframe {
  bool lpc = false;
  u32 fixedOrder = 0;
  u32 order = 0, width = 0, shift = 0;
  bool preEmphasis = false;
  i32 coefficients[kMaxLpcOrder] = {};
  RiceChoice rice;
  u64 bits = ~u64{0};  // header and residuals
  std::vector<i32> residuals;
};

// e[i] = u[i] minus its LPC prediction for i in [p, n): the order's own loop until a whole
// row of kTaps lies inside the block, then kTaps taps (0 beyond the order) whose count the
// compiler knows. The sums wrap at 32 bits like the decoder's.
template <u32 kTaps>
void PredictionResiduals(const i32* c, u32 p, const i32* u, u32 n, u32 shift, i32* e) {
  u32 reversed[kTaps] = {};
  for (u32 j = 0; j < p; ++j) reversed[kTaps - 1 - j] = static_cast<u32>(c[j]);
  const u32 from = std::min(std::max(p, kTaps), n);
  for (u32 i = p; i < from; ++i) e[i] = WrapSub(u[i], LpcPrediction(c, p, u + i, shift));
  for (u32 i = from; i < n; ++i) {
    const i32* h = u + i - kTaps;
    u32 sum = 0;
    for (u32 j = 0; j < kTaps; ++j) sum += reversed[j] * static_cast<u32>(h[j]);
    e[i] = WrapSub(u[i], static_cast<i32>(sum) >> shift);
  }
}

// Everything one channel of one block needs while its subframe is chosen.
class SubframeSearch {
 public:
  SubframeSearch() : r_(kBlockSamples), m_(kBlockSamples), u_(kBlockSamples), e_(kBlockSamples) {}

  // The cheapest subframe for the n samples x into best.
  void Choose(const i32* x, u32 n, Subframe& best) {
    best.bits = ~u64{0};
    best.residuals.resize(n);
    for (u32 order = 0; order < kFixedOrders; ++order) TryFixed(x, n, order, best);
    TryLpc(x, n, best);
  }

 private:
  void Keep(const Subframe& header, u64 headerBits, const i32* r, u32 n, Subframe& best) {
    const RiceChoice rice = CheapestRice(r, n, m_.data());
    const u64 bits = headerBits + rice.bits;
    if (bits >= best.bits) return;
    std::vector<i32> keep = std::move(best.residuals);
    best = header;
    best.residuals = std::move(keep);
    best.residuals.assign(r, r + n);
    best.rice = rice;
    best.bits = bits;
  }

  void TryFixed(const i32* x, u32 n, u32 order, Subframe& best) {
    i32* r = r_.data();
    if (order == kFixedDifferencing) {
      Differencing diff;
      for (u32 i = 0; i < n; ++i) {
        r[i] = diff.Residual(diff.Level(), x[i]);
        diff.Update(i, x[i]);
      }
    } else {
      i32 x1 = 0, x2 = 0, x3 = 0;
      for (u32 i = 0; i < n; ++i) {
        r[i] = WrapSub(x[i], FixedPrediction(order, x1, x2, x3));
        x3 = x2;
        x2 = x1;
        x1 = x[i];
      }
    }
    Subframe header;
    header.fixedOrder = order;
    Keep(header, 1 + kFixedOrderBits, r, n, best);
  }

  void TryLpc(const i32* x, u32 n, Subframe& best) {
    if (n < 8) return;
    // The LPC model predicts u, the signal before the decoder's 3/4 step.
    i32* u = u_.data();
    i32 prev = 0;
    i64 peak = 0;
    for (u32 i = 0; i < n; ++i) {
      u[i] = WrapSub(x[i], LpcOutput(0, prev));
      prev = u[i];
      peak = std::max<i64>(peak, Abs(u[i]));
    }
    if (peak == 0) return;
    const u32 maxOrder = std::min<u32>(kMaxLpcOrder, n / 4);
    double lpc[kMaxLpcOrder + 1][kMaxLpcOrder + 1] = {};
    double error[kMaxLpcOrder + 1] = {};
    if (!Levinson(u, n, maxOrder, lpc, error)) return;

    // The order whose prediction error promises the fewest bits, its neighbours and a
    // spread of others.
    u32 guess = 1;
    double guessBits = 0;
    for (u32 p = 1; p <= maxOrder; ++p) {
      const double bits = 0.5 * n * std::log2(std::max(error[p], 1e-9)) + p * 16.0;
      if (p == 1 || bits < guessBits) guess = p, guessBits = bits;
    }
    u32 orders[12];
    u32 count = 0;
    for (u32 p : {guess, guess - 1, guess + 1, guess - 2, guess + 2, 8u, 32u}) {
      if (p < 1 || p > maxOrder) continue;
      if (std::find(orders, orders + count, p) == orders + count) orders[count++] = p;
    }
    for (u32 j = 0; j < count; ++j) {
      const u32 p = orders[j];
      // The largest shift whose sums stay inside 32 bits for this block, and a coarser one.
      double weight = 0;
      for (u32 i = 1; i <= p; ++i) weight += std::fabs(lpc[p][i]);
      const double room = std::ldexp(1.0, 30) / ((weight + 1.0 / 1024) * static_cast<double>(peak));
      int shift = room >= 1 ? std::min(15, static_cast<int>(std::floor(std::log2(room)))) : -1;
      for (int s : {shift, shift - 3}) {
        if (s < 0) continue;
        TryQuantised(x, u, n, lpc[p], p, static_cast<u32>(s), best);
      }
    }
  }

  void TryQuantised(const i32* x, const i32* u, u32 n, const double* a, u32 p, u32 shift,
                    Subframe& best) {
    (void)x;
    Subframe header;
    header.lpc = true;
    header.order = p;
    header.shift = shift;
    double carry = 0;
    u32 widest = 0;
    for (u32 i = 0; i < p; ++i) {
      const double v = a[i + 1] * std::ldexp(1.0, static_cast<int>(shift)) + carry;
      double c = std::nearbyint(v);
      c = std::clamp(c, -2147483647.0, 2147483647.0);
      carry = v - c;
      header.coefficients[i] = static_cast<i32>(c);
      widest = std::max(widest, Abs(header.coefficients[i]));
    }
    header.width = static_cast<u32>(std::bit_width(widest)) + 1;
    if (header.width > kMaxCoefficientWidth) return;
    // Residuals of the prediction (the first p samples are sent as they are).
    i32* e = e_.data();
    const u32 head = std::min(p, n);
    for (u32 i = 0; i < head; ++i) e[i] = u[i];
    if (p <= 8) PredictionResiduals<8>(header.coefficients, p, u, n, shift, e);
    else if (p <= 16) PredictionResiduals<16>(header.coefficients, p, u, n, shift, e);
    else PredictionResiduals<32>(header.coefficients, p, u, n, shift, e);
    const u64 headerBits = 1 + kLpcOrderBits + kLpcWidthBits + u64{p} * header.width +
                           kLpcShiftBits + 1;
    Keep(header, headerBits, e, n, best);
    // With pre-emphasis the decoder adds half the residual before: send r with
    // r[i] + (r[i-1] >> 1) = e[i].
    i32* r = r_.data();
    i32 before = 0;
    for (u32 i = 0; i < n; ++i) {
      r[i] = WrapSub(e[i], before >> 1);
      before = r[i];
    }
    header.preEmphasis = true;
    Keep(header, headerBits, r, n, best);
  }

  // Autocorrelation of the windowed block and the Levinson recursion: lpc[p][1..p] are the
  // coefficients of order p, error[p] its prediction error. False for a silent window.
  static bool Levinson(const i32* u, u32 n, u32 maxOrder, double lpc[][kMaxLpcOrder + 1],
                       double* error) {
    std::vector<double> w(n);
    // A Welch window: samples near the block ends, which the first prediction steps and the
    // next block see without their history, count less.
    const double half = (n - 1) / 2.0;
    for (u32 i = 0; i < n; ++i) {
      const double t = (i - half) / (half + 1);
      w[i] = u[i] * (1 - t * t);
    }
    double r[kMaxLpcOrder + 1] = {};
    for (u32 lag = 0; lag <= maxOrder; ++lag) {
      double s = 0;
      for (u32 i = lag; i < n; ++i) s += w[i] * w[i - lag];
      r[lag] = s;
    }
    if (r[0] <= 0) return false;
    r[0] *= 1.0 + 1e-9;  // keeps the recursion stable on pure tones
    double a[kMaxLpcOrder + 1] = {};
    double err = r[0];
    for (u32 i = 1; i <= maxOrder; ++i) {
      double acc = r[i];
      for (u32 j = 1; j < i; ++j) acc -= a[j] * r[i - j];
      const double k = err > 0 ? acc / err : 0;
      double next[kMaxLpcOrder + 1];
      for (u32 j = 1; j < i; ++j) next[j] = a[j] - k * a[i - j];
      next[i] = k;
      for (u32 j = 1; j <= i; ++j) a[j] = next[j];
      err *= (1 - k * k);
      if (err < 0) err = 0;
      for (u32 j = 1; j <= i; ++j) lpc[i][j] = a[j];
      error[i] = err;
    }
    return true;
  }

  std::vector<i32> r_;  // residuals being tried
  std::vector<u32> m_;  // their magnitudes
  std::vector<i32> u_;  // the block before the 3/4 step of LPC subframes
  std::vector<i32> e_;  // LPC residuals before pre-emphasis
};

void PutSubframe(BitWriter& w, const Subframe& sf, u32 n) {
  w.Put(sf.lpc ? 1 : 0, 1);
  if (!sf.lpc) {
    w.Put(sf.fixedOrder, kFixedOrderBits);
  } else {
    w.Put(sf.order - 1, kLpcOrderBits);
    w.Put(sf.width, kLpcWidthBits);
    for (u32 i = 0; i < sf.order; ++i) {
      const i32 c = sf.coefficients[i];
      w.Put(c < 0 ? 1 : 0, 1);
      w.Put(Abs(c), sf.width - 1);
    }
    w.Put(sf.shift, kLpcShiftBits);
    w.Put(sf.preEmphasis ? 1 : 0, 1);
  }
  PutResiduals(w, sf.residuals.data(), n, sf.rice);
}

// ---- Blocks ----

// A block as it will be written: its length, stereo mode and one subframe per channel.
struct BlockPlan {
  u32 n = 0;
  u32 mode = kStereoPlain;
  std::vector<Subframe> subframes;
  u64 bits = 0;  // the block header included
};

class BlockCoder16 {
 public:
  explicit BlockCoder16(const SampleLayout& layout)
      : channels_(layout.channels),
        decorrelate_(layout.channels == 2 && !(layout.flags & kFlagNoDecorrelation)),
        x_(channels_ * kBlockSamples) {
    if (decorrelate_) stereo_.assign(3 * kBlockSamples, 0);
  }

  // n samples per channel from interleaved little-endian bytes, as one block or, where
  // that costs fewer bits, as halves (down to kMinSplit samples), each split again alike.
  void Code(BitWriter& w, const u8* bytes, u32 n) {
    for (u32 i = 0; i < n; ++i)
      for (u32 c = 0; c < channels_; ++c) {
        const u8* p = bytes + 2 * (u64{i} * channels_ + c);
        x_[c * kBlockSamples + i] = static_cast<std::int16_t>(p[0] | p[1] << 8);
      }
    if (decorrelate_) {
      const i32* l = &x_[0];
      const i32* r = &x_[kBlockSamples];
      i32* side = &stereo_[0];
      i32* side16 = &stereo_[kBlockSamples];
      i32* mid = &stereo_[2 * kBlockSamples];
      for (u32 i = 0; i < n; ++i) {
        side[i] = l[i] - r[i];
        side16[i] = static_cast<std::int16_t>(side[i]);  // for the modes that add in 16 bits
        mid[i] = (l[i] + r[i]) >> 1;
      }
    }
    std::vector<BlockPlan> plans;
    Split(0, n, plans);
    for (const BlockPlan& plan : plans) Put(w, plan);
  }

 private:
  static constexpr u32 kMinSplit = 1152;

  void Split(u32 at, u32 n, std::vector<BlockPlan>& out) {
    BlockPlan whole = Plan(at, n);
    if (n >= 2 * kMinSplit) {
      std::vector<BlockPlan> halves;
      Split(at, n / 2, halves);
      Split(at + n / 2, n - n / 2, halves);
      u64 bits = 0;
      for (const BlockPlan& h : halves) bits += h.bits;
      if (bits < whole.bits) {
        for (BlockPlan& h : halves) out.push_back(std::move(h));
        return;
      }
    }
    out.push_back(std::move(whole));
  }

  BlockPlan Plan(u32 at, u32 n) {
    BlockPlan plan;
    plan.n = n;
    plan.bits = 3 + (n != kBlockSamples ? kBlockLengthBits : 0);
    if (decorrelate_) {
      // Channel pairs of the four modes: (L, R), (L, S16), (R, S16), (M, S).
      Subframe left, right, s16, s, m;
      search_.Choose(&x_[at], n, left);
      search_.Choose(&x_[kBlockSamples + at], n, right);
      search_.Choose(&stereo_[kBlockSamples + at], n, s16);
      search_.Choose(&stereo_[at], n, s);
      search_.Choose(&stereo_[2 * kBlockSamples + at], n, m);
      const u64 cost[4] = {left.bits + right.bits, left.bits + s16.bits, right.bits + s16.bits,
                           m.bits + s.bits};
      plan.mode = static_cast<u32>(std::min_element(cost, cost + 4) - cost);
      Subframe* a[4] = {&left, &left, &right, &m};
      Subframe* b[4] = {&right, &s16, &s16, &s};
      plan.bits += cost[plan.mode];
      plan.subframes.push_back(std::move(*a[plan.mode]));
      plan.subframes.push_back(std::move(*b[plan.mode]));
      return plan;
    }
    plan.subframes.resize(channels_);
    for (u32 c = 0; c < channels_; ++c) {
      search_.Choose(&x_[c * kBlockSamples + at], n, plan.subframes[c]);
      plan.bits += plan.subframes[c].bits;
    }
    return plan;
  }

  static void Put(BitWriter& w, const BlockPlan& plan) {
    const bool isExplicit = plan.n != kBlockSamples;
    w.Put(isExplicit ? 1 : 0, 1);
    w.Put(plan.mode, 2);
    if (isExplicit) w.Put(plan.n, kBlockLengthBits);
    for (const Subframe& sf : plan.subframes) PutSubframe(w, sf, plan.n);
  }

  u32 channels_;
  bool decorrelate_;
  std::vector<i32> x_;       // the samples per channel, kBlockSamples apart
  std::vector<i32> stereo_;  // side, side in 16 bits and mid of a stereo block
  SubframeSearch search_;
};

// Reads exactly n bytes (false when the input ends early or fails).
bool ReadExactly(ByteSource& in, u8* buffer, std::size_t n) {
  while (n > 0) {
    const i64 got = in.Read(buffer, n);
    if (got <= 0) return false;
    buffer += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// The packed bytes gathered so far go to the sink.
bool Drain(std::vector<u8>& packed, ByteSink& out) {
  const bool ok = packed.empty() || out.Write(packed.data(), packed.size());
  packed.clear();
  return ok;
}

bool CopyVerbatim(ByteSource& in, u64 count, BitWriter& w, std::vector<u8>& packed, ByteSink& out) {
  u8 buffer[kVerbatimRun];
  while (count > 0) {
    const u32 run = static_cast<u32>(std::min<u64>(count, sizeof buffer));
    if (!ReadExactly(in, buffer, run)) return false;
    for (u32 i = 0; i < run; ++i) w.PutByte(buffer[i]);
    if (!Drain(packed, out)) return false;
    count -= run;
  }
  return true;
}

bool EncodeSamples16(ByteSource& in, const SampleLayout& layout, BitWriter& w,
                     std::vector<u8>& packed, ByteSink& out) {
  BlockCoder16 coder(layout);
  const u32 frame = 2 * layout.channels;
  std::vector<u8> bytes(u64{frame} * kBlockSamples);
  u64 left = layout.sampleBytes;
  while (left >= frame) {
    const u32 n = static_cast<u32>(std::min<u64>(left / frame, kBlockSamples));
    if (!ReadExactly(in, bytes.data(), u64{n} * frame)) return false;
    coder.Code(w, bytes.data(), n);
    if (!Drain(packed, out)) return false;
    left -= u64{n} * frame;
  }
  return true;
}

bool EncodeSamples8(ByteSource& in, const SampleLayout& layout, BitWriter& w,
                    std::vector<u8>& packed, ByteSink& out) {
  const u32 channels = layout.channels;
  const bool stereo = channels == 2;
  std::vector<BytePredictor> predictors(channels);
  std::vector<std::vector<NibbleByteModelEncoder>> models;
  models.reserve(channels);
  for (u32 c = 0; c < channels; ++c)
    models.emplace_back(256, NibbleByteModelEncoder(kByteModelIncrement, kByteModelLimit));
  u32 context[kMaxChannels] = {};
  RangeEncoder rc(w);
  u8 buffer[kVerbatimRun];
  u64 left = layout.sampleBytes;
  u32 c = 0;
  while (left > 0) {
    const u32 run = static_cast<u32>(std::min<u64>(left, sizeof buffer));
    if (!ReadExactly(in, buffer, run)) return false;
    for (u32 i = 0; i < run; ++i) {
      const u32 s = predictors[c].Encode(buffer[i]);
      const u32 ctx = stereo ? context[c ^ 1] : context[c];
      models[c][ctx].Encode(rc, s);
      context[c] = s;
      if (++c == channels) c = 0;
    }
    if (!Drain(packed, out)) return false;
    left -= run;
  }
  rc.Finish();
  return true;
}

}  // namespace

std::array<u8, kHeaderBytes> PcmHeaderBytes(const SampleLayout& layout) {
  std::array<u8, kHeaderBytes> h{};
  const auto put32 = [&h](u32 at, u32 v) {
    for (u32 i = 0; i < 4; ++i) h[at + i] = static_cast<u8>(v >> (8 * i));
  };
  put32(kOffLeading, layout.leading);
  put32(kOffTrailing, layout.trailing);
  put32(kOffSamples, layout.sampleBytes);
  h[kOffChannels] = static_cast<u8>(layout.channels);
  h[kOffBits] = static_cast<u8>(layout.bits);
  h[kOffFlags] = static_cast<u8>(layout.flags);
  return h;
}

bool WaveLayoutOf(const u8* d, std::size_t n, u64 size, SampleLayout& layout) {
  if (n < 12 || size > 0xFFFFFFFFu || std::memcmp(d, "RIFF", 4) != 0 ||
      std::memcmp(d + 8, "WAVE", 4) != 0)
    return false;
  u32 channels = 0, bits = 0, align = 0;
  std::size_t at = 12;
  while (at + 8 <= n) {
    const u32 len = Get32(d + at + 4);
    if (std::memcmp(d + at, "fmt ", 4) == 0 && len >= 16 && at + 8 + 16 <= n) {
      const u8* f = d + at + 8;
      u32 tag = Get16(f);
      // The extensible form names its sample format in the first two bytes of its GUID.
      if (tag == 0xFFFE && len >= 40 && at + 8 + 26 <= n) tag = Get16(f + 24);
      if (tag != 1) return false;
      channels = Get16(f + 2);
      align = Get16(f + 12);
      bits = Get16(f + 14);
    } else if (std::memcmp(d + at, "data", 4) == 0) {
      if ((bits != 8 && bits != 16) || channels < 1 || channels > kMaxChannels ||
          align != channels * bits / 8)
        return false;
      const u64 start = at + 8;
      if (start > size) return false;
      const u64 bytes = std::min<u64>(len, size - start);
      layout.leading = static_cast<u32>(start);
      layout.sampleBytes = static_cast<u32>(bytes - bytes % align);
      layout.trailing = static_cast<u32>(size - start - layout.sampleBytes);
      layout.channels = channels;
      layout.bits = bits;
      layout.flags = 0;
      return true;
    }
    at += 8 + static_cast<std::size_t>(len) + (len & 1);
  }
  return false;
}

bool SampleEncoder20::Encode(ByteSource& input, const SampleLayout& layout, ByteSink& output) {
  // Only layouts the decoder takes apart into whole samples of every channel.
  if ((layout.bits != 8 && layout.bits != 16) || layout.channels < 1 ||
      layout.channels > kMaxChannels || layout.sampleBytes % (layout.channels * layout.bits / 8) != 0)
    return false;
  std::vector<u8> packed;
  BitWriter w(packed);
  for (u8 b : PcmHeaderBytes(layout)) w.PutByte(b);
  if (!CopyVerbatim(input, layout.leading, w, packed, output)) return false;
  const bool samples = layout.bits == 16 ? EncodeSamples16(input, layout, w, packed, output)
                                         : EncodeSamples8(input, layout, w, packed, output);
  if (!samples || !CopyVerbatim(input, layout.trailing, w, packed, output)) return false;
  w.Finish();
  return Drain(packed, output);
}

std::vector<u8> SampleEncoder20::Encode(const u8* data, const SampleLayout& layout) {
  const u64 size = u64{layout.leading} + layout.sampleBytes + layout.trailing;
  MemorySource in(data, static_cast<std::size_t>(size));
  std::vector<u8> out;
  VectorSink sink(out);
  Encode(in, layout, sink);
  return out;
}

bool SamplesPackSmaller(const u8* data, std::size_t size, const SampleLayout& layout, Lz20Options lz) {
  if (size <= layout.leading) return false;
  const u32 frame = layout.channels * layout.bits / 8;
  u32 n = static_cast<u32>(std::min<u64>({size - layout.leading, layout.sampleBytes, kSampleTrialBytes}));
  n -= n % frame;
  if (n == 0) return false;
  std::size_t packedLz = 0;
  if (!ChooseWaveCoding(data, layout.leading + std::size_t{n}, lz, &packedLz)) {
    std::vector<u8> out;
    lz.level = std::min<u32>(lz.level, 5);
    lz.dictExponent = Lz20ExponentFor(n);
    lz.filters &= ~codec::FILTER_X86;
    lz.delta.startOffset = 0;  // the samples alone
    lz.rgb.startOffset = 0;
    Lz20Encoder().Encode(data + layout.leading, n, lz, false, out);
    packedLz = out.size();
  }
  SampleLayout cut = layout;
  cut.leading = cut.trailing = 0;
  cut.sampleBytes = n;
  return SampleEncoder20().Encode(data + layout.leading, cut).size() < packedLz;
}

bool SampleEntryEncoder20::Prepare(const u8* head, std::size_t length, u64 size) {
  return WaveLayoutOf(head, length, size, layout_);
}

u32 SampleEntryEncoder20::CrcStart() const {
  const auto h = PcmHeaderBytes(layout_);
  return Crc32Update(kCrcStart, h.data(), h.size());
}

bool SampleEntryEncoder20::Encode(ByteSource& input, u64 size, bool, ByteSink& output) {
  if (size != u64{layout_.leading} + layout_.sampleBytes + layout_.trailing) return false;
  return encoder_.Encode(input, layout_, output);
}

}  // namespace vlr::pack
