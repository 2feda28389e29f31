// The sample coding of format version 20, method 5, as both sides see it: the entry header,
// the block and subframe limits, the rules of the adaptive Rice parameter, the fixed and
// adaptive-differencing predictors, the stereo modes and the 8-bit byte predictor. The
// decoder (codec/samples/sample_decoder20) and the encoder (pack/samples) include this one
// header, so that every rule here exists once.
//
// Stream layout of an entry:
//   PcmHeader: 18 bytes, each read as 8 bits; leading count, trailing count, sample byte
//     count D (all little-endian u32), channels, bits per sample, flags, 3 unused bytes.
//     The header bytes open the entry's CRC but are not output.
//   the leading bytes verbatim;
//   16-bit samples: blocks of up to 4608 samples per channel, each
//     explicit (1) | stereo mode (2) | [N - 0 (13) if explicit, else N = 4608]
//     then one subframe per channel (header and N residuals), see ReadSubframe;
//   8-bit samples: range-coded symbols, one NibbleByteModelSet per channel, each symbol
//     then turned into the sample by the channel's BytePredictor;
//   the trailing bytes verbatim.
#pragma once

#include <cstdint>

#include "common/types.h"

namespace vlr::codec::samples20 {

inline constexpr u32 kHeaderBytes = 18;
inline constexpr u32 kOffLeading = 0;   // u32: bytes copied before the samples
inline constexpr u32 kOffTrailing = 4;  // u32: bytes copied after the samples
inline constexpr u32 kOffSamples = 8;   // u32: sample bytes D
inline constexpr u32 kOffChannels = 12;
inline constexpr u32 kOffBits = 13;
inline constexpr u32 kOffFlags = 14;
inline constexpr u32 kFlagNoDecorrelation = 1;  // 16-bit stereo: plain interleaving

inline constexpr u32 kMaxChannels = 32;
inline constexpr u32 kBlockSamples = 4608;  // per channel; also the implicit block length
inline constexpr u32 kBlockLengthBits = 13;
inline constexpr u32 kVerbatimRun = 36864;  // verbatim bytes are copied in runs of this
inline constexpr u32 kOutputBytes = 36864;  // the output buffer's first size

// Subframe fields.
inline constexpr u32 kFixedOrderBits = 3;
inline constexpr u32 kLpcOrderBits = 5;   // order - 1
inline constexpr u32 kLpcWidthBits = 6;   // coefficient width, sign bit included
inline constexpr u32 kLpcShiftBits = 4;
inline constexpr u32 kRiceBits = 4;       // the fixed Rice parameter
inline constexpr u32 kMaxLpcOrder = 32;
inline constexpr u32 kMaxCoefficientWidth = 32;  // wider coefficients do not fit 32 bits
inline constexpr u32 kFixedDifferencing = 4;     // the adaptive differencing predictor
inline constexpr u32 kFixedOrders = 5;           // 0..4 are defined (5..7 are not produced)

// Residuals are 32-bit values: the magnitude (q << k) + r of a Rice code may not exceed this.
inline constexpr u64 kMaxResidual = 0x7FFFFFFF;

// The 8-bit path's models: 16 symbols per nibble, increment 4, limit 2048.
inline constexpr u32 kByteModelIncrement = 4;
inline constexpr u32 kByteModelLimit = 2048;

// Wrap-around helpers for the 32-bit sample arithmetic.
inline i32 Wrap(i64 v) { return static_cast<i32>(static_cast<u32>(static_cast<u64>(v))); }
inline i32 WrapAdd(i32 a, i32 b) { return static_cast<i32>(static_cast<u32>(a) + static_cast<u32>(b)); }
inline i32 WrapSub(i32 a, i32 b) { return static_cast<i32>(static_cast<u32>(a) - static_cast<u32>(b)); }
inline i64 Magnitude(i32 v) { return v < 0 ? -static_cast<i64>(v) : v; }

// The adaptive Rice parameter: a running mean A of the residual magnitudes (starting at
// 16384) and an index i (starting at 10); the parameter is i - 1, or 0 when i is 0.
struct AdaptiveRice {
  i64 mean = 16384;
  u32 index = 10;
  u32 K() const { return index > 0 ? index - 1 : 0; }
  void Update(i64 magnitude) {
    mean += magnitude - (mean >> 5);
    if (index > 0 && mean < (i64{1} << (index + 4))) {
      --index;
    } else if (mean >= (i64{1} << (index + 5))) {
      ++index;
    }
  }
};

// Prediction of fixed orders 0 to 3 from the three samples before (0 before the block).
inline i32 FixedPrediction(u32 order, i32 x1, i32 x2, i32 x3) {
  switch (order) {
    case 0: return 0;
    case 1: return x1;
    case 2: return WrapSub(WrapAdd(x1, x1), x2);
    default: return WrapAdd(static_cast<i32>(3u * static_cast<u32>(WrapSub(x1, x2))), x3);
  }
}

// Fixed order 4: each sample is sent as itself, its first or its second difference,
// whichever has had the smallest recent magnitudes (running error sums E over a table of
// the last 16 magnitudes per level). Level() tells which the next residual is; Update
// takes the sample and both differences once it is known.
class Differencing {
 public:
  // 0: the sample itself, 1: the first difference, 2: the second difference.
  u32 Level() const {
    if (e_[0] < e_[1] && e_[0] < e_[2]) return 0;
    return e_[1] < e_[2] ? 1 : 2;
  }
  // x from the residual of the current level.
  i32 Reconstruct(u32 level, i32 r) const {
    if (level == 0) return r;
    if (level == 1) return WrapAdd(p_, r);
    return WrapAdd(p_, WrapAdd(d_, r));
  }
  // The residual of the current level for sample x.
  i32 Residual(u32 level, i32 x) const {
    const i32 d1 = WrapSub(x, p_);
    if (level == 0) return x;
    if (level == 1) return d1;
    return WrapSub(d1, d_);
  }
  void Update(u32 n, i32 x) {
    const i32 d1 = WrapSub(x, p_);
    const i32 d2 = WrapSub(d1, d_);
    const u32 j = n & 15;
    const i64 v[3] = {Magnitude(x), Magnitude(d1), Magnitude(d2)};
    for (u32 l = 0; l < 3; ++l) {
      e_[l] += v[l] - t_[l][j];
      t_[l][j] = (t_[l][j] + v[l]) >> 1;
    }
    p_ = x;
    d_ = d1;
  }

 private:
  i64 e_[3] = {};      // running error sums of the three levels
  i64 t_[3][16] = {};  // recent magnitudes per level, by sample index mod 16
  i32 p_ = 0;          // the previous sample
  i32 d_ = 0;          // the previous first difference
};

// The LPC subframe's two fixed filters: the residuals get half of the residual before
// them added when the pre-emphasis flag is set, and every reconstructed sample gets 3/4 of
// the one before it added (always).
inline i32 PreEmphasis(i32 r, i32 previous) { return WrapAdd(r, previous >> 1); }
inline i32 LpcOutput(i32 x, i32 previous) {
  return WrapAdd(x, static_cast<i32>(3u * static_cast<u32>(previous)) >> 2);
}

// The sum c1*x[n-1] + ... + cm*x[n-m] in 32-bit wrap-around arithmetic, shifted.
inline i32 LpcPrediction(const i32* coefficients, u32 order, const i32* history, u32 shift) {
  u32 sum = 0;
  for (u32 i = 0; i < order; ++i)
    sum += static_cast<u32>(coefficients[i]) * static_cast<u32>(history[-1 - static_cast<i32>(i)]);
  return static_cast<i32>(sum) >> shift;
}

// Stereo modes: the left and right output from channel 0 (a) and channel 1 (b).
enum StereoMode : u32 { kStereoPlain = 0, kStereoLeftSide = 1, kStereoSideRight = 2, kStereoMidSide = 3 };
inline void StereoOutput(u32 mode, i32 a, i32 b, i32& left, i32& right) {
  switch (mode) {
    case kStereoPlain: left = a; right = b; break;
    case kStereoLeftSide: left = a; right = static_cast<std::int16_t>(WrapSub(a, b)); break;
    case kStereoSideRight: left = static_cast<std::int16_t>(WrapAdd(a, b)); right = a; break;
    default: {
      const i32 twice = WrapAdd(WrapAdd(a, a), b & 1);
      left = WrapAdd(twice, b) >> 1;
      right = WrapSub(twice, b) >> 1;
    }
  }
}

// The state of one 8-bit channel: the last four samples and six predictors, of which the
// one whose residuals over the last 576 samples took the fewest distinct values is used.
class BytePredictor {
 public:
  static constexpr u32 kPredictors = 6;
  static constexpr u32 kPeriod = 576;

  void Reset() { *this = BytePredictor(); }
  // The sample for symbol s.
  u8 Decode(u8 s) {
    const u8 v = static_cast<u8>(Prediction(current_) + s);
    Update(v);
    return v;
  }
  // The symbol for sample v.
  u8 Encode(u8 v) {
    const u8 s = static_cast<u8>(v - Prediction(current_));
    Update(v);
    return s;
  }
  u32 Current() const { return current_; }

 private:
  u8 Prediction(u32 k) const {
    const i32 h0 = h_[0], h1 = h_[1], h2 = h_[2], h3 = h_[3];
    switch (k) {
      case 0: return 0;
      case 1: return static_cast<u8>(h0);
      case 2: return static_cast<u8>(2 * h0 + h1);
      case 3: return static_cast<u8>(3 * (h0 + h1) - h2);
      case 4: return static_cast<u8>((4 * h0 - 3 * h1 + h2) >> 1);
      default: return static_cast<u8>(4 * (h0 - h2) + 6 * h1 + h3);
    }
  }
  void Update(u8 v) {
    u8 e[kPredictors];
    for (u32 k = 0; k < kPredictors; ++k) e[k] = static_cast<u8>(v - Prediction(k));
    h_[3] = h_[2];
    h_[2] = h_[1];
    h_[1] = h_[0];
    h_[0] = v;
    if (count_ == kPeriod) {
      u32 best = 0, fewest = 0xFFFFFFFFu;
      for (u32 k = 0; k < kPredictors; ++k) {
        u32 used = 0;
        for (u32 c : counters_[k]) used += c != 0;
        if (used < fewest) {
          fewest = used;
          best = k;
        }
      }
      current_ = best;
      for (auto& table : counters_)
        for (u32& c : table) c = 0;
      count_ = 0;
    }
    for (u32 k = 0; k < kPredictors; ++k) ++counters_[k][e[k]];
    ++count_;
  }

  u8 h_[4] = {};       // h0 the most recent sample, then h1..h3
  u32 current_ = 0;    // predictor in use, 0..5
  u32 count_ = 0;      // samples since the last selection
  u32 counters_[kPredictors][256] = {};  // residual counts per predictor
};

}  // namespace vlr::codec::samples20
