// The parse state of the version 20 LZ packer: prices taken from the block written last,
// the decoder's repeat state, the match finder and the choices between literals, repeats
// and matches. Two parse strategies fill a block's tokens from it: the greedy and lazy
// parse (lz20_lazy_parse.cpp, levels 1 to 6) and the optimal parse over a window of
// positions (lz20_optimal_parse.cpp, levels 7 to 9). The streaming, block splitting and
// multimedia segments around them are in lz20_encoder.cpp.
#pragma once

#include <algorithm>
#include <vector>

#include "codec/lz/lz20_constants.h"
#include "common/types.h"
#include "pack/lz/lz20_block.h"
#include "pack/lz/lz20_levels.h"
#include "pack/lz/lz20_tables.h"
#include "pack/lz/match_finder.h"

namespace vlr::pack::lz20 {

// Prices in 1/16 bit, taken from the code lengths of the block written last.
constexpr u32 kBit = 16;

struct Prices {
  u32 main[kMainSymbols];
  u32 repLength[kRepLengthSymbols];
  u32 slot[kDistSlotSymbols];
  u32 literalAverage;  // average price of a literal

  Prices() {
    for (u32 s = 0; s < kMainSymbols; ++s) main[s] = (s < 256 ? 8 : 9) * kBit;
    for (u32& p : repLength) p = 5 * kBit;
    for (u32& p : slot) p = 6 * kBit;
    literalAverage = 8 * kBit;
  }

  static void From(const PrefixCode& code, u32* prices, u32 n) {
    u32 longest = 0;
    for (u32 s = 0; s < n; ++s) longest = std::max<u32>(longest, code.lengths[s]);
    for (u32 s = 0; s < n; ++s)
      prices[s] = (code.lengths[s] ? code.lengths[s] : std::min<u32>(longest + 2, 16)) * kBit;
  }

  void Update(const BlockPlan& plan, const Token* t, u32 n) {
    From(plan.main, main, kMainSymbols);
    From(plan.repLength, repLength, kRepLengthSymbols);
    From(plan.slot, slot, kDistSlotSymbols);
    u64 sum = 0, count = 0;
    for (u32 i = 0; i < n; ++i)
      if (t[i].main < 256) {
        sum += main[t[i].main];
        ++count;
      }
    literalAverage = count ? static_cast<u32>(sum / count) : 8 * kBit;
    literalAverage = std::max(literalAverage, 2 * kBit);
  }
};

// The repeat state, exactly as the decoder keeps it.
struct RepState {
  u32 rep[4] = {0, 0, 0, 0};
  u32 lastLength = 0;    // of the latest repeat-match (symbols 258..261)
  u32 lastDistance = 0;

  void Push(u32 distance) {
    rep[3] = rep[2];
    rep[2] = rep[1];
    rep[1] = rep[0];
    rep[0] = distance;
  }
};

// A way to code a match of a given length and distance.
struct Choice {
  u32 length = 0;
  u32 distance = 0;
  u32 symbol = 0;  // main symbol
  u32 price = 0;
  i64 gain = 0;    // literal price of the bytes covered minus price
};

class Packer {
 public:
  // buf: the buffer, filled up to start with history; span: how far the data reaches at
  // most (sizes the match finder's tables).
  Packer(const u8* buf, u32 span, u32 start, u32 maxDistance, const LevelParams& lv,
         const DistSlots& slots)
      : buf_(buf), span_(span), next_(start), avail_(start), maxDistance_(maxDistance), lv_(lv),
        slots_(slots) {
    finder_.Init(buf, span, maxDistance, lv.depth, lv.nice, lv.hashBits, lv.shape,
                 lv.shortMatches);
    finder_.SetLimit(start);
    // History positions a match may reach go into the chains first.
    inserted_ = start > maxDistance ? start - maxDistance : 0;
    InsertUpTo(start);
  }

  // Parses from the current position up to end or until the block is full; appends tokens.
  void Parse(u32 end, std::vector<Token>& tokens, u32 maxTokens);

  // Optimal parse: the cheapest path, by the current prices, through the next window of
  // positions, each path carrying its own repeat state. Every position is searched once
  // (and so enters the chains); a match of the nice length or longer is taken at once.
  static constexpr u32 kOptWindow = 2048;
  static constexpr u32 kInfinity = 0xFFFFFFFFu;

  struct Node {
    u32 cost = kInfinity;
    u32 from = 0;
    Token token{};
    RepState reps;
  };

  void Relax(u32 to, u32 cost, u32 from, Token token, const RepState& reps);

  // The price of a repeat match: its symbol, then its length, counted from 3 for distances
  // above the bonus distance and from 2 below. RepPrice: the same for repeat distance
  // number `index` in force.
  u32 RepPriceAt(u32 symbol, u32 distance, u32 length) const {
    const u32 v = length - RepMatchMinLength(distance);
    u32 lp;
    if (v < 256) {
      const u32 row = LengthRow(v);
      lp = prices_.repLength[row] + kLengthExtra[row] * kBit;
    } else {
      lp = prices_.repLength[kRepLengthLongSymbol] + kLongLengthBits * kBit;
    }
    return prices_.main[symbol] + lp;
  }

  void ParseOptimal(u32 end, std::vector<Token>& tokens, u32 maxTokens);

  // Skips bytes coded otherwise (a multimedia block): they enter the chains as history.
  void Skip(u32 end) {
    next_ = end;
    InsertUpTo(end);
  }

  u32 Position() const { return next_; }
  u32 Span() const { return span_; }
  // Bytes below avail are final: matches may reach up to there.
  void SetAvail(u32 avail) {
    avail_ = avail;
    finder_.SetLimit(avail);
  }
  // Matches end here (a multimedia segment's end); the finder still sees all final bytes.
  void SetMatchEnd(u32 end) { avail_ = end; }
  // The buffer moved down by delta bytes (see MatchFinder::Rebase).
  void Slide(u32 delta) {
    next_ -= delta;
    avail_ -= delta;
    inserted_ = inserted_ > delta ? inserted_ - delta : 0;
    finder_.Rebase(delta);
    finder_.SetLimit(avail_);
  }
  // After each block: keep looking ahead while its matches are long enough on average.
  void Adapt(const Token* t, u32 n) {
    if (lv_.lazyFrom == 0) return;
    u64 covered = 0, matches = 0;
    for (u32 i = 0; i < n; ++i)
      if (t[i].length > 1) {
        covered += t[i].length;
        ++matches;
      }
    lazyOn_ = matches == 0 || covered >= u64{lv_.lazyFrom} * matches;
  }
  // A new entry of a solid group: the decoder starts its repeat state afresh.
  void NewEntry() {
    reps_ = RepState{};
    misses_ = 0;
  }
  RepState& Reps() { return reps_; }
  Prices& GetPrices() { return prices_; }

 private:
  void InsertUpTo(u32 pos) {
    // A run of positions (the inside of a match) touches as many table slots: ask for them
    // all first, and for the next search's, so that the misses overlap.
    if (pos - inserted_ > 1) {
      const u32 ahead = std::min(pos, inserted_ + 16);
      for (u32 p = inserted_ + 1; p < ahead; ++p) finder_.Prefetch(p);
      finder_.Prefetch(pos);
    }
    while (inserted_ < pos) finder_.Insert(inserted_++);
  }

  i64 LiteralPrice(u32 pos) const {
    const u32 lit = prices_.main[buf_[pos]];
    if (reps_.rep[0] != 0 && reps_.rep[0] <= pos && buf_[pos] == buf_[pos - reps_.rep[0]])
      return std::min(lit, prices_.main[kSymCurrentByte]);
    return lit;
  }

  // Price of the distance part of a long match (slot and extra bits).
  u32 DistancePrice(u32 distance) const {
    const u32 s = slots_.SlotOf(distance);
    return prices_.slot[s] + slots_.extra[s] * kBit;
  }

  // Price of the symbol and length bits of a match of length >= 4.
  u32 LongLengthPrice(u32 length, u32& symbol) const {
    if (length - 4 < 256) {
      const u32 row = LengthRow(length - 4);
      symbol = kSymLongFirst + row;
      return prices_.main[symbol] + kLengthExtra[row] * kBit;
    }
    symbol = kSymLongest;
    return prices_.main[kSymLongest] + kLongLengthBits * kBit;
  }

  // Price of an explicit match; 0 when it cannot be coded.
  u32 ExplicitPrice(u32 length, u32 distance, u32& symbol) const {
    if (length == 2) {
      if (distance > kShortMaxDistance) return 0;
      const u32 row = ShortRow(distance);
      symbol = kSymShortFirst + row;
      return prices_.main[symbol] + kShortDistExtra[row] * kBit;
    }
    if (length == 3) {
      if (distance > kMediumMaxDistance) return 0;
      const u32 row = MediumRow(distance);
      symbol = kSymMediumFirst + row;
      return prices_.main[symbol] + kMediumDistExtra[row] * kBit;
    }
    return LongLengthPrice(length, symbol) + DistancePrice(distance);
  }

  u32 RepPrice(u32 index, u32 length) const {
    return RepPriceAt(kSymRepFirst + index, reps_.rep[index], length);
  }

  void Consider(Choice& best, u32 length, u32 distance, u32 symbol, u32 price) const {
    const i64 gain = static_cast<i64>(length) * prices_.literalAverage - price;
    if (gain > best.gain || (gain == best.gain && length > best.length)) {
      best = {length, distance, symbol, price, gain};
    }
  }

  // The most profitable way to code something at pos (gain <= 0: a literal is better).
  Choice Best(u32 pos, u32 /*end*/) {
    InsertUpTo(pos);
    const u32 limit = std::min<u32>(avail_ - pos, kMaxMatchLength);
    Choice best;
    if (limit < 2) return best;
    // Repeat distances, and the last repeat-match as a whole.
    for (u32 i = 0; i < 4; ++i) {
      const u32 d = reps_.rep[i];
      if (d == 0 || d > pos) continue;
      bool seen = false;
      for (u32 j = 0; j < i; ++j) seen |= reps_.rep[j] == d;
      if (seen) continue;
      if (buf_[pos] != buf_[pos - d] || buf_[pos + 1] != buf_[pos + 1 - d]) continue;
      const u32 len = finder_.MatchLength(pos, d, limit);
      const u32 shortest = RepMatchMinLength(d);
      if (len >= shortest) Consider(best, len, d, kSymRepFirst + i, RepPrice(i, len));
    }
    if (reps_.lastLength != 0 && reps_.lastLength <= limit && reps_.lastDistance <= pos &&
        finder_.MatchLength(pos, reps_.lastDistance, reps_.lastLength) == reps_.lastLength) {
      Consider(best, reps_.lastLength, reps_.lastDistance, kSymRepeatLast,
               prices_.main[kSymRepeatLast]);
    }
    MatchCandidates mc;
    const bool insert = inserted_ == pos;  // positions skipped inside a match stay out
    finder_.Find(pos, limit, mc, insert);
    if (insert) ++inserted_;
    u32 symbol = 0;
    if (mc.length >= 4) {
      const u32 price = ExplicitPrice(mc.length, mc.distance, symbol);
      if (price) Consider(best, mc.length, mc.distance, symbol, price);
    }
    if (mc.distance3 && limit >= 3) {
      const u32 price = ExplicitPrice(3, mc.distance3, symbol);
      if (price) Consider(best, 3, mc.distance3, symbol, price);
    }
    if (mc.distance2) {
      const u32 price = ExplicitPrice(2, mc.distance2, symbol);
      if (price) Consider(best, 2, mc.distance2, symbol, price);
    }
    return best;
  }

  void EmitLiteral(std::vector<Token>& tokens) {
    const u32 at = next_;
    const u32 d = reps_.rep[0];
    if (d != 0 && d <= at && buf_[at] == buf_[at - d] &&
        prices_.main[kSymCurrentByte] < prices_.main[buf_[at]]) {
      tokens.push_back({static_cast<u16>(kSymCurrentByte), 1, d});
    } else {
      tokens.push_back({buf_[at], 1, 0});
    }
    ++next_;
  }

  void EmitMatch(const Choice& c, std::vector<Token>& tokens) {
    // The cheapest symbol for this length and distance under the current repeat state.
    u32 symbol = c.symbol;
    if (symbol == kSymRepeatLast) {
      reps_.Push(reps_.lastDistance);
    } else if (symbol >= kSymRepFirst && symbol < kSymShortFirst) {
      const u32 i = symbol - kSymRepFirst;
      reps_.lastDistance = reps_.rep[i];
      reps_.lastLength = c.length;
      reps_.Push(c.distance);
    } else {
      // An explicit match may equal a repeat distance: code it as a repeat when cheaper.
      u32 bestPrice = c.price;
      for (u32 i = 0; i < 4; ++i) {
        const u32 shortest = RepMatchMinLength(reps_.rep[i]);
        if (reps_.rep[i] == c.distance && c.length >= shortest && RepPrice(i, c.length) < bestPrice) {
          bestPrice = RepPrice(i, c.length);
          symbol = kSymRepFirst + i;
        }
      }
      if (symbol >= kSymRepFirst && symbol < kSymShortFirst) {
        reps_.lastDistance = c.distance;
        reps_.lastLength = c.length;
      }
      reps_.Push(c.distance);
    }
    tokens.push_back({static_cast<u16>(symbol), static_cast<u16>(c.length), c.distance});
    const u32 end = next_ + c.length;
    if (lv_.insertLimit != 0 && c.length > lv_.insertLimit) {
      InsertUpTo(std::min(end, next_ + lv_.insertLimit));
      inserted_ = std::max(inserted_, end);
    }
    next_ = end;
  }

  const u8* buf_;
  u32 span_;        // the span the finder's tables were sized for
  u32 next_;        // next position to code
  u32 avail_;       // bytes below are final (filtered)
  u32 misses_ = 0;  // positions searched in a row without a match worth coding
  bool lazyOn_ = true;  // the look-ahead is worth it (see LevelParams::lazyFrom)
  u32 inserted_ = 0;  // positions below are in the chains
  u32 maxDistance_;
  LevelParams lv_;
  const DistSlots& slots_;
  MatchFinder finder_;
  RepState reps_;
  Prices prices_;
  std::vector<Node> nodes_;
  std::vector<Token> path_;
};

}  // namespace vlr::pack::lz20
