// The predictor filter for 24-bit pixel rasters (3 bytes per pixel, rows of 3 x width
// bytes). Each stored byte is the difference to a prediction from already decoded bytes of
// the same colour: rule 0 none, 1 the byte above, 2 the byte to the left, 3 the average of
// above and left, 4 the Paeth predictor (a = left, b = above, c = upper left; ties a, b, c).
// The rule in force is chosen adaptively: every decoded byte adds, per rule, the cost of
// the residual that rule would have left; when the sample counter reaches the period the
// cheapest rule wins, and with the adaptive flag the period grows while the same rule keeps
// winning.
//
// The raster restarts with every run given to Apply (its first three bytes are copied, its
// first row has nothing above, rule 1 then uses the left neighbour); the rule, the sums,
// the period and the counter carry over from run to run.
#pragma once

#include "common/types.h"

namespace vlr::codec {

// The cost of a residual: its distance from zero, modulo 256.
inline u32 RgbCost(u8 residual) { return residual < 128 ? residual : 256u - residual; }

// The Paeth predictor: of a (left), b (above) and c (upper left) the one closest to
// a + b - c, ties going to a, then b.
inline u8 RgbPaeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return static_cast<u8>(a);
  if (pb <= pc) return static_cast<u8>(b);
  return static_cast<u8>(c);
}

// The five predictions for byte i (i >= 3) of a run, byte(k) giving the original byte at
// run offset k < i: without a row above, rule 1 takes the left neighbour, and rules 3 and 4
// do so until the byte above has an upper-left neighbour.
template <typename Byte>
inline void RgbPredictions(Byte byte, u64 i, u64 stride, u8 pred[5]) {
  const u8 left = byte(i - 3);
  const bool above = stride != 0 && i >= stride;
  const u64 u = above ? i - stride : 0;
  pred[0] = 0;
  pred[1] = above ? byte(u) : left;
  pred[2] = left;
  if (above && u >= 3) {
    pred[3] = static_cast<u8>((byte(u) + left) >> 1);
    pred[4] = RgbPaeth(left, byte(u), byte(u - 3));
  } else {
    pred[3] = left;
    pred[4] = left;
  }
}

// The choice of the rule in force, the same on both sides of the filter: each byte adds
// every rule's residual cost to the sums, and once the counter reaches the period Select
// lets the cheapest rule win.
struct RgbRuleChoice {
  u32 sums[5] = {};    // per rule, the cost of its residuals since the last selection
  u32 rule = 0;        // rule in force
  i32 step = 0;        // first period, and the amount by which a growing period grows
  i32 maximum = 0;     // largest period
  i32 adaptive = 0;    // 1: the period grows while the same rule keeps winning
  i32 period = 0;      // samples between selections
  i32 counter = 0;     // samples since the last selection

  void Init(u32 periodStep, u32 periodMax, u32 adaptiveFlag);
  // The cheapest rule wins (the lowest on ties); the period grows or starts again, sums
  // and counter start again.
  void Select();
};

class RgbFilter {
 public:
  void Init(u32 width, u32 step, u32 maximum, u32 adaptive);
  // Reads n stored bytes from source and writes the decoded bytes to destination (a
  // separate buffer). Reads no byte outside either run, whatever the width.
  void Apply(const u8* source, u8* destination, u32 n);

  u32 rule() const { return choice_.rule; }
  i32 period() const { return choice_.period; }

 private:
  RgbRuleChoice choice_;  // rule in force, sums, period and counter
  u64 stride_ = 0;        // bytes per row, 3 x width (a zero width means no row above)
};

}  // namespace vlr::codec
