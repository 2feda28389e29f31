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

#include "common/types.h"

namespace vlr::codec {

inline constexpr u32 kDeltaKind8 = 0;      // 8-bit samples, 5 predictors, 1..4 channels
inline constexpr u32 kDeltaKind16 = 1;     // 16-bit samples, 3 predictors
inline constexpr u32 kDeltaKindWide8 = 2;  // 8-bit samples, 9 predictors, one channel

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
  u8 Decode8(u8 x, u32 predictors);
  u16 Decode16(u16 x);
};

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
