// The 16-bit blocks of the sample decoder (see sample_decoder20.h): block headers, Rice
// residuals, reconstruction and the interleaved output. The decoder's hot loops, built for
// speed.
#include <algorithm>
#include <bit>

#include "codec/samples/sample_decoder20.h"

namespace vlr::codec {

using namespace samples20;

namespace {

// A unary run longer than this checks the input for an overrun before it goes on.
constexpr u32 kUnaryCheck = 1u << 12;

}  // namespace

// ---- 16-bit samples ----

void SampleDecoder20::Decode16(u32 channels, u32 flags, u64 sampleBytes) {
  DecodeHost& host = *host_;
  if (channels == 0 || sampleBytes % (2 * channels) != 0) {
    host_->BadData();
    return;
  }
  const bool decorrelate = channels == 2 && (flags & kFlagNoDecorrelation) == 0;
  u64 left = sampleBytes;
  while (host.result == kResultOk && left >= 2 * channels) {
    const u32 isExplicit = bits_->Read(1);
    const u32 mode = bits_->Read(2);
    const u32 n = isExplicit ? bits_->Read(kBlockLengthBits) : kBlockSamples;
    if (n == 0 || n > kBlockSamples || u64{2} * channels * n > left) {
      host_->BadData();
      break;
    }
    left -= u64{2} * channels * n;
    bool good = true;
    for (u32 c = 0; good && c < channels; ++c) good = ReadSubframe(subframes_[c], n);
    if (!good || bits_->Overrun(kOverrunSlackBytes)) {
      host_->BadData();
      break;
    }
    for (u32 c = 0; c < channels; ++c) Reconstruct(subframes_[c], n);

    if (outCount_ + channels * n > outCapacity_) Flush();
    u8* o = out_ + 2 * outCount_;
    outCount_ += channels * n;
    if (decorrelate) {
      const i32* a = subframes_[0].samples;
      const i32* b = subframes_[1].samples;
      for (u32 i = 0; i < n; ++i) {
        i32 l, r;
        StereoOutput(mode, a[i], b[i], l, r);
        o[0] = static_cast<u8>(l);
        o[1] = static_cast<u8>(l >> 8);
        o[2] = static_cast<u8>(r);
        o[3] = static_cast<u8>(r >> 8);
        o += 4;
      }
    } else {
      for (u32 c = 0; c < channels; ++c) {
        const i32* x = subframes_[c].samples;
        u8* p = o + 2 * c;
        for (u32 i = 0; i < n; ++i, p += 2 * channels) {
          p[0] = static_cast<u8>(x[i]);
          p[1] = static_cast<u8>(x[i] >> 8);
        }
      }
    }
  }
  Flush();
}

bool SampleDecoder20::ReadUnary(u32& q) {
  BitReader& in = *bits_;
  q = 0;
  for (;;) {
    const u32 w = in.Peek(32);
    if (w != 0) {
      const u32 z = static_cast<u32>(std::countl_zero(w));
      in.Skip(z + 1);
      q += z;
      return true;
    }
    in.Skip(32);
    q += 32;
    if ((q & (kUnaryCheck - 1)) == 0 && (q > kMaxResidual || in.Overrun(kOverrunSlackBytes)))
      return false;
  }
}

bool SampleDecoder20::ReadResiduals(i32* r, u32 n, bool adaptive, u32 k) {
  BitReader& in = *bits_;
  AdaptiveRice rice;
  for (u32 i = 0; i < n; ++i) {
    if (adaptive) k = rice.K();
    // Most residuals fit the 32-bit window whole: sign, q zero bits, the one, k low bits.
    const u32 w = in.Peek(32);
    const u32 rest = w << 1;
    u32 magnitude;
    const u32 z = rest != 0 ? static_cast<u32>(std::countl_zero(rest)) : 32;
    if (z + 2 + k <= 32) {
      const u32 low = k > 0 ? (w << (z + 2)) >> (32 - k) : 0;
      in.Skip(z + 2 + k);
      magnitude = z << k | low;  // below 2^31, as z + 2 + k <= 32
    } else {
      in.Skip(1);
      u32 q;
      if (!ReadUnary(q) || q > (kMaxResidual >> k)) return false;
      const u64 wide = (u64{q} << k) | in.Read(k);
      if (wide > kMaxResidual) return false;
      magnitude = static_cast<u32>(wide);
    }
    const i32 v = static_cast<i32>(magnitude);
    r[i] = (w >> 31) ? -v : v;
    if (adaptive) rice.Update(magnitude);
  }
  return true;
}

// x[i] for i in [from, n), from >= kTaps. The four newest samples stay in registers: a
// sample just stored cannot be forwarded to a wide load that spans it, so reading them back
// from memory would stall every step. The older taps run over the coefficients reversed,
// both operands read forwards.
template <u32 kTaps>
void SampleDecoder20::PredictWithTaps(Subframe& sf, u32 from, u32 n) {
  constexpr u32 kOld = kTaps - 4;
  u32 reversed[kOld];
  for (u32 j = 0; j < kOld; ++j) reversed[j] = static_cast<u32>(sf.coefficients[kTaps - 1 - j]);
  const u32 c1 = static_cast<u32>(sf.coefficients[0]), c2 = static_cast<u32>(sf.coefficients[1]);
  const u32 c3 = static_cast<u32>(sf.coefficients[2]), c4 = static_cast<u32>(sf.coefficients[3]);
  i32* x = sf.samples;
  const i32* r = sf.residuals;
  const u32 shift = sf.shift;
  if (from >= n) return;
  u32 x1 = static_cast<u32>(x[from - 1]), x2 = static_cast<u32>(x[from - 2]);
  u32 x3 = static_cast<u32>(x[from - 3]), x4 = static_cast<u32>(x[from - 4]);
  for (u32 i = from; i < n; ++i) {
    const i32* h = x + i - kTaps;
    u32 sum = c1 * x1 + c2 * x2 + c3 * x3 + c4 * x4;
    for (u32 j = 0; j < kOld; ++j) sum += reversed[j] * static_cast<u32>(h[j]);
    const i32 v = WrapAdd(static_cast<i32>(sum) >> shift, r[i]);
    x[i] = v;
    x4 = x3;
    x3 = x2;
    x2 = x1;
    x1 = static_cast<u32>(v);
  }
}

void SampleDecoder20::Reconstruct(Subframe& sf, u32 n) {
  const i32* r = sf.residuals;
  i32* x = sf.samples;
  if (!sf.lpc) {
    if (sf.fixedOrder == kFixedDifferencing) {
      Differencing diff;
      for (u32 i = 0; i < n; ++i) {
        x[i] = diff.Reconstruct(diff.Level(), r[i]);
        diff.Update(i, x[i]);
      }
      return;
    }
    i32 x1 = 0, x2 = 0, x3 = 0;
    for (u32 i = 0; i < n; ++i) {
      const i32 v = WrapAdd(FixedPrediction(sf.fixedOrder, x1, x2, x3), r[i]);
      x[i] = v;
      x3 = x2;
      x2 = x1;
      x1 = v;
    }
    return;
  }
  // Pre-emphasis in place, from the end so that each step sees the residual as read.
  if (sf.preEmphasis)
    for (u32 i = n; i-- > 1;) sf.residuals[i] = PreEmphasis(sf.residuals[i], sf.residuals[i - 1]);
  const u32 head = std::min(sf.order, n);
  for (u32 i = 0; i < head; ++i) x[i] = r[i];
  // Until a whole row of taps lies inside the block, the order's own loop; then a loop of
  // 8, 16 or 32 taps whose trip count the compiler knows (the taps beyond the order are 0).
  const u32 taps = sf.order <= 8 ? 8 : sf.order <= 16 ? 16 : 32;
  const u32 from = std::min(std::max(head, taps), n);
  for (u32 i = head; i < from; ++i)
    x[i] = WrapAdd(LpcPrediction(sf.coefficients, sf.order, x + i, sf.shift), r[i]);
  if (taps == 8) PredictWithTaps<8>(sf, from, n);
  else if (taps == 16) PredictWithTaps<16>(sf, from, n);
  else PredictWithTaps<32>(sf, from, n);
  // The 3/4 step, from the end so that each step sees the sample before it unchanged.
  for (u32 i = n; i-- > 1;) x[i] = LpcOutput(x[i], x[i - 1]);
}

}  // namespace vlr::codec
