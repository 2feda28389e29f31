// The test-only method 7 stream writer; see range_lz_writer.h. Every table below is written
// out from the stream layout, not taken from the product's headers.
#include "conformance/range_lz_writer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "conformance/range_writer.h"

namespace vlr::conf::rlz {
namespace {

[[noreturn]] void Fail(const std::string& why) { throw std::logic_error("rlz writer: " + why); }

// Length slots: base length, extra model symbols and increment (slots 0 and 1 have none).
constexpr u32 kLenBase[9] = {2, 3, 4, 6, 10, 18, 34, 66, 130};
// Each count is the gap to the next base, so slot and extra symbol together cover every length
// once. Slot 5 has base 18 and 16 symbols, which gives 18 to 33; slot 8 ends at 257, the value
// that announces a long length.
constexpr u32 kLenExtraSymbols[9] = {0, 0, 2, 4, 8, 16, 32, 64, 128};
constexpr u32 kLenExtraIncrement[9] = {0, 0, 1, 1, 2, 2, 2, 4, 4};

// Distance slots: 0-3 are the value itself; slot s >= 4 has (s / 2) - 1 extra bits over the
// base (2 + s % 2) << extra bits.
struct DistSlot {
  u32 base, extra;
};
// Worked example: slot 7 has 7 / 2 - 1 = 2 extra bits and base 3 << 2 = 12, so it covers coded
// distances 12 to 15, and slot 8 goes on at 16.
DistSlot SlotRule(u32 s) {
  if (s < 4) return {s, 0};
  const u32 b = s / 2 - 1;
  return {(2 + s % 2) << b, b};
}
// Takes a coded distance (distance - 1). The slot ranges join without gap or overlap, so the first
// hit is the only one. Slot 49 ends at 2^25 - 1, and anything above that throws.
u32 SlotOf(u32 d) {
  for (u32 s = 0; s < 50; ++s) {
    const DistSlot r = SlotRule(s);
    if (d >= r.base && d - r.base < (1u << r.extra)) return s;
  }
  Fail("distance beyond 32 MiB");
}

using lz::Model;
using ByteModel = lz::NibbleModel;

}  // namespace

// The adaptive statistics, kept apart from State because a solid entry inherits them while State
// starts afresh. The vector sizes follow the contexts: 64 match flags are 4 byte-count phases
// times 4 kinds times 4 previous kinds, and the literal sets have one model per context byte.
struct Writer::Models {
  std::vector<ByteModel> afterLiteral{256, ByteModel(1, 511)};
  std::vector<ByteModel> afterOther{256, ByteModel(2, 511)};
  std::vector<Model> matchFlag{64, Model(2, 8, 1023)};
  std::vector<Model> repeatFlag{16, Model(2, 8, 1023)};
  std::vector<Model> distSlot{4, Model(50, 4, 1023)};
  Model lowDist{16, 4, 1023};
  std::vector<Model> matchLen{4, Model(9, 8, 1023)};
  std::vector<Model> repeatLen{4, Model(9, 8, 1023)};
  std::vector<Model> choice{4, Model(6, 4, 1023)};
  std::vector<std::vector<Model>> matchExtra, repeatExtra;  // [kind][slot], slots 2-8

  Models() {
    for (int k = 0; k < 4; ++k) {
      std::vector<Model> row;
      // Slots 0 and 1 carry no extra symbol, but get a one-symbol placeholder so that the slot
      // number indexes the row directly. putLength does not encode with them.
      for (u32 s = 0; s < 9; ++s) row.emplace_back(std::max(kLenExtraSymbols[s], 1u),
                                                   std::max(kLenExtraIncrement[s], 1u), 255);
      matchExtra.push_back(row);
      repeatExtra.push_back(row);
    }
  }
  // Must reach every model: one left out would carry the statistics of an earlier entry into a
  // non-solid stream.
  void Reset() {
    for (auto* set : {&afterLiteral, &afterOther})
      for (ByteModel& m : *set) m.Reset();
    for (auto* set : {&matchFlag, &repeatFlag, &distSlot, &matchLen, &repeatLen, &choice})
      for (Model& m : *set) m.Reset();
    lowDist.Reset();
    for (auto* table : {&matchExtra, &repeatExtra})
      for (auto& row : *table)
        for (Model& m : row) m.Reset();
  }
};

struct Writer::State {
  u32 rep[4] = {0, 0, 0, 0};  // coded distances
  u32 lastLength = 0, lastDistance = 0;
  // A real distance, unlike rep and lastDistance, which hold distance - 1. Starting at 1 lets a
  // one-byte item that precedes any match copy the byte before it.
  u32 current = 1;  // distance of the latest copy
  // Kinds of the last item and the one before: 0 literal, 1 new match, 2 repeat or last repeat, 3
  // one byte. They are used as model indexes, so the numbering is part of the format.
  u32 kind = 0, previous = 0;
  u32 context = 0;
  u64 produced = 0;
};

Writer::Writer(u32 windowSize)
    : window_(windowSize), models_(new Models), state_(new State) {}
Writer::~Writer() {
  delete models_;
  delete state_;
}
const u32* Writer::Reps() const { return state_->rep; }

Bytes Writer::Encode(const std::vector<Item>& items, const lz::FilterParams* filter, bool solid) {
  if (!solid) {
    history_.clear();
    models_->Reset();
  }
  *state_ = State{};
  State& st = *state_;
  Models& m = *models_;
  lz::BitWriter bw;
  // The filter header goes to the bit writer directly, ahead of all range-coded data.
  if (filter) lz::WriteFilterHeader(bw, *filter);
  lz::RangeEncoder re(bw);

  // history_ is not trimmed to the window and grows over solid entries, so the window limit has to
  // be checked here as well as the history size.
  const auto at = [&](u32 distance) -> u8 {
    if (distance == 0 || distance > history_.size() || distance > window_) {
      if (!unchecked) Fail("copy from before the history");
      return 0;
    }
    return history_[history_.size() - distance];
  };
  // Goes byte by byte because a source may overlap its own output: with distance 1, each step
  // reads the byte pushed just before.
  const auto copy = [&](u32 length) {
    for (u32 i = 0; i < length; ++i) history_.push_back(at(st.current));
  };
  // Lengths from 257 up share the top symbol of slot 8 and add 14 direct bits. Length 20 is slot 5
  // with extra 2; length 300 is slot 8, extra 127, then 43 in direct bits. Length 257 itself still
  // needs its 14 zero bits, and 16640 fills them all.
  const auto putLength = [&](Model& slots, std::vector<Model>& extra, u32 length) {
    if (length < 2 || length > 16640) Fail("length outside 2..16640");
    const u32 coded = std::min(length, 257u);
    u32 s = 8;
    while (kLenBase[s] > coded) --s;
    slots.Encode(re, s);
    if (s >= 2) extra[s].Encode(re, coded - kLenBase[s]);
    if (coded == 257) re.DirectBits(length - 257, 14);
  };

  for (const Item& it : items) {
    Model& flag = m.matchFlag[(st.produced & 3) + 4 * (st.kind + 4 * st.previous)];
    // The new kind stays in a local until the item is complete, since st.kind still selects the
    // length and choice models by the item before. The default length of 1 serves literals and
    // one-byte items.
    u32 kind = 0, length = 1;
    if (it.kind == Kind::Literal) {
      flag.Encode(re, 0);
      (st.kind == 0 ? m.afterLiteral : m.afterOther)[st.context].Encode(re, static_cast<u8>(it.value));
      history_.push_back(static_cast<u8>(it.value));
      st.context = it.value & 0xFF;
    } else {
      flag.Encode(re, 1);
      Model& repeat = m.repeatFlag[st.kind + 4 * st.previous];
      if (it.kind == Kind::Match) {
        repeat.Encode(re, 0);
        length = it.length;
        putLength(m.matchLen[st.kind], m.matchExtra[st.kind], length);
        if (it.distance == 0) Fail("distance 0");
        const u32 d = it.distance - 1;
        const u32 s = SlotOf(d);
        const DistSlot r = SlotRule(s);
        // Lengths 2, 3 and 4 have their own slot model, and 5 or more share the last one.
        m.distSlot[std::min(length, 5u) - 2].Encode(re, s);
        if (r.extra < 4) {
          re.DirectBits(d - r.base, r.extra);
        } else {
          // Distance 1000 is coded as 999: slot 19, base 768, 8 extra bits, offset 231. The upper
          // four bits, 14, go out directly and the low four, 7, through lowDist.
          re.DirectBits((d - r.base) >> 4, r.extra - 4);
          m.lowDist.Encode(re, (d - r.base) & 15);
        }
        // Nothing looks for duplicates: a distance already in the list is pushed again.
        st.rep[3] = st.rep[2];
        st.rep[2] = st.rep[1];
        st.rep[1] = st.rep[0];
        st.rep[0] = d;
        st.current = d + 1;
        kind = 1;
        copy(length);
      } else {
        repeat.Encode(re, 1);
        Model& choice = m.choice[st.kind];
        if (it.kind == Kind::Repeat) {
          if (it.value > 3) Fail("repeat choice above 3");
          choice.Encode(re, it.value);
          length = it.length;
          putLength(m.repeatLen[st.kind], m.repeatExtra[st.kind], length);
          // Read before the shift, which overwrites rep[it.value].
          const u32 d = st.rep[it.value];
          for (u32 j = it.value; j > 0; --j) st.rep[j] = st.rep[j - 1];
          st.rep[0] = d;
          // Set by this kind of item alone, so a last repeat replays this copy even when new
          // matches came in between.
          st.lastLength = length;
          st.lastDistance = d;
          st.current = d + 1;
          kind = 2;
          copy(length);
        } else if (it.kind == Kind::OneByte) {
          choice.Encode(re, 4);
          kind = 3;
          copy(1);
        } else {
          choice.Encode(re, 5);
          // In unchecked mode the length stays 0 and the item adds no bytes.
          if (st.lastLength == 0 && !unchecked) Fail("last repeat before any repeat");
          length = st.lastLength;
          st.current = st.lastDistance + 1;
          kind = 2;
          copy(length);
        }
      }
      // The history has grown by now, so this is the byte the copy would have written next. After
      // "xyz" and Match(6, 3) it is 'x'.
      st.context = at(st.current);
    }
    st.previous = st.kind;
    st.kind = kind;
    st.produced += length;
  }
  re.Flush();
  return bw.Finish();
}

// Tracks repeats exactly as Encode does and from the same starting values; if the two drifted
// apart, a repeat choice would name another distance.
std::vector<Item> Writer::Parse(const Bytes& data, std::size_t from) const {
  std::vector<Item> items;
  // Decoder state as the items go (coded distances), enough to know what repeats mean.
  u32 rep[4] = {0, 0, 0, 0};
  u32 lastLength = 0, lastDistance = 0, current = 1;
  const std::size_t n = data.size();
  // Newest position of every 3-byte value, with the one before it chained.
  std::vector<i64> head(1u << 16, -1), prev(n, -1);
  // Different triples can share a hash, so candidates are always compared byte by byte. Needs
  // three bytes from p on.
  const auto hash = [&](std::size_t p) {
    return ((data[p] << 8) ^ (data[p + 1] << 4) ^ data[p + 2]) & 0xFFFF;
  };
  const auto insert = [&](std::size_t p) {
    if (p + 3 > n) return;
    const u32 h = hash(p);
    prev[p] = head[h];
    head[h] = static_cast<i64>(p);
  };
  for (std::size_t p = 0; p < from; ++p) insert(p);
  const auto reach = [&](std::size_t p) { return std::min<std::size_t>(p, window_); };
  // The source may run past p into the bytes being matched, which agrees with the overlapping copy
  // in Encode.
  const auto length = [&](std::size_t p, u64 dist, std::size_t most) {
    std::size_t l = 0;
    while (l < most && p + l < n && data[p + l] == data[p + l - dist]) ++l;
    return l;
  };
  std::size_t p = from;
  while (p < n) {
    const std::size_t most = std::min<std::size_t>(16640, n - p);
    // The last repeat match, then the longest repeat, then the longest new match.
    if (lastLength != 0 && lastLength <= most && lastDistance + 1 <= reach(p) &&
        length(p, lastDistance + 1, lastLength) == lastLength) {
      items.push_back(LastRepeat());
      current = lastDistance + 1;
      for (u32 i = 0; i < lastLength; ++i) insert(p + i);
      p += lastLength;
      continue;
    }
    std::size_t bestRep = 0;
    u32 repChoice = 0;
    for (u32 c = 0; c < 4; ++c) {
      // The initial zeros mean distance 1, which is out of reach at position 0.
      if (rep[c] + 1 > reach(p)) continue;
      const std::size_t l = length(p, rep[c] + 1, most);
      if (l > bestRep) bestRep = l, repChoice = c;
    }
    std::size_t bestLen = 0, bestDist = 0;
    if (p + 3 <= n) {
      int depth = 24;
      for (i64 q = head[hash(p)]; q >= 0 && depth-- > 0; q = prev[static_cast<std::size_t>(q)]) {
        const std::size_t dist = p - static_cast<std::size_t>(q);
        // The chain runs from newest to oldest, so all further candidates lie farther away still.
        // 2^25 is the largest distance SlotOf accepts.
        if (dist > reach(p) || dist > (1u << 25)) break;
        const std::size_t l = length(p, dist, most);
        if (l > bestLen) bestLen = l, bestDist = dist;
      }
    }
    std::size_t step = 1;
    // A repeat codes no distance, so it wins even when one byte shorter: 5 beats a new match of 6
    // but not one of 7.
    if (bestRep >= 2 && bestRep + 1 >= bestLen) {
      items.push_back(Repeat(repChoice, static_cast<u32>(bestRep)));
      const u32 d = rep[repChoice];
      for (u32 j = repChoice; j > 0; --j) rep[j] = rep[j - 1];
      rep[0] = lastDistance = d;
      lastLength = static_cast<u32>(bestRep);
      current = d + 1;
      step = bestRep;
    } else if (bestLen >= 3) {
      items.push_back(Match(static_cast<u32>(bestLen), static_cast<u32>(bestDist)));
      rep[3] = rep[2];
      rep[2] = rep[1];
      rep[1] = rep[0];
      rep[0] = static_cast<u32>(bestDist - 1);
      current = static_cast<u32>(bestDist);
      step = bestLen;
    } else if (current <= reach(p) && data[p] == data[p - current]) {
      items.push_back(OneByte());
    } else {
      items.push_back(Lit(data[p]));
    }
    // Positions inside a match are indexed too, so later matches can start there.
    for (std::size_t i = 0; i < step; ++i) insert(p + i);
    p += step;
  }
  return items;
}

Bytes CompressEntry(Writer& w, const Bytes& output, const lz::FilterParams* filter, bool solid) {
  // Method 7 fills the same window as methods 1-4, so its output chunks fall alike.
  const u32 start = solid ? static_cast<u32>(w.History().size() % w.WindowSize()) : 0;
  const auto chunks = lz::ChunkSizes(start, w.WindowSize(), output.size());
  const Bytes window = filter ? lz::ForwardFilters(*filter, output, chunks) : output;
  // Taken before Encode changes the history. It puts the earlier bytes in front, so that the
  // parser can match into them.
  Bytes all = solid ? w.History() : Bytes{};
  const std::size_t from = all.size();
  Append(all, window);
  const Bytes packed = w.Encode(w.Parse(all, from), filter, solid);
  if (w.History() != all) Fail("parsed items do not rebuild the data");
  return packed;
}

}  // namespace vlr::conf::rlz
