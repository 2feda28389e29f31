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

class RgbFilter {
 public:
  void Init(u32 width, u32 step, u32 maximum, u32 adaptive);
  // Reads n stored bytes from source and writes the decoded bytes to destination (a
  // separate buffer). Reads no byte outside either run, whatever the width.
  void Apply(const u8* source, u8* destination, u32 n);

  u32 rule() const { return rule_; }
  i32 period() const { return period_; }

 private:
  void Select();  // the cheapest rule wins; period, sums and counter start again

  u32 sums_[5] = {};    // per rule, the cost of its residuals since the last selection
  u32 rule_ = 0;        // rule in force
  u64 stride_ = 0;      // bytes per row, 3 x width (a zero width means no row above)
  i32 step_ = 0;        // first period, and the amount by which a growing period grows
  i32 maximum_ = 0;     // largest period
  i32 adaptive_ = 0;    // 1: the period grows while the same rule keeps winning
  i32 period_ = 0;      // samples between selections
  i32 counter_ = 0;     // samples since the last selection
};

}  // namespace vlr::codec
