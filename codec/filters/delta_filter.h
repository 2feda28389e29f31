// The adaptive delta filter for sampled data: 8-bit samples with five predictors in one to
// four interleaved channels (kind 0), 16-bit little-endian samples with three predictors
// (kind 1), and 8-bit samples with nine predictors in one channel (kind 2).
//
// Each channel predicts its next sample from one of its recent samples and keeps choosing
// which one from statistics of its own output: per predictor, a table of the residuals that
// predictor would have stored. At every selection point the predictor whose table has the
// fewest distinct residuals wins. Selection points come at sample counts that are multiples
// of mask + 1; for 8-bit samples the mask grows from 255 to 0xFFF while the same predictor
// keeps winning and drops to 511 after a change, for 16-bit samples it stays 255.
//
// Framing starts afresh with every run given to Apply: channel j takes byte j of every
// whole frame, 16-bit samples pair from the first byte, and a partial frame or odd byte at
// the end is left unchanged.
#pragma once

#include <cstring>

#include "common/types.h"

namespace vlr::codec {

inline constexpr u32 kDeltaKind8 = 0;      // 8-bit samples, 5 predictors, 1..4 channels
inline constexpr u32 kDeltaKind16 = 1;     // 16-bit samples, 3 predictors
inline constexpr u32 kDeltaKindWide8 = 2;  // 8-bit samples, 9 predictors, one channel

// How many of a residual table's 256 counters are nonzero.
inline u32 DeltaNonzeroCount(const u32* table) {
  u32 n = 0;
  for (u32 i = 0; i < 256; ++i) n += table[i] != 0;
  return n;
}

struct DeltaChannel {
  u32 predictor;  // current predictor number; applies from the next sample on
  u32 mask;       // selection when (count & mask) == mask; 255 after a reset
  u32 count;      // samples decoded since the reset; never reset between selections
  u8 h8[8];       // 8-bit kinds: the last decoded bytes, h8[0] the most recent
  u16 h16[8];     // kind 1: the last decoded samples, h16[0] the most recent (0..2 used)
  // Residual counters. 8-bit kinds: table p for predictor p (5 or 9 tables). Kind 1:
  // tables 0..2 the high bytes and 3..5 the low bytes of predictors 0..2.
  u32 counters[9][256];

  void Reset(u32 initialPredictor);
  // One sample at a time, as the runs of DeltaFilter::Apply decode them: the stored value
  // in, the sample out, the statistics, history and predictor updated from the sample.
  u8 Decode8(u8 x, u32 predictors);
  u16 Decode16(u16 x);
};

inline u8 DeltaChannel::Decode8(u8 x, u32 predictors) {
  // Predictor p >= 1 predicts from the sample p positions back; the stored byte is the
  // prediction minus the sample. Predictors run 0..8 (an initial one from a multimedia block
  // header is at most 7, even above the kind's range), so h8[p - 1] stays in the history.
  const u32 p = predictor;
  const u8 v = p == 0 ? x : static_cast<u8>(h8[p - 1] - x);
  ++counters[0][v];
  for (u32 q = 1; q < predictors; ++q) ++counters[q][static_cast<u8>(h8[q - 1] - v)];
  for (u32 q = predictors - 2; q > 0; --q) h8[q] = h8[q - 1];
  h8[0] = v;
  if ((count & mask) == mask) {
    u32 best = 0, bestCount = DeltaNonzeroCount(counters[0]);
    for (u32 q = 1; q < predictors; ++q) {
      const u32 c = DeltaNonzeroCount(counters[q]);
      if (c < bestCount) {
        best = q;
        bestCount = c;
      }
    }
    mask = best == predictor ? ((2 * mask + 1) & 0xFFF) : 0x1FF;
    predictor = best;
    std::memset(counters, 0, sizeof(counters[0]) * predictors);
  }
  ++count;
  return v;
}

inline u16 DeltaChannel::Decode16(u16 x) {
  // Predictor p predicts from the sample p + 1 positions back. An initial predictor above 2
  // (at most 7, from a multimedia block header) reads a history slot that stays 0.
  const u16 v = static_cast<u16>(h16[predictor] - x);
  for (u32 q = 0; q < 3; ++q) {
    const u16 r = static_cast<u16>(h16[q] - v);
    ++counters[q][r >> 8];
    ++counters[3 + q][r & 0xFF];
  }
  h16[2] = h16[1];
  h16[1] = h16[0];
  h16[0] = v;
  if ((count & mask) == mask) {
    u32 best = 0, bestCount = ~0u;
    for (u32 q = 0; q < 3; ++q) {
      const u32 c = DeltaNonzeroCount(counters[q]) + DeltaNonzeroCount(counters[3 + q]);
      if (c < bestCount) {
        best = q;
        bestCount = c;
      }
    }
    predictor = best;
    std::memset(counters, 0, sizeof(counters[0]) * 6);
  }
  ++count;
  return v;
}

class DeltaFilter {
 public:
  DeltaFilter() = default;
  ~DeltaFilter();
  DeltaFilter(const DeltaFilter&) = delete;
  DeltaFilter& operator=(const DeltaFilter&) = delete;

  bool Create();  // allocates the four channel states; false when out of memory
  // Kinds 0 and 2 reset all four channels as 8-bit states, kind 1 channel 0 as a 16-bit
  // state, any other kind nothing.
  void Reset(u32 initialPredictor, u32 kind, u32 channels);
  void Apply(u8* bytes, u32 length);  // in place

  u32 kind() const { return kind_; }
  u32 channels() const { return channels_; }
  const DeltaChannel& channel(u32 i) const { return channels_state_[i]; }

 private:
  DeltaChannel* channels_state_ = nullptr;  // four channel states
  u32 kind_ = 0xFF;                         // kind in force; unknown kinds change nothing
  u32 channels_ = 0;                        // channel count of kind 0
};

}  // namespace vlr::codec
