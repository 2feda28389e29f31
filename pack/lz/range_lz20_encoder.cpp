// Range-coded LZ packing, format version 20 method 7 (see range_lz20_encoder.h).
#include "pack/lz/range_lz20_encoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "codec/filters/filter_flags.h"
#include "codec/lz/range_lz20_constants.h"
#include "common/format.h"
#include "pack/coding/bit_writer.h"
#include "pack/coding/range_encoder.h"
#include "pack/filters/forward_filters.h"
#include "pack/lz/match_finder.h"

namespace vlr::pack {

using namespace rlz20;

namespace {

// ---- Prices -------------------------------------------------------------------------------
// A symbol of frequency f in a model of total t costs log2(t / f) bits, kept in 1/64 bit.
// Every model total stays below 2048 (limits up to 1023 plus one increment).
constexpr u32 kBit = 64;
constexpr u32 kLogSize = 2048;

// Base-2 logarithms in price units, so a price takes two lookups and a subtraction. Entry 0 is set
// by hand because log2(0) is not finite; a frequency of 0 would then be priced like a frequency of
// 1.
struct LogTable {
  u32 v[kLogSize];
  LogTable() {
    v[0] = 0;
    for (u32 x = 1; x < kLogSize; ++x)
      v[x] = static_cast<u32>(std::lround(std::log2(static_cast<double>(x)) * kBit));
  }
};
const LogTable kLog;

// For a total of 1024 and a frequency of 256 this gives 640 - 512 = 128, two bits. The total is
// used as an index without a check, so model limits may not grow to where a total reaches
// kLogSize.
u32 Price(const FreqModelEncoder& m, u32 s) { return kLog.v[m.Total()] - kLog.v[m.Frequency(s)]; }
u32 Price(const BitModelEncoder& m, u32 b) { return kLog.v[m.Total()] - kLog.v[m.Frequency(b)]; }

// ---- Models and coder state, as the decoder keeps them -----------------------------------
struct Models {
  std::vector<NibbleByteModelEncoder> afterLiteral, afterMatch;  // 256 each, by context
  std::vector<BitModelEncoder> matchFlags, repeatFlags;
  std::vector<FreqModelEncoder> distSlot;  // by match length 2, 3, 4, 5+
  FreqModelEncoder lowDist{kLowDistSymbols, kLowDistIncrement, kLowDistLimit};
  std::vector<FreqModelEncoder> matchLength, repeatLength, choice;  // by kind
  std::vector<FreqModelEncoder> matchExtra, repeatExtra;  // kind * kExtraSlots + slot - 2

  Models()
      : afterLiteral(256, NibbleByteModelEncoder(kLiteralAfterLiteralIncrement, kLiteralLimit)),
        afterMatch(256, NibbleByteModelEncoder(kLiteralAfterMatchIncrement, kLiteralLimit)),
        matchFlags(kMatchFlags, BitModelEncoder(kFlagIncrement, kFlagLimit)),
        repeatFlags(kRepeatFlags, BitModelEncoder(kFlagIncrement, kFlagLimit)),
        distSlot(kDistSlotModels, FreqModelEncoder(kDistSlots, kDistSlotIncrement, kDistSlotLimit)),
        matchLength(kKinds, FreqModelEncoder(kLengthSlots, kLengthSlotIncrement, kLengthSlotLimit)),
        repeatLength(kKinds, FreqModelEncoder(kLengthSlots, kLengthSlotIncrement, kLengthSlotLimit)),
        choice(kKinds, FreqModelEncoder(kRepeatChoices, kRepeatChoiceIncrement, kRepeatChoiceLimit)) {
    // The order of these loops is the index: kind * kExtraSlots + slot - kFirstExtraSlot.
    // PutLength and PriceTables::Lengths take a pointer to a kind's first model and rely on it.
    for (u32 k = 0; k < kKinds; ++k)
      for (u32 s = kFirstExtraSlot; s < kLengthSlots; ++s) {
        matchExtra.emplace_back(kLengthExtraSymbols[s], kLengthExtraIncrement[s], kLengthExtraLimit);
        repeatExtra.emplace_back(kLengthExtraSymbols[s], kLengthExtraIncrement[s], kLengthExtraLimit);
      }
  }
  void Reset() {
    for (auto& m : afterLiteral) m.Reset();
    for (auto& m : afterMatch) m.Reset();
    for (auto& m : matchFlags) m.Reset();
    for (auto& m : repeatFlags) m.Reset();
    for (auto* v : {&distSlot, &matchLength, &repeatLength, &choice, &matchExtra, &repeatExtra})
      for (auto& m : *v) m.Reset();
    lowDist.Reset();
  }
};

// Per-entry state of the decoder; distances here are real distances (coded value + 1).
struct State {
  // Distance 1 is already present before any copy was coded. At buffer position 0 there is nothing
  // to copy from, which Expand rules out through Reach.
  u32 rep[kRepCount] = {1, 1, 1, 1};  // rep[0] newest
  u32 lastLength = 0;    // of the latest repeat match with choice 0..3 (0: none yet)
  u32 lastDistance = 0;
  u32 current = 1;       // distance of the latest copy
  // Holds two bits per item and forgets older ones, so kinds >> 2 stays below 4 and can be used
  // directly in the flag indices.
  u32 kinds = 0;         // kind of the last item | kind of the one before << 2
  u32 context = 0;       // literal context byte
};

enum Op : u8 { kOpLiteral, kOpMatch, kOpRepeat, kOpOneByte, kOpLastRepeat };

struct Item {
  u8 op = kOpLiteral;
  u8 choice = 0;    // repeat choice 0..3 for kOpRepeat
  u32 length = 1;
  u32 distance = 0;  // kOpMatch
};

// The state after coding item at buffer position pos (the decoder's update rules).
void Advance(State& s, const Item& it, const u8* buf, u32 pos) {
  u32 kind = kKindLiteral;
  switch (it.op) {
    // A literal leaves all distances alone; the byte itself becomes the context of the next
    // literal.
    case kOpLiteral:
      s.context = buf[pos];
      s.kinds = ((s.kinds & 3) << 2) | kKindLiteral;
      return;
    case kOpMatch:
      // The oldest distance drops out. The new one is not looked up among the others, so the same
      // distance can stand in several places; Expand skips such duplicates.
      for (u32 j = kRepCount - 1; j > 0; --j) s.rep[j] = s.rep[j - 1];
      s.rep[0] = s.current = it.distance;
      kind = kKindMatch;
      break;
    case kOpRepeat: {
      const u32 d = s.rep[it.choice];
      // Move to front: with rep = {10, 20, 30, 40} and choice 2 the result is {30, 10, 20, 40}.
      // The distance must be read before the shift overwrites its place.
      for (u32 j = it.choice; j > 0; --j) s.rep[j] = s.rep[j - 1];
      s.rep[0] = s.current = s.lastDistance = d;
      s.lastLength = it.length;
      kind = kKindRepeat;
      break;
    }
    // The copy uses the current distance, so neither rep, current nor the remembered repeat
    // changes; only the kind and the context do.
    case kOpOneByte:
      kind = kKindOneByte;
      break;
    // Repeats both length and distance of the latest kOpRepeat. The order of rep is left as it
    // was, unlike after a kOpRepeat.
    default:  // kOpLastRepeat
      s.current = s.lastDistance;
      kind = kKindRepeat;
      break;
  }
  // The byte that the copy would have produced next, had it gone on: a good hint for the literal
  // that ends a match. For pos 100, length 5 and distance 20 it is buf[85]. Since current is at
  // least 1, the index lies below the next position, so a decoder has that byte already.
  s.context = buf[pos + it.length - s.current];
  s.kinds = ((s.kinds & 3) << 2) | kind;
}

// Codes items with the live models and keeps the decoder's state.
struct Coder {
  Models m;
  State s;

  void PutLength(RangeEncoder& rc, FreqModelEncoder& slots, FreqModelEncoder* extra, u32 length,
                 RangeLz20Stats& st) {
    // Lengths from kLongLength on share one code and send the excess as plain bits: with
    // kLongLength 257, length 300 is coded as 257 followed by the value 43. The excess must fit
    // kLongLengthBits, which is why Step caps its limit at kMaxLength.
    const u32 coded = std::min(length, kLongLength);
    const u32 slot = LengthSlot(coded);
    slots.Encode(rc, slot);
    if (slot >= kFirstExtraSlot) extra[slot - kFirstExtraSlot].Encode(rc, coded - kLengthBase[slot]);
    if (coded == kLongLength) {
      rc.DirectBits(length - kLongLength, kLongLengthBits);
      ++st.longLengths;
    }
    ++st.lengthSlots[slot];
  }

  void Put(RangeEncoder& rc, const Item& it, const u8* buf, u32 pos, u64 produced,
           RangeLz20Stats& st) {
    // The models are picked from the state before this item. PriceTables and Expand use the same
    // indices, and a change here must be made there too, or the search would optimize prices that
    // are not paid.
    const u32 last = s.kinds & 3, before = s.kinds >> 2;
    BitModelEncoder& flag = m.matchFlags[(produced & 3) + 4 * (last + 4 * before)];
    if (it.op == kOpLiteral) {
      flag.Encode(rc, 0);
      (last == kKindLiteral ? m.afterLiteral : m.afterMatch)[s.context].Encode(rc, buf[pos]);
      ++st.literals;
    } else {
      flag.Encode(rc, 1);
      BitModelEncoder& repeat = m.repeatFlags[last + 4 * before];
      if (it.op == kOpMatch) {
        repeat.Encode(rc, 0);
        PutLength(rc, m.matchLength[last], &m.matchExtra[last * kExtraSlots], it.length, st);
        // The slot gives the magnitude of the distance and rest its offset within the slot. The
        // lowest kLowDistBits of a large offset go through an adaptive model, since they often
        // follow a pattern in structured data; the bits above them are sent unmodelled.
        const u32 d = it.distance - 1;
        const u32 slot = DistSlot(d);
        const u32 extra = DistExtraBits(slot);
        const u32 rest = d - DistBase(slot);
        m.distSlot[std::min<u32>(it.length, 5) - 2].Encode(rc, slot);
        if (extra < kLowDistBits) {
          rc.DirectBits(rest, extra);
        } else {
          rc.DirectBits(rest >> kLowDistBits, extra - kLowDistBits);
          m.lowDist.Encode(rc, rest & (kLowDistSymbols - 1));
        }
        ++st.matches;
        ++st.distSlots[slot];
      } else {
        repeat.Encode(rc, 1);
        FreqModelEncoder& choice = m.choice[last];
        if (it.op == kOpRepeat) {
          choice.Encode(rc, it.choice);
          PutLength(rc, m.repeatLength[last], &m.repeatExtra[last * kExtraSlots], it.length, st);
          ++st.repeats[it.choice];
        } else if (it.op == kOpOneByte) {
          choice.Encode(rc, kChoiceOneByte);
          ++st.oneBytes;
        } else {
          choice.Encode(rc, kChoiceLastRepeat);
          ++st.lastRepeats;
        }
      }
    }
    // Must come last: everything above, the context of a literal included, has to be coded with
    // the state the decoder holds before it knows the item.
    Advance(s, it, buf, pos);
  }
};

// ---- Parse ------------------------------------------------------------------------------
struct LevelParams {
  u32 depth;   // chain links or tree nodes visited per search
  u32 nice;    // a match this long is taken at once
  u32 window;  // positions per shortest-path search (prices refreshed for each)
  FinderShape shape;
};

// Levels 1 to 4 follow hash chains (an insert is one write), 5 to 9 search binary trees
// (deeper for the same time, every match length met on the way).
constexpr FinderShape kC = FinderShape::Chains, kT = FinderShape::Tree;
// Indexed directly by options.level. The window must not be 0 in a level that is used, as Step
// would then advance by nothing and the loop around it would not end.
constexpr LevelParams kLevels[kLz20MaxLevel + 1] = {
    {0, 0, 0, kC},
    {4, 16, 1024, kC},  {8, 24, 1024, kC},  {12, 32, 1024, kC}, {24, 48, 1024, kC},
    {16, 64, 2048, kT}, {24, 96, 2048, kT}, {32, 128, 2048, kT}, {48, 192, 2048, kT},
    {96, 256, 2048, kT},
};

// Marks a node not reached yet. Real path costs stay far below it: a modelled symbol costs at most
// about 11 * 64 = 704 units and a window has at most 2048 positions.
constexpr u32 kInfinity = 0xFFFFFFFFu;

// Model prices frozen for one search window.
struct PriceTables {
  u32 matchFlag[kMatchFlags][2];
  u32 repeatFlag[kRepeatFlags][2];
  u32 choice[kKinds][kRepeatChoices];
  u32 matchLength[kKinds][kLongLength + 1];   // lengths 2..257 (257: before its 14 bits)
  u32 repeatLength[kKinds][kLongLength + 1];
  u32 distSlot[kDistSlotModels][kDistSlots];
  u32 lowDist[kLowDistSymbols];

  // Taken once per window, since the models change with every coded item and pricing each
  // candidate from them would be slow. Literal prices are not in here; see LiteralPrice.
  void From(const Models& m) {
    for (u32 i = 0; i < kMatchFlags; ++i)
      for (u32 b = 0; b < 2; ++b) matchFlag[i][b] = Price(m.matchFlags[i], b);
    for (u32 i = 0; i < kRepeatFlags; ++i)
      for (u32 b = 0; b < 2; ++b) repeatFlag[i][b] = Price(m.repeatFlags[i], b);
    for (u32 k = 0; k < kKinds; ++k) {
      for (u32 c = 0; c < kRepeatChoices; ++c) choice[k][c] = Price(m.choice[k], c);
      Lengths(m.matchLength[k], &m.matchExtra[k * kExtraSlots], matchLength[k]);
      Lengths(m.repeatLength[k], &m.repeatExtra[k * kExtraSlots], repeatLength[k]);
    }
    for (u32 i = 0; i < kDistSlotModels; ++i)
      for (u32 s = 0; s < kDistSlots; ++s) distSlot[i][s] = Price(m.distSlot[i], s);
    for (u32 s = 0; s < kLowDistSymbols; ++s) lowDist[s] = Price(m.lowDist, s);
  }
  // Fills one price for each length a slot and its extra symbol can express: the slot's price
  // plus, from kFirstExtraSlot on, the price of the extra symbol. Entries below the first base are
  // not written and must not be read.
  static void Lengths(const FreqModelEncoder& slots, const FreqModelEncoder* extra, u32* out) {
    for (u32 s = 0; s < kLengthSlots; ++s) {
      const u32 sp = Price(slots, s);
      const u32 n = s >= kFirstExtraSlot ? kLengthExtraSymbols[s] : 1;
      for (u32 e = 0; e < n; ++e)
        out[kLengthBase[s] + e] = sp + (s >= kFirstExtraSlot ? Price(extra[s - kFirstExtraSlot], e) : 0);
    }
  }
  // Every long length costs the same: the code for kLongLength plus its fixed bits, 14 * 64 = 896
  // units.
  static u32 Length(const u32* table, u32 length) {
    return length < kLongLength ? table[length] : table[kLongLength] + kLongLengthBits * kBit;
  }
  // Follows the distance part of Coder::Put step by step: slot model by length, plain bits at kBit
  // each, then the modelled low bits. The slot's price depends on the length, so a distance cheap
  // for length 5 may be dear for length 2.
  u32 Distance(u32 length, u32 distance) const {
    const u32 d = distance - 1;
    const u32 slot = DistSlot(d);
    const u32 extra = DistExtraBits(slot);
    u32 p = distSlot[std::min<u32>(length, 5) - 2][slot];
    if (extra < kLowDistBits) return p + extra * kBit;
    return p + (extra - kLowDistBits) * kBit + lowDist[(d - DistBase(slot)) & (kLowDistSymbols - 1)];
  }
};

// Shortest-path parse over windows of the buffer. Step freezes prices, runs through the positions
// as nodes, lets Expand offer each item that can start there, and then codes the cheapest path.
// The finder keeps a pointer into the buffer, so the parser must be rebuilt when the buffer is
// reallocated and told through Slide when its bytes move.
class Parser {
 public:
  // buf: the buffer, filled up to start with history; span sizes the finder's tables.
  Parser(const u8* buf, u32 span, u32 start, u32 maxDistance, const LevelParams& lv)
      : buf_(buf), span_(span), next_(start), avail_(start), maxDistance_(maxDistance), lv_(lv) {
    finder_.Init(buf, span, maxDistance, lv.depth, lv.nice, 22, lv.shape, true);
    // Init took span as the size, but only the bytes below start are filled. The limit has to be
    // corrected before the history is inserted.
    finder_.SetLimit(start);
    // History further back than maxDistance cannot be reached by a match, so its positions are not
    // worth inserting.
    inserted_ = start > maxDistance ? start - maxDistance : 0;
    InsertUpTo(start);
    // One node more than positions: node n stands for the end of the window.
    nodes_.resize(lv.window + 1);
    prices_ = std::make_unique<PriceTables>();
  }

  u32 Position() const { return next_; }
  u32 Span() const { return span_; }
  void SetAvail(u32 avail) {
    avail_ = avail;
    finder_.SetLimit(avail);
  }
  // The caller has already moved the bytes down by delta. Positions here and in the finder must
  // follow by the same amount, and delta must be a multiple of the finder's ring (see
  // MatchFinder::Rebase).
  void Slide(u32 delta) {
    next_ -= delta;
    avail_ -= delta;
    inserted_ = inserted_ > delta ? inserted_ - delta : 0;
    finder_.Rebase(delta);
    finder_.SetLimit(avail_);
  }

  // Parses and codes one search window from the current position, ending before end (a
  // match taken at once may reach further, up to the bytes available). origin: entry
  // offset of buffer position 0 (the match flags follow the entry's byte count).
  void Step(u32 end, u64 origin, Coder& coder, RangeEncoder& rc, RangeLz20Stats& st) {
    const u32 start = next_;
    const u32 n = std::min(lv_.window, end - start);
    // The models do not change until the path is coded below, so these prices hold for the whole
    // search.
    prices_->From(coder.m);
    nodes_[0].cost = 0;
    nodes_[0].st = coder.s;
    for (u32 i = 1; i <= n; ++i) nodes_[i].cost = kInfinity;
    u32 stop = n;
    Item longItem;
    longItem.length = 0;
    for (u32 i = 0; i < n; ++i) {
      const u32 pos = start + i;
      // Catches up on positions that a match taken at once jumped over. They were never searched,
      // but later matches may start there, and a tree needs every position in order.
      InsertUpTo(pos);
      // Matches may run past the window but not past the final bytes: what lies beyond avail_ may
      // still be changed by a filter.
      const u32 limit = std::min<u32>(avail_ - pos, kMaxLength);
      MatchCandidates mc;
      mc.length = mc.distance3 = mc.distance2 = mc.count = 0;
      const bool insert = inserted_ == pos;
      if (limit >= 2) finder_.Find(pos, limit, mc, insert);
      else if (insert) finder_.Insert(pos);
      if (insert) ++inserted_;
      if (nodes_[i].cost == kInfinity) continue;
      // The room n - i keeps ordinary items from ending beyond node n. Only longItem may pass the
      // window's end.
      if (Expand(i, pos, limit, n - i, mc, origin, longItem)) {
        stop = i;
        break;
      }
    }
    // The from links lead backwards from the end, so the nodes are collected here and coded in
    // reverse order below. Each node stores the item that arrives at it. A literal is offered from
    // every node, so the stop node always has a path.
    path_.clear();
    for (u32 at = stop; at != 0; at = nodes_[at].from) path_.push_back(at);
    u32 pos = start;
    for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
      const Item& item = nodes_[*it].item;
      coder.Put(rc, item, buf_, pos, pos + origin, st);
      pos += item.length;
    }
    // This match starts at the stop node and is therefore coded after the path that leads there.
    if (longItem.length != 0) {
      coder.Put(rc, longItem, buf_, pos, pos + origin, st);
      pos += longItem.length;
    }
    next_ = pos;
  }

 private:
  struct Node {
    u32 cost = kInfinity;
    u32 from = 0;
    Item item;
    State st;
  };

  void InsertUpTo(u32 pos) {
    while (inserted_ < pos) finder_.Insert(inserted_++);
  }
  // Largest distance usable at pos: not before the buffer's start and not beyond the format's or
  // the window's maximum.
  u32 Reach(u32 pos) const { return std::min(pos, maxDistance_); }

  // A node keeps only its cheapest arrival, with the state that path leads to. A slightly dearer
  // path with better repeat distances is lost, so the result is an approximation of the best
  // parse. On equal cost the earlier offer stays.
  void Relax(u32 to, u32 cost, u32 from, const Item& item, const State& st) {
    Node& n = nodes_[to];
    if (cost < n.cost) {
      n.cost = cost;
      n.from = from;
      n.item = item;
      n.st = st;
    }
  }
  // The state is advanced on a copy, because node i's own state is still needed for its other
  // items.
  void RelaxItem(u32 i, u32 pos, u32 cost, const Item& item, const State& from) {
    State ns = from;
    Advance(ns, item, buf_, pos);
    Relax(i + item.length, cost, i, item, ns);
  }

  // Every way on from node i; true when a match of the nice length ends the window there
  // (longItem is then that match).
  bool Expand(u32 i, u32 pos, u32 limit, u32 room, const MatchCandidates& mc, u64 origin,
              Item& longItem) {
    const PriceTables& p = *prices_;
    const Node& nd = nodes_[i];
    const State s = nd.st;
    const u32 cost = nd.cost;
    const u32 last = s.kinds & 3, before = s.kinds >> 2;
    const u32* flag = p.matchFlag[((pos + origin) & 3) + 4 * (last + 4 * before)];
    const u32 newMatch = cost + flag[1] + p.repeatFlag[last + 4 * before][0];
    const u32 repeat = cost + flag[1] + p.repeatFlag[last + 4 * before][1];
    const u32 reach = Reach(pos);

    Item lit;
    RelaxItem(i, pos, cost + flag[0] + LiteralPrice(last, s.context, buf_[pos]), lit, s);
    // A single byte from the current distance, often cheaper than a literal because no byte value
    // has to be coded.
    if (s.current <= reach && buf_[pos] == buf_[pos - s.current]) {
      Item one;
      one.op = kOpOneByte;
      RelaxItem(i, pos, repeat + p.choice[last][kChoiceOneByte], one, s);
    }
    if (limit < 2) return false;

    for (u32 k = 0; k < kRepCount; ++k) {
      const u32 d = s.rep[k];
      if (d > reach) continue;
      bool seen = false;
      // The same distance under a later choice brings nothing new, so only its first place in rep
      // is tried.
      for (u32 j = 0; j < k; ++j) seen |= s.rep[j] == d;
      if (seen) continue;
      const u32 full = finder_.MatchLength(pos, d, limit);
      if (full < kMinLength) continue;
      Item it;
      it.op = kOpRepeat;
      it.choice = static_cast<u8>(k);
      // Taken without comparing prices: on long runs, relaxing every length at every position
      // would cost much time for little gain. The full length is kept here, not cut to room.
      if (full >= lv_.nice) {
        it.length = full;
        longItem = it;
        return true;
      }
      const u32 base = repeat + p.choice[last][k];
      // Every shorter length is offered too, as ending early may let a cheaper item follow.
      for (u32 L = kMinLength; L <= std::min(full, room); ++L) {
        it.length = L;
        RelaxItem(i, pos, base + PriceTables::Length(p.repeatLength[last], L), it, s);
      }
    }
    // The item carries no length of its own, so it is usable only when the whole remembered length
    // matches and fits into both the window and the available bytes.
    if (s.lastLength != 0 && s.lastLength <= room && s.lastLength <= limit &&
        s.lastDistance <= reach &&
        finder_.MatchLength(pos, s.lastDistance, s.lastLength) == s.lastLength) {
      Item it;
      it.op = kOpLastRepeat;
      it.length = s.lastLength;
      RelaxItem(i, pos, repeat + p.choice[last][kChoiceLastRepeat], it, s);
    }

    Item it;
    it.op = kOpMatch;
    // Checked after the repeats, so a repeat of the nice length wins over a new match, whose
    // distance would have to be coded.
    if (mc.length >= lv_.nice) {
      it.length = mc.length;
      it.distance = mc.distance;
      longItem = it;
      return true;
    }
    const u32* lengths = p.matchLength[last];
    auto relaxMatch = [&](u32 L, u32 d) {
      it.length = L;
      it.distance = d;
      RelaxItem(i, pos, newMatch + PriceTables::Length(lengths, L) + p.Distance(L, d), it, s);
    };
    // The finder reports these two separately, as the nearest occurrence of 2 and 3 bytes; its
    // list starts at length 4.
    if (mc.distance2 != 0 && room >= 2) relaxMatch(2, mc.distance2);
    if (mc.distance3 != 0 && room >= 3) relaxMatch(3, mc.distance3);
    u32 shorter = 3;
    // Each length goes with the first distance that reaches it. With entries of length 5 at
    // distance 100 and length 9 at distance 4000, lengths 4 and 5 use 100 and lengths 6 to 9 use
    // 4000.
    for (u32 m = 0; m < mc.count; ++m) {
      const u32 top = std::min(mc.lengths[m], room);
      for (u32 L = shorter + 1; L <= top; ++L) relaxMatch(L, mc.distances[m]);
      shorter = std::max(shorter, mc.lengths[m]);
    }
    return false;
  }

  // Reads the live models instead of a table: there are two sets of 256 contexts, and a window
  // touches only few of their prices. A byte is coded as its high nibble and then its low nibble
  // under the model that the high one selects.
  u32 LiteralPrice(u32 last, u32 context, u32 byte) const {
    const NibbleByteModelEncoder& m =
        (last == kKindLiteral ? coder_->m.afterLiteral : coder_->m.afterMatch)[context];
    return Price(m.High(), byte >> 4) + Price(m.Low(byte >> 4), byte & 15);
  }

 public:
  // Must be set before Step, and must be the same coder that Step is given; otherwise literals are
  // priced by models that do not code them.
  const Coder* coder_ = nullptr;  // the models whose literal prices the search reads

 private:
  const u8* buf_;
  u32 span_;
  u32 next_;      // next position to parse
  u32 avail_;     // bytes below are final
  u32 inserted_;  // positions below are in the tree
  u32 maxDistance_;
  LevelParams lv_;
  MatchFinder finder_;
  std::vector<Node> nodes_;
  std::vector<u32> path_;
  std::unique_ptr<PriceTables> prices_;
};

// Streaming: the buffer holds the history a match may reach, a piece of new input and a
// look-ahead; it slides down by a piece when the parse has reached the piece's end (a
// piece is a multiple of the tree's ring, so its slots keep their place).
constexpr u32 kLookahead = 64 * 1024;
constexpr u32 kSlack = 64;  // readable bytes after the data (8-byte compares, hashes)
// Packed bytes collected before they are passed on to the sink.
constexpr std::size_t kDrainBytes = 1u << 16;

}  // namespace

// What outlives one entry. buf, filled, parser and coder.m belong together: in a solid group the
// next entry appends its data after the history, and the parser goes on where it stopped.
struct RangeLz20Encoder::Impl {
  bool haveHistory = false;
  u32 exponent = 0;
  u32 position = 0;     // the decoder's window position after the last entry
  std::vector<u8> buf;  // history and data; the group's history stays here between entries
  u32 filled = 0;       // bytes of buf in use
  std::unique_ptr<Parser> parser;
  u32 level = 0;
  Coder coder;  // models and state, kept across the entries of a solid group
};

RangeLz20Encoder::RangeLz20Encoder() : impl_(std::make_unique<Impl>()) {}
RangeLz20Encoder::~RangeLz20Encoder() = default;

// The buffer keeps its memory for the next group. The models are not reset here: without history
// the next EncodeStream call does that.
void RangeLz20Encoder::Reset() {
  impl_->haveHistory = false;
  impl_->filled = 0;
  impl_->position = 0;
  impl_->parser.reset();
}

bool RangeLz20Encoder::HasHistory() const { return impl_->haveHistory; }
u32 RangeLz20Encoder::WindowPosition() const { return impl_->position; }
u64 RangeLz20Encoder::BufferBytes() const { return impl_->buf.size(); }

bool RangeLz20Encoder::Encode(const u8* data, std::size_t size, const Lz20Options& options,
                              bool solid, std::vector<u8>& out, RangeLz20Stats* stats) {
  Lz20Options o = options;
  // The whole input is at hand here, so the x86 filter can be judged before streaming starts, even
  // for data larger than the buffer. Invalid options skip this and are refused by EncodeStream.
  if ((o.filters & codec::FILTER_X86) && Lz20OptionsValid(o)) {
    const Impl& im = *impl_;
    const bool continues = solid && im.haveHistory;
    const u32 window = format::WindowSize(continues ? im.exponent : o.dictExponent);
    if (!X86Representable(data, size, FlushChunks(size, window, continues ? im.position : 0)))
      o.filters &= ~codec::FILTER_X86;
  }
  MemorySource source(data, size);
  VectorSink sink(out);
  return EncodeStream(source, size, o, solid, sink, stats);
}

bool RangeLz20Encoder::EncodeStream(ByteSource& input, u64 size, const Lz20Options& options,
                                    bool solid, ByteSink& output, RangeLz20Stats* stats) {
  if (!Lz20OptionsValid(options)) return false;
  Impl& im = *impl_;
  // A solid group shares one window, so its size cannot change while there is history.
  if (solid && im.haveHistory && im.exponent != options.dictExponent) return false;
  const bool continues = solid && im.haveHistory;
  if (!continues) {
    im.filled = 0;
    im.position = 0;
    im.exponent = options.dictExponent;
    im.parser.reset();
    im.coder.m.Reset();
  }
  // Repeat distances, kinds and context start afresh with every entry, even in a solid group; only
  // the models and the history carry over.
  im.coder.s = State{};
  const u32 windowSize = format::WindowSize(im.exponent);
  const u32 maxDistance = std::min(windowSize, kMaxDistance);
  const LevelParams& lv = kLevels[options.level];

  // Both this and the finder's ring are powers of two and the ring is never the larger one, so a
  // slide by a piece is a multiple of the ring as Rebase demands.
  const u32 piece = std::max<u32>(std::bit_ceil(maxDistance), 1u << 20);
  // History, one piece and the look-ahead, plus 256 bytes of margin for data that the filter
  // stream has not finished yet. With that margin the parse can pass maxDistance + piece before
  // the buffer has to slide.
  const u64 full = u64{maxDistance} + piece + kLookahead + 256;
  const u64 needed = u64{im.filled} + size;
  const u32 capacity = static_cast<u32>(std::min(full, needed));
  // The buffer only grows. Resizing keeps the history bytes but may move them, which leaves the
  // finder's pointer invalid.
  if (im.buf.size() < u64{capacity} + kSlack) {
    im.buf.resize(u64{capacity} + kSlack, 0);
    im.parser.reset();  // the buffer moved; the history is inserted again below
  }
  // A first entry gets tables sized to its data, so small files stay cheap. An entry that
  // continues a group gets tables for the full distance at once, which spares further rebuilding
  // as the history grows.
  const u32 span = static_cast<u32>(std::min<u64>(
      u64{maxDistance}, std::max<u64>(needed, continues ? u64{maxDistance} : needed)));
  // A kept parser serves only if its level is the same and its tables are large enough. A new one
  // inserts the history from the buffer again, so no matches are lost.
  if (im.parser && (im.level != options.level || im.parser->Span() < span)) im.parser.reset();
  if (!im.parser) {
    im.parser = std::make_unique<Parser>(im.buf.data(), std::max<u32>(span, 1), im.filled,
                                         maxDistance, lv);
    im.level = options.level;
  }
  Parser& parser = *im.parser;
  parser.coder_ = &im.coder;

  u32 filters = options.filters & (codec::FILTER_X86 | codec::FILTER_DELTA | codec::FILTER_RGB);
  if (size >= (u64{1} << 31)) filters &= ~codec::FILTER_X86;  // beyond the filter's counters

  // Wraps below zero on purpose: adding a position brings it back. With 1000 bytes of history,
  // position 1000 gives entry offset 0, so the match flags count from the entry's own start.
  u64 origin = 0 - u64{im.filled};  // entry offset of buffer position 0
  u64 read = 0;
  // Reads until the buffer is full or the entry complete. Input that ends or fails before size
  // bytes makes the whole call fail.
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
  // Possible only when the first fill brought the complete entry, which then occupies the last
  // size bytes in use. The test has to precede the filter header, which records the chosen
  // filters.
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
  RangeEncoder rc(bits);
  RangeLz20Stats st;
  // Called between windows, so the packed data of a large entry does not pile up in memory.
  auto drain = [&]() -> bool {
    if (out.empty()) return true;
    const bool ok = output.Write(out.data(), out.size());
    out.clear();
    return ok;
  };

  for (;;) {
    const u64 doneBefore = filterStream.Done();
    // The filters work in place on the first byte not yet finished. Done then tells how far the
    // bytes are final, and only those are opened to the parser.
    if (!filterStream.Advance(im.buf.data() + static_cast<u32>(doneBefore - origin), read))
      return false;
    const u32 avail = static_cast<u32>(filterStream.Done() - origin);
    const bool last = read == size && filterStream.Done() == size;
    // Stays a look-ahead short of the final bytes while more will follow, so that matches near the
    // stop are not cut off by the edge of what has been read.
    const u32 stop = last ? avail : (avail > kLookahead ? avail - kLookahead : 0);
    parser.SetAvail(avail);
    while (parser.Position() < stop) {
      parser.Step(stop, origin, im.coder, rc, st);
      if (out.size() >= kDrainBytes && !drain()) return false;
    }
    if (last) break;
    if (im.filled == capacity) {
      // After the slide the parser must still have maxDistance bytes behind it, or distances the
      // search may use would point before the buffer.
      if (parser.Position() < u64{maxDistance} + piece) return false;
      // The regions overlap, hence memmove. The bytes, filled, origin and the parser's positions
      // must all shift by the same piece; origin rises so that each byte keeps its entry offset.
      std::memmove(im.buf.data(), im.buf.data() + piece, im.filled - piece);
      im.filled -= piece;
      origin += piece;
      parser.Slide(piece);
    }
    if (!fill()) return false;
  }
  // The range coder writes its remaining state into the bit writer, so it has to finish first, and
  // the last drain has to follow both.
  rc.Finish();
  bits.Finish();
  if (!drain()) return false;

  // The mask wraps the position and relies on the window size being a power of two. History is
  // declared only here, once the entry was written in full.
  im.position = static_cast<u32>((im.position + size) & (windowSize - 1));
  im.haveHistory = true;
  if (stats) {
    *stats = st;
    stats->filterHeader = header ? 1 : 0;
    stats->filters = filters;
  }
  return true;
}

}  // namespace vlr::pack
