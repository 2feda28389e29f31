// The greedy and lazy parse of the version 20 LZ packer, levels 1 to 6 (see lz20_packer.h).
#include "pack/lz/lz20_packer.h"

namespace vlr::pack::lz20 {

void Packer::Parse(u32 end, std::vector<Token>& tokens, u32 maxTokens) {
  if (lv_.lazy == 3) {
    ParseOptimal(end, tokens, maxTokens);
    return;
  }
  while (next_ < end && tokens.size() < maxTokens) {
    Choice cur = Best(next_, end);
    if (cur.gain <= 0) {
      EmitLiteral(tokens);
      // Data that has gone long without a match is searched at every second, third, ...
      // position; the positions passed over stay out of the tables.
      if (lv_.skip != 0 && ++misses_ >= (1u << lv_.skip)) {
        for (u32 k = misses_ >> lv_.skip; k > 0 && next_ < end && tokens.size() < maxTokens; --k) {
          EmitLiteral(tokens);
          inserted_ = std::max(inserted_, next_);
        }
      }
      continue;
    }
    misses_ = 0;
    while (lv_.lazy > 0 && lazyOn_ && cur.length < lv_.maxLazy && next_ + 1 < end &&
           tokens.size() + 3 <= maxTokens) {
      finder_.SetDepth(cur.length >= lv_.good ? lv_.depth / 4 + 1 : lv_.depth);
      Choice nxt = Best(next_ + 1, end);
      const i64 lit = LiteralPrice(next_);
      bool take =
          nxt.gain > 0 && nxt.gain + static_cast<i64>(prices_.literalAverage) - lit > cur.gain;
      if (!take && lv_.lazy > 1 && next_ + 2 < end && cur.length > 2) {
        Choice nxt2 = Best(next_ + 2, end);
        const i64 lit2 = lit + LiteralPrice(next_ + 1);
        if (nxt2.gain > 0 && nxt2.gain > nxt.gain &&
            nxt2.gain + 2 * static_cast<i64>(prices_.literalAverage) - lit2 > cur.gain) {
          EmitLiteral(tokens);
          EmitLiteral(tokens);
          cur = nxt2;
          continue;
        }
      }
      if (!take) break;
      EmitLiteral(tokens);
      cur = nxt;
    }
    finder_.SetDepth(lv_.depth);
    EmitMatch(cur, tokens);
  }
}

}  // namespace vlr::pack::lz20
