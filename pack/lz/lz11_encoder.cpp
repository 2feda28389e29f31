// The packer of format version 11, methods 1 to 4 (see lz11_encoder.h).
#include "pack/lz/lz11_encoder.h"

#include <algorithm>

#include "codec/filters/filter_flags.h"
#include "codec/lz/lz11_constants.h"
#include "common/format.h"
#include "pack/coding/bit_writer.h"
#include "pack/coding/prefix_code.h"
#include "pack/lz/lz20_levels.h"
#include "pack/lz/lz20_tables.h"
#include "pack/lz/match_finder.h"

namespace vlr::pack {

namespace {

namespace v11 = vlr::lz11;
using lz20::DistSlots;
using lz20::kBlockSymbolsMax;
using lz20::LengthRow;

constexpr u16 kNone = 0xFFFF;
constexpr u32 kMaxMatch = lz20::kMaxMatchLength;  // 16640
// Multimedia segments: a multiple of every frame size up to 8 bytes.
constexpr u32 kSegment = lz20::kMediaBlockBytesMax / 24 * 24;
// Positions inside a match that go into the chains.
constexpr u32 kInsertLimit = 512;

// One main symbol with its fields in stream order: main symbol, RepLengthCode symbol,
// bits A, distance slot, bits B (absent parts: kNone, 0 bits).
struct Op {
  u16 main;
  u16 rep = kNone;
  u16 slot = kNone;
  u8 bitsA = 0, bitsB = 0;
  u32 valueA = 0, valueB = 0;
};

void WriteBlock(BitWriter& out, const Op* ops, u32 n) {
  u32 mainCounts[v11::kMainSymbols] = {}, repCounts[lz20::kRepLengthSymbols] = {},
      slotCounts[v11::kDistSlotSymbols] = {};
  for (u32 i = 0; i < n; ++i) {
    ++mainCounts[ops[i].main];
    if (ops[i].rep != kNone) ++repCounts[ops[i].rep];
    if (ops[i].slot != kNone) ++slotCounts[ops[i].slot];
  }
  PrefixCode main, rep, slot;
  main.Build(mainCounts, v11::kMainSymbols);
  rep.Build(repCounts, lz20::kRepLengthSymbols);
  slot.Build(slotCounts, v11::kDistSlotSymbols);
  PreCodedLengths pre;
  pre.Add(main.lengths.data(), v11::kMainSymbols);
  pre.Add(rep.lengths.data(), lz20::kRepLengthSymbols);
  pre.Add(slot.lengths.data(), v11::kDistSlotSymbols);
  pre.Finish();
  const u64 delta = DeltaLengthsBits(main.lengths.data(), v11::kMainSymbols) +
                    DeltaLengthsBits(rep.lengths.data(), lz20::kRepLengthSymbols) +
                    DeltaLengthsBits(slot.lengths.data(), v11::kDistSlotSymbols);
  out.Put(0, 1);  // LZ block
  out.Put(n, lz20::kSymbolCountBits);
  out.Put(0, 1);  // one main code
  if (pre.Bits() <= delta) {
    out.Put(0, 1);
    pre.Write(out);
  } else {
    out.Put(1, 1);
    WriteDeltaLengths(out, main.lengths.data(), v11::kMainSymbols);
    WriteDeltaLengths(out, rep.lengths.data(), lz20::kRepLengthSymbols);
    WriteDeltaLengths(out, slot.lengths.data(), v11::kDistSlotSymbols);
  }
  for (u32 i = 0; i < n; ++i) {
    const Op& op = ops[i];
    main.Put(out, op.main);
    if (op.rep != kNone) rep.Put(out, op.rep);
    out.Put(op.valueA, op.bitsA);
    if (op.slot != kNone) slot.Put(out, op.slot);
    out.Put(op.valueB, op.bitsB);
  }
}

}  // namespace

bool Lz11OptionsValid(const Lz11Options& o) {
  if (o.level < kLz20MinLevel || o.level > kLz20MaxLevel) return false;
  if (o.dictExponent > kLz11MaxDictExponent) return false;
  if (o.filters & ~(codec::FILTER_X86 | codec::FILTER_DELTA)) return false;
  if (o.filters & codec::FILTER_DELTA) {
    if (o.delta.kind > 1) return false;
    if (o.delta.kind == 0 && (o.delta.channels < 1 || o.delta.channels > 4)) return false;
  }
  if (o.media.enabled) {
    const MediaOptions& m = o.media;
    if (m.wide > 1 || m.predictor > 7 || m.channels < 1 || m.channels > 4 || m.models < 1 ||
        m.models > 4)
      return false;
  }
  return true;
}

Lz11Encoder::Lz11Encoder() : media_(1) {}

void Lz11Encoder::Reset() {
  history_.clear();
  haveHistory_ = false;
  position_ = 0;
}

bool Lz11Encoder::Encode(const u8* data, std::size_t size, const Lz11Options& o, bool solid,
                         std::vector<u8>& out, Lz20EntryResult* result) {
  if (!Lz11OptionsValid(o)) return false;
  if (solid && haveHistory_ && exponent_ != o.dictExponent) return false;
  const bool continues = solid && haveHistory_;
  if (!continues) {
    history_.clear();
    position_ = 0;
    for (u32& r : ring_) r = 0;
    counter_ = lastLength_ = lastDistance_ = 0;
  }
  exponent_ = o.dictExponent;
  const u32 window = format::WindowSize(o.dictExponent);
  const DistSlots slots(window);
  const u32 maxDistance = static_cast<u32>(std::min<u64>(window, slots.maxDistance));

  // History, then the entry in its stored (filtered) form, then the finder's 8 bytes.
  const u32 hist = static_cast<u32>(history_.size());
  std::vector<u8> buf(history_);
  buf.insert(buf.end(), data, data + size);
  const u32 total = static_cast<u32>(buf.size());
  u32 filters = o.filters;
  const auto chunks = FlushChunks(size, window, position_);
  if ((filters & codec::FILTER_X86) && !X86Representable(data, size, chunks))
    filters &= ~codec::FILTER_X86;
  if (filters != 0) {
    FilterStream fs;
    fs.Begin(filters, o.delta, RgbParams{}, size, window, position_);
    if (!fs.Advance(buf.data() + hist, size) || fs.Done() != size) return false;
  }
  buf.resize(total + 8, 0);

  std::vector<u8> packed;
  BitWriter bits(packed);
  const bool header = filters != 0 || o.alwaysFilterHeader;
  if (header) WriteFilterHeader(bits, filters, o.delta, RgbParams{});
  Lz20EntryResult stats;

  auto push = [&](u32 d) { ring_[counter_++ & 3] = d; };
  auto recent = [&](u32 k) { return ring_[(counter_ - k) & 3]; };
  // The op for a copy of length len at distance d, updating the repeat state; false (state
  // unchanged) when the older tables cannot code it.
  auto makeCopy = [&](u32 len, u32 d, Op& op) -> bool {
    if (lastLength_ != 0 && len == lastLength_ && d == lastDistance_) {
      op = Op{static_cast<u16>(v11::kSymRepeatLast)};
      push(d);
      return true;
    }
    for (u32 k = 1; k <= v11::kRepCount; ++k) {
      if (recent(k) != d || len < v11::RepMatchMinLength(d)) continue;
      op = Op{static_cast<u16>(v11::kSymRepeatLast + k)};
      const u32 v = len - v11::RepMatchMinLength(d);
      if (v <= 255) {
        const u32 r = LengthRow(v);
        op.rep = static_cast<u16>(r);
        op.valueA = v - lz20::kLengthBase[r];
        op.bitsA = lz20::kLengthExtra[r];
      } else {
        op.rep = lz20::kRepLengthLongSymbol;
        op.valueA = len - lz20::kLongLengthBase;
        op.bitsA = lz20::kLongLengthBits;
      }
      lastLength_ = len;
      lastDistance_ = d;
      push(d);
      return true;
    }
    if (len == 2 && d <= lz20::kShortMaxDistance) {
      const u32 row = lz20::ShortRow(d);
      op = Op{static_cast<u16>(v11::kSymShortFirst + row)};
      op.valueA = d - 1 - lz20::kShortDistBase[row];
      op.bitsA = lz20::kShortDistExtra[row];
    } else if (len == 3 && d <= lz20::kMediumDistBase[v11::kMediumRows - 1] * 2) {
      const u32 row = lz20::MediumRow(d);
      op = Op{static_cast<u16>(v11::kSymMediumFirst + row)};
      op.valueA = d - 1 - lz20::kMediumDistBase[row];
      op.bitsA = lz20::kMediumDistExtra[row];
    } else if (len >= v11::LongMatchMinLength(d) && len >= 4) {
      const u32 v = len - v11::LongMatchMinLength(d);
      if (v <= 255) {
        const u32 row = LengthRow(v);
        op = Op{static_cast<u16>(v11::kSymLongFirst + row)};
        op.valueA = v - lz20::kLengthBase[row];
        op.bitsA = lz20::kLengthExtra[row];
      } else {
        op = Op{static_cast<u16>(v11::kSymLongest)};
        op.valueA = len - lz20::kLongLengthBase;
        op.bitsA = lz20::kLongLengthBits;
      }
      const u32 s = slots.SlotOf(d);
      op.slot = static_cast<u16>(s);
      op.valueB = d - 1 - slots.base[s];
      op.bitsB = static_cast<u8>(slots.extra[s]);
    } else {
      return false;
    }
    push(d);
    return true;
  };

  if (o.media.enabled) {
    const lz20::MediaBlockParams mp{o.media.wide, o.media.predictor, o.media.channels, o.media.models};
    for (u64 off = 0; off < size;) {
      const u32 windowPos = static_cast<u32>((position_ + off) & (window - 1));
      const u32 len = static_cast<u32>(std::min<u64>({size - off, kSegment, window - windowPos}));
      media_.Write(bits, mp, buf.data() + hist + off, len);
      ++stats.mediaBlocks;
      off += len;
    }
  } else {
    const lz20::LevelParams& lv = lz20::LevelRow(o.level);
    MatchFinder finder;
    finder.Init(buf.data(), total, maxDistance, lv.depth, lv.nice, lv.hashBits, FinderShape::Chains,
                true);
    finder.SetLimit(total);
    for (u32 p = hist > maxDistance ? hist - maxDistance : 0; p < hist; ++p) finder.Insert(p);
    std::vector<Op> ops;
    ops.reserve(kBlockSymbolsMax);
    auto emit = [&](const Op& op) {
      ops.push_back(op);
      if (ops.size() == kBlockSymbolsMax) {
        WriteBlock(bits, ops.data(), static_cast<u32>(ops.size()));
        ++stats.lzBlocks;
        ops.clear();
      }
    };
    MatchCandidates c;
    u32 p = hist;
    while (p < total) {
      const u32 limit = std::min(kMaxMatch, total - p);
      finder.Find(p, limit, c, true);
      u32 len = 0, dist = 0;
      // The longest recent-distance match, taken unless an explicit one is two longer.
      for (u32 k = 1; k <= v11::kRepCount && limit >= 2; ++k) {
        const u32 d = recent(k);
        if (d == 0 || d > p || d > maxDistance) continue;
        const u32 l = finder.MatchLength(p, d, limit);
        if (l >= v11::RepMatchMinLength(d) && l > len) {
          len = l;
          dist = d;
        }
      }
      if (c.length >= 4 && c.length >= v11::LongMatchMinLength(c.distance) && c.length > len + 1) {
        len = c.length;
        dist = c.distance;
      }
      if (len == 0 && c.distance3 != 0 && c.distance3 <= 16384 && finder.MatchLength(p, c.distance3, limit) >= 3) {
        len = 3;
        dist = c.distance3;
      }
      if (len == 0 && c.distance2 != 0 && c.distance2 <= lz20::kShortMaxDistance &&
          finder.MatchLength(p, c.distance2, limit) >= 2) {
        len = 2;
        dist = c.distance2;
      }
      Op op{};
      if (len == 0 || !makeCopy(len, dist, op)) {
        emit(Op{buf[p]});
        ++p;
        continue;
      }
      emit(op);
      const u32 end = p + len;
      for (u32 q = p + 1; q < end && q < p + kInsertLimit; ++q) finder.Insert(q);
      p = end;
    }
    if (!ops.empty()) {
      WriteBlock(bits, ops.data(), static_cast<u32>(ops.size()));
      ++stats.lzBlocks;
    }
  }
  bits.Finish();
  out.insert(out.end(), packed.begin(), packed.end());

  const u32 keep = std::min(total, window);
  history_.assign(buf.begin() + (total - keep), buf.begin() + total);
  haveHistory_ = true;
  position_ = static_cast<u32>((position_ + size) & (window - 1));
  if (result) {
    *result = stats;
    result->filterHeader = header ? 1 : 0;
    result->filters = filters;
  }
  return true;
}

}  // namespace vlr::pack
