// Planning and writing of LZ blocks.
#include "pack/lz/lz20_block.h"

#include <algorithm>

namespace vlr::pack::lz20 {
namespace {

// Repeat-length code symbol and its extra bits for a repeat-match.
struct RepLengthCoding {
  u32 symbol;
  u32 extraBits;
  u32 extraValue;
};

RepLengthCoding CodeRepLength(u32 length, u32 distance) {
  const u32 v = length - RepMatchMinLength(distance);
  if (v < 256) {
    const u32 r = LengthRow(v);
    return {r, kLengthExtra[r], v - kLengthBase[r]};
  }
  return {kRepLengthLongSymbol, kLongLengthBits, length - kLongLengthBase};
}

// Counts of one block, shared by every layout tried.
struct BlockStats {
  u32 repLength[kRepLengthSymbols] = {};
  u32 slot[kDistSlotSymbols] = {};
  u32 low[kLowDistSymbols] = {};
  u64 extraBits = 0;  // every extra bit when the low code is not used
  u32 lowCount = 0;   // long distances with at least 4 extra bits
};

void CountBlock(const Token* t, u32 n, const DistSlots& slots, BlockStats& st) {
  for (u32 i = 0; i < n; ++i) {
    const u32 m = t[i].main;
    if (m < kSymRepFirst) continue;
    if (m < kSymShortFirst) {
      const RepLengthCoding c = CodeRepLength(t[i].length, t[i].distance);
      ++st.repLength[c.symbol];
      st.extraBits += c.extraBits;
    } else if (m < kSymMediumFirst) {
      st.extraBits += kShortDistExtra[m - kSymShortFirst];
    } else if (m < kSymLongFirst) {
      st.extraBits += kMediumDistExtra[m - kSymMediumFirst];
    } else {
      st.extraBits += m == kSymLongest ? kLongLengthBits : kLengthExtra[m - kSymLongFirst];
      const u32 s = slots.SlotOf(t[i].distance);
      ++st.slot[s];
      const u32 b = slots.extra[s];
      st.extraBits += b;
      if (b >= 4) {
        ++st.lowCount;
        ++st.low[(t[i].distance - 1 - slots.base[s]) & 15];
      }
    }
  }
}

u32 WidthFor(const PrefixCode& code) {
  u32 longest = *std::max_element(code.lengths.begin(), code.lengths.end());
  u32 w = 0;
  while ((1u << w) <= longest) ++w;
  return w;
}

}  // namespace

void PlanBlock(const Token* t, u32 n, const DistSlots& slots, const BlockSearch& search,
               BlockPlan& plan) {
  BlockStats st;
  CountBlock(t, n, slots, st);
  plan.repLength.Build(st.repLength, kRepLengthSymbols);
  plan.slot.Build(st.slot, kDistSlotSymbols);
  const u64 sideBits = CodedBits(st.repLength, plan.repLength.lengths.data(), kRepLengthSymbols) +
                       CodedBits(st.slot, plan.slot.lengths.data(), kDistSlotSymbols);

  // Low distance code: pays when the low four bits of long distances are skewed.
  plan.lowDist = false;
  i64 lowSaving = 0;  // bits saved by the low code
  if (st.lowCount > 0 && search.lowDist != 0) {
    plan.low.Build(st.low, kLowDistSymbols);
    plan.lowWidth = WidthFor(plan.low);
    const u64 with = 4 + 16 * plan.lowWidth + CodedBits(st.low, plan.low.lengths.data(), 16);
    const u64 without = 4ull * st.lowCount;
    if (with < without || search.lowDist == 1) {
      plan.lowDist = true;
      lowSaving = static_cast<i64>(without) - static_cast<i64>(with);
    }
  }
  const u64 fixedBits = 1 + 15 + 1 + 1 + sideBits + st.extraBits - lowSaving;
  const u64 deltaSide = DeltaLengthsBits(plan.repLength.lengths.data(), kRepLengthSymbols) +
                        DeltaLengthsBits(plan.slot.lengths.data(), kDistSlotSymbols);
  const BlockLayout forced = search.layout;
  u64 best = ~u64{0};
  plan.twoTables = false;

  // One main code.
  if (forced == BlockLayout::Auto || forced == BlockLayout::OnePreCoded ||
      forced == BlockLayout::OneDelta) {
    u32 mainCounts[kMainSymbols] = {};
    for (u32 i = 0; i < n; ++i) ++mainCounts[t[i].main];
    plan.main.Build(mainCounts, kMainSymbols);
    const u64 mainBits = CodedBits(mainCounts, plan.main.lengths.data(), kMainSymbols);
    PreCodedLengths pre;
    pre.Add(plan.main.lengths.data(), kMainSymbols);
    pre.Add(plan.repLength.lengths.data(), kRepLengthSymbols);
    pre.Add(plan.slot.lengths.data(), kDistSlotSymbols);
    pre.Finish();
    const u64 deltaAll = DeltaLengthsBits(plan.main.lengths.data(), kMainSymbols) + deltaSide;
    plan.deltaCoded = forced == BlockLayout::Auto ? deltaAll < pre.Bits()
                                                  : forced == BlockLayout::OneDelta;
    best = fixedBits + 1 + (plan.deltaCoded ? deltaAll : pre.Bits()) + mainBits;
  }

  // Two main codes, the second used after a symbol above the threshold.
  static constexpr struct {
    BlockLayout layout;
    u32 threshold;
  } kTwo[] = {{BlockLayout::TwoTables255, 255},
              {BlockLayout::TwoTables257, 257},
              {BlockLayout::TwoTables261, 261}};
  // Symbols after a match (or 256, 257) are what the second code is for: a block of nearly
  // only literals
  // (incompressible data) leaves too few of them to pay for its lengths.
  u32 afterMatch = 0;
  if (forced == BlockLayout::Auto && search.twoTables) {
    for (u32 i = 0; i + 1 < n; ++i) afterMatch += t[i].main >= 256;
  }
  const bool tryTwo = forced != BlockLayout::Auto || afterMatch >= n / 64 + 16;
  // The three thresholds split by the previous symbol: counted in one pass. Class 0: after
  // a literal; 1: after 256 or 257; 2: after a repeat-match (258..261); 3: after any other
  // match. Threshold 255 puts classes 1..3 on the second code, 257 classes 2..3, 261 class 3.
  u32 byClass[4][kMainSymbols];
  if (tryTwo) {
    std::fill(&byClass[0][0], &byClass[0][0] + 4 * kMainSymbols, 0u);
    u32 cls = 0;  // the block's first symbol counts as after the threshold (class 0)
    for (u32 i = 0; i < n; ++i) {
      const u32 m = t[i].main;
      ++byClass[cls][m];
      cls = m < 256 ? 0 : m < kSymRepFirst ? 1 : m < kSymShortFirst ? 2 : 3;
    }
  }
  for (const auto& two : kTwo) {
    if (!tryTwo) break;
    if (!(forced == two.layout || (forced == BlockLayout::Auto && search.twoTables))) continue;
    const u32 firstHigh = two.threshold == 255 ? 1 : two.threshold == 257 ? 2 : 3;
    u32 counts[2][kMainSymbols];
    for (u32 m = 0; m < kMainSymbols; ++m) {
      u32 lo = 0, hi = 0;
      for (u32 c = 0; c < 4; ++c) (c < firstHigh ? lo : hi) += byClass[c][m];
      counts[0][m] = lo;
      counts[1][m] = hi;
    }
    PrefixCode a, b;
    a.Build(counts[0], kMainSymbols);
    b.Build(counts[1], kMainSymbols);
    PreCodedLengths pre2;
    pre2.Add(a.lengths.data(), kMainSymbols);
    pre2.Add(b.lengths.data(), kMainSymbols);
    pre2.Finish();
    const u64 bits = fixedBits + 9 + pre2.Bits() + deltaSide +
                     CodedBits(counts[0], a.lengths.data(), kMainSymbols) +
                     CodedBits(counts[1], b.lengths.data(), kMainSymbols);
    if (bits < best) {
      // The single layout (or a worse threshold) lost: keep this pair of tables.
      best = bits;
      plan.twoTables = true;
      plan.threshold = two.threshold;
      plan.main = std::move(a);
      plan.main2 = std::move(b);
    }
  }
  plan.bits = best;
}

void WriteBlock(BitWriter& out, const Token* t, u32 n, const DistSlots& slots,
                const BlockPlan& plan) {
  out.Put(0, 1);
  out.Put(n, 15);
  out.Put(plan.lowDist ? 1 : 0, 1);
  if (plan.lowDist) {
    out.Put(plan.lowWidth, 4);
    for (u32 s = 0; s < kLowDistSymbols; ++s) out.Put(plan.low.lengths[s], plan.lowWidth);
  }
  out.Put(plan.twoTables ? 1 : 0, 1);
  if (plan.twoTables) {
    out.Put(plan.threshold, 9);
    PreCodedLengths pre;
    pre.Add(plan.main.lengths.data(), kMainSymbols);
    pre.Add(plan.main2.lengths.data(), kMainSymbols);
    pre.Finish();
    pre.Write(out);
    WriteDeltaLengths(out, plan.repLength.lengths.data(), kRepLengthSymbols);
    WriteDeltaLengths(out, plan.slot.lengths.data(), kDistSlotSymbols);
  } else {
    out.Put(plan.deltaCoded ? 1 : 0, 1);
    if (plan.deltaCoded) {
      WriteDeltaLengths(out, plan.main.lengths.data(), kMainSymbols);
      WriteDeltaLengths(out, plan.repLength.lengths.data(), kRepLengthSymbols);
      WriteDeltaLengths(out, plan.slot.lengths.data(), kDistSlotSymbols);
    } else {
      PreCodedLengths pre;
      pre.Add(plan.main.lengths.data(), kMainSymbols);
      pre.Add(plan.repLength.lengths.data(), kRepLengthSymbols);
      pre.Add(plan.slot.lengths.data(), kDistSlotSymbols);
      pre.Finish();
      pre.Write(out);
    }
  }

  u32 prev = plan.threshold;
  for (u32 i = 0; i < n; ++i) {
    const u32 m = t[i].main;
    const PrefixCode& code = plan.twoTables && prev > plan.threshold ? plan.main2 : plan.main;
    code.Put(out, m);
    prev = m;
    if (m < kSymRepFirst) continue;
    if (m < kSymShortFirst) {
      const RepLengthCoding c = CodeRepLength(t[i].length, t[i].distance);
      plan.repLength.Put(out, c.symbol);
      out.Put(c.extraValue, c.extraBits);
      continue;
    }
    if (m < kSymMediumFirst) {
      const u32 row = m - kSymShortFirst;
      out.Put(t[i].distance - 1 - kShortDistBase[row], kShortDistExtra[row]);
      continue;
    }
    if (m < kSymLongFirst) {
      const u32 row = m - kSymMediumFirst;
      out.Put(t[i].distance - 1 - kMediumDistBase[row], kMediumDistExtra[row]);
      continue;
    }
    if (m == kSymLongest) {
      out.Put(t[i].length - kLongLengthBase, kLongLengthBits);
    } else {
      const u32 row = m - kSymLongFirst;
      out.Put(t[i].length - 4 - kLengthBase[row], kLengthExtra[row]);
    }
    const u32 s = slots.SlotOf(t[i].distance);
    plan.slot.Put(out, s);
    const u32 v = t[i].distance - 1 - slots.base[s];
    const u32 b = slots.extra[s];
    if (plan.lowDist && b >= 4) {
      out.Put(v >> 4, b - 4);
      plan.low.Put(out, v & 15);
    } else {
      out.Put(v, b);
    }
  }
}

}  // namespace vlr::pack::lz20
