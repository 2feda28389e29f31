// Entry packing for format version 20, methods 1 to 4: filters, parse, blocks.
#include "pack/lz/lz20_encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "codec/filters/filter_flags.h"
#include "common/format.h"
#include "pack/coding/bit_writer.h"
#include "pack/lz/lz20_block.h"
#include "pack/lz/match_finder.h"
#include "pack/lz/media_block.h"

namespace vlr::pack {

using namespace lz20;

namespace {

// Search effort per level.
struct LevelParams {
  u32 depth;       // chain candidates examined per position
  u32 nice;        // a match this long ends the search
  u32 lazy;        // 0 greedy, 1 look one position ahead, 2 look two ahead, 3 optimal parse
  u32 maxLazy;     // no look-ahead once a match is this long
  u32 good;        // look-ahead searches a quarter as deep once a match is this long
  u32 insertLimit; // positions inside a match inserted into the chains (0: all)
  bool twoTables;  // try two main codes per block
  u32 hashBits;    // largest 4-byte head table (fewer bits for small windows)
  FinderShape shape;
  u32 split;       // block splitting depth: a block may be halved this many times
  bool shortMatches = true;  // look for matches of 2 and 3 bytes
  u32 skip = 0;    // after 2^skip positions without a match, search only some (0: never)
  // Look ahead only while the matches of the block before averaged this long at least
  // (0: always); data of short matches (samples, pixels) gains little from it.
  u32 lazyFrom = 0;
};

constexpr FinderShape kB = FinderShape::Buckets, kC = FinderShape::Chains,
                      kT = FinderShape::Tree;
// Levels 1 to 5 search buckets (one or two cache lines of candidates a hash) and thin out
// their searches in data that has gone long without a match; 6 follows hash chains; 7 to 9
// parse optimally over binary trees. Levels 3 and 5 (the default) look one position ahead
// for short matches while the data's matches run long (text, code), not in samples and
// pixels, where it costs much and gains little.
LevelParams kLevels[kLz20MaxLevel + 1] = {
    // depth nice lazy maxLazy good insert 2tables hash shape split short skip lazyFrom
    {0, 0, 0, 0, 0, 0, false, 16, kC, 0, true, 0, 0},
    {5, 16, 0, 0, 0, 4, false, 15, kB, 0, true, 4, 0},
    {5, 32, 0, 0, 0, 8, true, 16, kB, 1, true, 5, 0},
    {5, 48, 1, 8, 8, 16, true, 17, kB, 1, true, 5, 8},
    {10, 32, 0, 0, 0, 16, true, 16, kB, 1, true, 5, 0},
    {10, 48, 1, 8, 8, 16, true, 16, kB, 1, true, 5, 8},
    {24, 96, 1, 64, 24, 0, true, 22, kC, 2, true, 0, 0},
    {12, 32, 3, 0, 0, 0, true, 22, kT, 2, true, 0, 0},
    {24, 64, 3, 0, 0, 0, true, 22, kT, 2, true, 0, 0},
    {96, 128, 3, 0, 0, 0, true, 22, kT, 2, true, 0, 0},
};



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
  void Parse(u32 end, std::vector<Token>& tokens, u32 maxTokens) {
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

  void Relax(u32 to, u32 cost, u32 from, Token token, const RepState& reps) {
    Node& n = nodes_[to];
    if (cost < n.cost) {
      n.cost = cost;
      n.from = from;
      n.token = token;
      n.reps = reps;
    }
  }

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

  void ParseOptimal(u32 end, std::vector<Token>& tokens, u32 maxTokens) {
    while (next_ < end && tokens.size() + kOptWindow + 1 <= maxTokens) {
      const u32 start = next_;
      const u32 n = std::min(kOptWindow, end - start);
      nodes_.assign(n + 1, Node{});
      nodes_[0].cost = 0;
      nodes_[0].reps = reps_;
      u32 stop = n;
      Choice longMatch;
      u32 covered = 0;  // window index up to which a long match found earlier reaches
      for (u32 i = 0; i < n && stop == n; ++i) {
        const u32 pos = start + i;
        InsertUpTo(pos);
        // Deep inside a long match a shallow search is enough: a path through these
        // positions rarely beats the match.
        finder_.SetDepth(i + 16 < covered ? std::min<u32>(lv_.depth, 8) : lv_.depth);
        const u32 limit = std::min<u32>(avail_ - pos, kMaxMatchLength);
        MatchCandidates mc;
        mc.length = mc.distance3 = mc.distance2 = mc.count = 0;
        const bool insert = inserted_ == pos;
        if (limit >= 2) finder_.Find(pos, limit, mc, insert);
        else if (insert) finder_.Insert(pos);
        if (insert) ++inserted_;
        if (mc.length > 32) covered = std::max(covered, i + mc.length);
        const Node& nd = nodes_[i];
        if (nd.cost == kInfinity) continue;
        const u32 cost = nd.cost;
        const RepState st = nd.reps;
        Relax(i + 1, cost + prices_.main[buf_[pos]], i, {buf_[pos], 1, 0}, st);
        if (st.rep[0] != 0 && st.rep[0] <= pos && buf_[pos] == buf_[pos - st.rep[0]])
          Relax(i + 1, cost + prices_.main[kSymCurrentByte], i,
                {static_cast<u16>(kSymCurrentByte), 1, st.rep[0]}, st);
        if (limit < 2) continue;
        const u32 room = n - i;
        // A long match ends the window here.
        if (mc.length >= lv_.nice) {
          u32 symbol = 0;
          const u32 price = ExplicitPrice(mc.length, mc.distance, symbol);
          if (price) {
            longMatch = {mc.length, mc.distance, symbol, price, 1};
            stop = i;
            break;
          }
        }
        for (u32 k = 0; k < 4; ++k) {
          const u32 d = st.rep[k];
          if (d == 0 || d > pos) continue;
          bool seen = false;
          for (u32 j = 0; j < k; ++j) seen |= st.rep[j] == d;
          if (seen) continue;
          const u32 full = finder_.MatchLength(pos, d, limit);
          if (full >= lv_.nice) {
            longMatch = {full, d, kSymRepFirst + k, RepPriceAt(kSymRepFirst + k, d, full), 1};
            stop = i;
            break;
          }
          const u32 len = std::min(full, room);
          for (u32 L = RepMatchMinLength(d); L <= len; ++L) {
            RepState ns = st;
            ns.lastDistance = d;
            ns.lastLength = L;
            ns.Push(d);
            Relax(i + L, cost + RepPriceAt(kSymRepFirst + k, d, L), i,
                  {static_cast<u16>(kSymRepFirst + k), static_cast<u16>(L), d}, ns);
          }
        }
        if (stop != n) break;
        if (st.lastLength != 0 && st.lastLength <= room && st.lastDistance <= pos &&
            finder_.MatchLength(pos, st.lastDistance, st.lastLength) == st.lastLength) {
          RepState ns = st;
          ns.Push(st.lastDistance);
          Relax(i + st.lastLength, cost + prices_.main[kSymRepeatLast], i,
                {static_cast<u16>(kSymRepeatLast), static_cast<u16>(st.lastLength),
                 st.lastDistance},
                ns);
        }
        u32 symbol = 0;
        auto explicitAt = [&](u32 L, u32 d) {
          const u32 price = ExplicitPrice(L, d, symbol);
          if (!price) return;
          RepState ns = st;
          ns.Push(d);
          Relax(i + L, cost + price, i, {static_cast<u16>(symbol), static_cast<u16>(L), d}, ns);
        };
        if (mc.distance2 && room >= 2) explicitAt(2, mc.distance2);
        if (mc.distance3 && room >= 3) explicitAt(3, mc.distance3);
        u32 shorter = 3;
        for (u32 m = 0; m < mc.count; ++m) {
          const u32 top = std::min(mc.lengths[m], room);
          const u32 d = mc.distances[m];
          const u32 dp = DistancePrice(d);
          RepState ns = st;
          ns.Push(d);
          for (u32 L = shorter + 1; L <= top; ++L) {
            const u32 price = LongLengthPrice(L, symbol) + dp;
            Relax(i + L, cost + price, i, {static_cast<u16>(symbol), static_cast<u16>(L), d}, ns);
          }
          shorter = mc.lengths[m];
        }
      }
      finder_.SetDepth(lv_.depth);
      // Walk the cheapest path back and emit it.
      path_.clear();
      for (u32 at = stop; at != 0; at = nodes_[at].from) path_.push_back(nodes_[at].token);
      for (auto it = path_.rbegin(); it != path_.rend(); ++it) tokens.push_back(*it);
      reps_ = nodes_[stop].reps;
      next_ = start + stop;
      if (longMatch.length != 0) EmitMatch(longMatch, tokens);
    }
    // The rest of a nearly full block goes by the lazy rules.
    while (next_ < end && tokens.size() < maxTokens) {
      Choice cur = Best(next_, end);
      if (cur.gain <= 0) EmitLiteral(tokens);
      else EmitMatch(cur, tokens);
    }
  }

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

}  // namespace

bool Lz20TuneLevel(u32 level, const char* settings) {
  unsigned v[13];
  v[10] = 1;
  v[11] = 0;
  v[12] = 0;
  const int n = std::sscanf(settings, "%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u", &v[0], &v[1],
                            &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10],
                            &v[11], &v[12]);
  if (n < 10 || level < kLz20MinLevel || level > kLz20MaxLevel || v[8] > 2 || v[0] == 0 ||
      v[7] < 8 || v[7] > 24)
    return false;
  kLevels[level] = {v[0], v[1], v[2], v[3], v[4], v[5], v[6] != 0, v[7],
                    static_cast<FinderShape>(v[8]), v[9], v[10] != 0, v[11], v[12]};
  return true;
}

u32 Lz20ExponentFor(u64 size, u32 maxExponent) {
  u32 e = 0;
  while (e < maxExponent && format::WindowSize(e) < size) ++e;
  return e;
}

bool Lz20OptionsValid(const Lz20Options& o) {
  if (o.level < kLz20MinLevel || o.level > kLz20MaxLevel) return false;
  if (o.dictExponent > kLz20MaxDictExponent) return false;
  if ((o.filters & codec::FILTER_DELTA) && (o.filters & codec::FILTER_RGB)) return false;
  if (o.filters & codec::FILTER_DELTA) {
    if (o.delta.kind > 2) return false;
    if (o.delta.kind == 0 && (o.delta.channels < 1 || o.delta.channels > 4)) return false;
  }
  if (o.filters & codec::FILTER_RGB) {
    if (o.rgb.width == 0 || o.rgb.width > 0x2AAAAAAA) return false;
    if (o.rgb.periodStep == 0 || o.rgb.periodMax < o.rgb.periodStep ||
        o.rgb.periodMax > 0x7FFFFFFF)
      return false;
  }
  if (o.media.enabled) {
    if (o.media.wide > 1 || o.media.channels < 1 || o.media.channels > 4 ||
        o.media.models < 1 || o.media.models > 4)
      return false;
    if (o.media.predictor > (o.media.wide ? 2u : 4u)) return false;
  }
  return true;
}

// Streaming: the entry's bytes pass through one buffer that holds the history a match may
// reach (maxDistance bytes), a piece of new input and a look-ahead. When the parse has
// reached the piece's end the buffer slides down by the piece size, and the match finder's
// positions with it; a piece is a multiple of the finder's ring, so chain and tree slots
// keep their place. Parsing stops kLookahead bytes short of the filtered data, so that
// matches and the optimal parse's window never miss bytes that are still to come.
constexpr u32 kLookahead = 64 * 1024;
constexpr u32 kSlack = 64;  // readable bytes after the data (8-byte compares, hashes)

struct Lz20Encoder::Impl {
  bool haveHistory = false;
  u32 exponent = 0;
  u32 position = 0;    // the decoder's window position after the last entry
  std::vector<u8> buf;  // history and data; the group's history stays here between entries
  u32 filled = 0;      // bytes of buf in use
  std::unique_ptr<Packer> packer;  // kept across the entries of a solid group
  std::unique_ptr<DistSlots> slots;
  u32 level = 0;
  MediaBlockEncoder media;
};

Lz20Encoder::Lz20Encoder() : impl_(std::make_unique<Impl>()) {}
Lz20Encoder::~Lz20Encoder() = default;

void Lz20Encoder::Reset() {
  impl_->haveHistory = false;
  impl_->filled = 0;
  impl_->position = 0;
  impl_->packer.reset();
}

u64 Lz20Encoder::BufferBytes() const { return impl_->buf.size(); }
bool Lz20Encoder::HasHistory() const { return impl_->haveHistory; }
u32 Lz20Encoder::WindowPosition() const { return impl_->position; }

namespace {

}  // namespace

bool Lz20Encoder::Encode(const u8* data, std::size_t size, const Lz20Options& options,
                         bool solid, std::vector<u8>& out, Lz20EntryResult* result) {
  // The whole entry is at hand: a CALL target without stored form drops the x86 filter
  // before anything is written.
  Lz20Options o = options;
  if ((o.filters & codec::FILTER_X86) && Lz20OptionsValid(o)) {
    const Impl& im = *impl_;
    const bool continues = solid && im.haveHistory;
    const u32 window = format::WindowSize(continues ? im.exponent : o.dictExponent);
    if (!X86Representable(data, size, FlushChunks(size, window, continues ? im.position : 0)))
      o.filters &= ~codec::FILTER_X86;
  }
  MemorySource source(data, size);
  VectorSink sink(out);
  return EncodeStream(source, size, o, solid, sink, result);
}

bool Lz20Encoder::EncodeStream(ByteSource& input, u64 size, const Lz20Options& options,
                               bool solid, ByteSink& output, Lz20EntryResult* result) {
  if (!Lz20OptionsValid(options)) return false;
  Impl& im = *impl_;
  if (solid && im.haveHistory && im.exponent != options.dictExponent) return false;
  const bool continues = solid && im.haveHistory;
  if (!continues) {
    im.filled = 0;
    im.position = 0;
    im.exponent = options.dictExponent;
    im.packer.reset();
  }
  const u32 windowSize = format::WindowSize(im.exponent);
  if (!im.slots || im.slots->maxDistance != DistSlots(windowSize).maxDistance ||
      im.slots->count != DistSlots(windowSize).count)
    im.slots = std::make_unique<DistSlots>(windowSize);
  const DistSlots& slots = *im.slots;
  const u32 maxDistance = static_cast<u32>(std::min<u64>(windowSize, slots.maxDistance));
  const LevelParams& lv = kLevels[options.level];

  // Buffer: history, a piece (a power of two of at least 1 MiB, at least the ring), the
  // look-ahead; smaller when the whole entry fits.
  const u32 piece = std::max<u32>(std::bit_ceil(maxDistance), 1u << 20);
  const u64 full = u64{maxDistance} + piece + kLookahead + 256;
  const u64 needed = u64{im.filled} + size;
  const u32 capacity = static_cast<u32>(std::min(full, needed));
  if (im.buf.size() < u64{capacity} + kSlack) {
    im.buf.resize(u64{capacity} + kSlack, 0);
    im.packer.reset();  // the buffer moved; the history is inserted again below
  }
  // The finder's tables are sized for the data they will see: the history, the entry and,
  // in a group, what may follow (the window).
  const u32 span = static_cast<u32>(std::min<u64>(
      u64{maxDistance}, std::max<u64>(needed, continues ? u64{maxDistance} : needed)));
  if (im.packer && (im.level != options.level || im.packer->Span() < span)) im.packer.reset();
  if (!im.packer) {
    im.packer = std::make_unique<Packer>(im.buf.data(), std::max<u32>(span, 1), im.filled,
                                         maxDistance, lv, slots);
    im.level = options.level;
  }
  Packer& packer = *im.packer;
  packer.NewEntry();

  u32 filters = options.filters & (codec::FILTER_X86 | codec::FILTER_DELTA | codec::FILTER_RGB);
  if (size >= (u64{1} << 31)) filters &= ~codec::FILTER_X86;  // beyond the filter's counters

  // entry offset of buffer position p: p + origin (origin grows with every slide).
  u64 origin = 0 - u64{im.filled};
  u64 read = 0;  // entry bytes read so far
  auto fill = [&]() -> bool {
    while (read < size && im.filled < capacity) {
      const u64 want = std::min<u64>(capacity - im.filled, size - read);
      const i64 n = input.Read(im.buf.data() + im.filled, static_cast<std::size_t>(want));
      if (n <= 0) return false;
      im.filled += static_cast<u32>(n);
      read += static_cast<u64>(n);
    }
    return true;
  };
  if (!fill()) return false;
  // With the whole entry in the buffer the x86 test is exact before anything is written;
  // otherwise a target without stored form, met later, fails the entry.
  if ((filters & codec::FILTER_X86) && read == size &&
      !X86Representable(im.buf.data() + (im.filled - size), size,
                        FlushChunks(size, windowSize, im.position)))
    filters &= ~codec::FILTER_X86;

  std::vector<u8> out;
  BitWriter bits(out);
  const bool header = filters != 0 || options.alwaysFilterHeader;
  if (header) WriteFilterHeader(bits, filters, options.delta, options.rgb);
  FilterStream filterStream;
  filterStream.Begin(filters, options.delta, options.rgb, size, windowSize, im.position);
  auto drain = [&]() -> bool {
    if (out.empty()) return true;
    const bool ok = output.Write(out.data(), out.size());
    out.clear();
    return ok;
  };

  BlockSearch search;
  search.twoTables = lv.twoTables;
  search.layout = options.layout;
  search.lowDist = options.lowDist;
  std::vector<Token> tokens;
  tokens.reserve(kBlockSymbolsMax);
  BlockPlan plan;
  Lz20EntryResult stats;
  // Block splitting: a block whose halves come out smaller on their own (the statistics
  // change inside it) is written as two, each half tried again once more. The split is
  // decided on single-table plans, which cost a fraction of the full search.
  const u32 splitDepth = lv.split;
  BlockPlan half;
  BlockSearch quick = search;
  quick.twoTables = false;
  if (quick.layout != BlockLayout::OnePreCoded && quick.layout != BlockLayout::OneDelta)
    quick.layout = BlockLayout::Auto;
  std::function<void(const Token*, u32, u32)> writeSplit = [&](const Token* t, u32 n, u32 depth) {
    if (depth > 0 && n >= 2048) {
      PlanBlock(t, n, slots, quick, plan);
      const u64 whole = plan.bits;
      PlanBlock(t, n / 2, slots, quick, half);
      const u64 first = half.bits;
      PlanBlock(t + n / 2, n - n / 2, slots, quick, half);
      if (first + half.bits < whole) {
        writeSplit(t, n / 2, depth - 1);
        writeSplit(t + n / 2, n - n / 2, depth - 1);
        return;
      }
    }
    PlanBlock(t, n, slots, search, plan);
    WriteBlock(bits, t, n, slots, plan);
    packer.GetPrices().Update(plan, t, n);
    ++stats.lzBlocks;
    stats.twoTableBlocks += plan.twoTables;
    stats.deltaCodedBlocks += !plan.twoTables && plan.deltaCoded;
    stats.lowDistBlocks += plan.lowDist;
  };
  auto writeTokens = [&](const Token* t, u32 n) {
    if (n == 0) return;
    writeSplit(t, n, splitDepth);
    packer.Adapt(t, n);
  };

  const MediaBlockParams mp{options.media.wide, options.media.predictor, options.media.channels,
                            options.media.models};
  std::vector<u8> trial;
  std::vector<Token> pending;
  auto flushPending = [&]() {
    for (std::size_t i = 0; i < pending.size(); i += kBlockSymbolsMax) {
      const u32 n = static_cast<u32>(std::min<std::size_t>(kBlockSymbolsMax, pending.size() - i));
      writeTokens(pending.data() + i, n);
    }
    pending.clear();
  };
  // 32760 bytes, a multiple of every frame size up to 8 bytes, keeps the samples of later
  // blocks aligned as in the first.
  constexpr u32 kSegment = kMediaBlockBytesMax / 24 * 24;

  for (;;) {
    // Filter what arrived; the frontier is where the parse may look up to.
    const u64 doneBefore = filterStream.Done();
    if (!filterStream.Advance(im.buf.data() + static_cast<u32>(doneBefore - origin),
                              read)) return false;
    const u32 avail = static_cast<u32>(filterStream.Done() - origin);
    const bool last = read == size && filterStream.Done() == size;
    const u32 stop = last ? avail : (avail > kLookahead ? avail - kLookahead : 0);
    packer.SetAvail(avail);
    if (!options.media.enabled) {
      while (packer.Position() < stop) {
        packer.Parse(stop, tokens, kBlockSymbolsMax);
        if (tokens.size() >= kBlockSymbolsMax) {
          writeTokens(tokens.data(), static_cast<u32>(tokens.size()));
          tokens.clear();
          if (!drain()) return false;
        }
      }
    } else {
      // Segments that never cross the window's end; each goes as LZ or multimedia block,
      // whichever is smaller.
      while (packer.Position() < stop) {
        const u32 from = packer.Position();
        const u64 offset = from + origin;  // entry offset
        const u32 windowPos = static_cast<u32>((im.position + offset) & (windowSize - 1));
        const u32 len = static_cast<u32>(
            std::min<u64>({size - offset, kSegment, windowSize - windowPos}));
        const RepState saved = packer.Reps();
        tokens.clear();
        packer.SetMatchEnd(from + len);  // matches end with the segment
        packer.Parse(from + len, tokens, ~0u);
        packer.SetMatchEnd(avail);
        PlanBlock(tokens.data(), static_cast<u32>(tokens.size()), slots, search, plan);
        trial.clear();
        BitWriter tb(trial);
        im.media.Write(tb, mp, im.buf.data() + from, len);
        if (tb.BitCount() < plan.bits) {
          flushPending();
          packer.Reps() = saved;
          im.media.Write(bits, mp, im.buf.data() + from, len);
          ++stats.mediaBlocks;
        } else {
          pending.insert(pending.end(), tokens.begin(), tokens.end());
          if (pending.size() >= kBlockSymbolsMax) {
            const std::size_t whole = pending.size() - pending.size() % kBlockSymbolsMax;
            for (std::size_t i = 0; i < whole; i += kBlockSymbolsMax)
              writeTokens(pending.data() + i, kBlockSymbolsMax);
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
          }
        }
        tokens.clear();
        if (!drain()) return false;
      }
    }
    if (last) break;
    // Slide: keep the history the next positions may reach, read the next piece.
    if (im.filled == capacity) {
      // The parse stops a look-ahead short of the buffer's end, past history and piece.
      if (packer.Position() < u64{maxDistance} + piece) return false;
      std::memmove(im.buf.data(), im.buf.data() + piece, im.filled - piece);
      im.filled -= piece;
      origin += piece;
      packer.Slide(piece);
    }
    if (!fill()) return false;
  }
  writeTokens(tokens.data(), static_cast<u32>(tokens.size()));
  tokens.clear();
  flushPending();
  bits.Finish();
  if (!drain()) return false;

  im.position = static_cast<u32>((im.position + size) & (windowSize - 1));
  im.haveHistory = true;
  if (result) {
    *result = stats;
    result->filterHeader = header ? 1 : 0;
    result->filters = filters;
  }
  return true;
}

}  // namespace vlr::pack
