// Helpers of the LZ decoder tests: a harness that runs one entry the way the dispatch does,
// near-flat complete codes, a writer of matches by length and distance, and a generator of
// random streams that stay within what valid streams do.
#pragma once

#include <algorithm>
#include <random>
#include <vector>

#include "codec/dispatch.h"
#include "codec/lz/lz20_constants.h"
#include "codec/lz/lz20_decoder.h"
#include "codec/stream_writer.h"
#include "common/crc32.h"
#include "engine/decode_request.h"
#include "support/memory_host.h"

namespace vlr::test {

// A complete code over symbols 0..k-1 of an n-symbol alphabet: 2^L - k symbols of length
// L - 1 and the rest of length L, L = ceil(log2 k).
inline std::vector<u32> FlatCode(u32 n, u32 k) {
  u32 L = 1;
  while ((1u << L) < k) ++L;
  const u32 shorter = (1u << L) - k;
  std::vector<u32> v(n, 0);
  for (u32 s = 0; s < k; ++s) v[s] = s < shorter ? L - 1 : L;
  return v;
}

inline LzTables FlatTables(u32 slots = 48) {
  LzTables t;
  t.main = FlatCode(lz20::kMainSymbols, lz20::kMainSymbols);
  t.rep = FlatCode(lz20::kRepLengthSymbols, lz20::kRepLengthSymbols);
  t.dist = FlatCode(lz20::kDistSlotSymbols, slots);
  return t;
}

// Runs LZ decoder entries on one host, setting up the job as the method dispatch does.
template <class Dec>
struct LzHarness {
  MemoryHost host;
  codec::BitReader bits;
  Dec dec;
  bool ok = false;

  LzHarness() { ok = bits.Create(&host) && dec.Init(bits, host); }

  // Decodes one entry; returns the bytes it wrote.
  std::vector<u8> Decode(const std::vector<u8>& packed, u64 size, u32 window = 1u << 15,
                         bool solid = false, bool filterHeader = false) {
    host.result = kResultOk;
    host.job = codec::DecodeJob{};
    host.job.crc = kCrcStart;
    host.job.packedRemaining = packed.size();
    host.job.outputSize = size;
    host.job.outputRemaining = static_cast<i64>(size);
    host.job.x86Limit = static_cast<u32>(size);
    host.SetPacked(packed);
    const std::size_t before = host.output.size();
    dec.Run(codec::DecodeRequest{.filterHeader = filterHeader, .solid = solid, .windowSize = window});
    return std::vector<u8>(host.output.begin() + static_cast<std::ptrdiff_t>(before), host.output.end());
  }
};
using Lz20Harness = LzHarness<codec::LzDecoder20>;

// Writes matches with flat codes: the symbol for the length, then the distance slot.
struct MatchWriter {
  LzStream& s;
  lz20::DistSlotTables slots;

  void Distance(u32 dist) {
    const u32 d = dist - 1;
    for (u32 k = 0; k < slots.count; ++k) {
      if (d >= slots.base[k] && d - slots.base[k] < (1u << slots.extra[k])) {
        s.Slot(k);
        s.Bits(d - slots.base[k], slots.extra[k]);
        return;
      }
    }
    throw std::logic_error("distance out of range");
  }
  // length 4..16640
  void Match(u32 len, u32 dist) {
    if (len >= lz20::kLongLengthBase) {
      s.Sym(lz20::kSymLongest);
      s.Bits(len - lz20::kLongLengthBase, lz20::kLongLengthBits);
    } else {
      const u32 l = len - 4;
      u32 r = lz20::kLengthRows - 1;
      while (lz20::kLengthBase[r] > l) --r;
      s.Sym(lz20::kSymLongFirst + r);
      s.Bits(l - lz20::kLengthBase[r], lz20::kLengthExtra[r]);
    }
    Distance(dist);
  }
  // A run of n bytes of value b (n >= 5): the literal, then a distance-1 match.
  u32 Run(u8 b, u32 n) {
    s.Sym(b);
    u32 left = n - 1;
    u32 symbols = 1;
    while (left > 0) {
      u32 len = left > 16640 ? 16640 : left;
      if (left - len > 0 && left - len < 4) len -= 4;
      Match(len, 1);
      left -= len;
      ++symbols;
    }
    return symbols;
  }
};

// Random complete code over `k` distinct symbols of [0, n) with lengths up to maxLen, by
// splitting random leaves of a one-leaf tree.
inline std::vector<u32> RandomCode(std::mt19937& g, u32 n, u32 k, const std::vector<u32>& pool,
                                   u32 maxLen = 15) {
  std::vector<u32> depth{0};
  while (depth.size() < k) {
    const std::size_t i = g() % depth.size();
    if (depth[i] >= maxLen) continue;
    ++depth[i];
    depth.push_back(depth[i]);
  }
  std::vector<u32> p = pool;
  std::shuffle(p.begin(), p.end(), g);
  std::vector<u32> v(n, 0);
  for (u32 j = 0; j < k; ++j) v[p[j]] = depth[j];
  return v;
}

// A random valid stream: random block kinds, code shapes (wide and narrow), schemes,
// two-table blocks, low-distance codes and symbols, with every distance inside the history
// (1 up to the `history` bytes before the entry plus what the entry produced, at most the
// window)
// and multimedia blocks (raw bytes only: more byte models than bytes) inside the window.
// `size` is the exact output. The generator tracks the repeat state as the format defines
// it, so that repeat lengths and distances are known.
struct RandomStream {
  std::vector<u8> packed;
  u64 size = 0;
};

inline RandomStream MakeRandomStream(std::mt19937& g, u32 window, u32 targetBytes, u64 history = 0,
                                     u32 startPos = 0) {
  LzStream s;
  const auto slots = lz20::MakeDistSlotTables(window);
  u64 produced = 0;
  u32 rep[4] = {0, 0, 0, 0};
  u32 lastLen = 0, lastDist = 0;
  auto pool = [](u32 n) {
    std::vector<u32> v(n);
    for (u32 i = 0; i < n; ++i) v[i] = i;
    return v;
  };
  const auto mainPool = pool(lz20::kMainSymbols), repPool = pool(25), slotPool = pool(slots.count),
             lowPool = pool(16);
  auto symbolsOf = [](const std::vector<u32>& lens) {
    std::vector<u32> c;
    for (u32 i = 0; i < lens.size(); ++i)
      if (lens[i]) c.push_back(i);
    return c;
  };
  auto rnd = [&](u64 maxInclusive) { return maxInclusive == 0 ? 0 : static_cast<u32>(g() % (maxInclusive + 1)); };
  auto reach = [&]() { return std::min<u64>(history + produced, window); };
  auto shift = [&](u32 d) {
    rep[3] = rep[2];
    rep[2] = rep[1];
    rep[1] = rep[0];
    rep[0] = d;
  };
  while (produced < targetBytes) {
    if (g() % 8 == 0) {
      const u32 pos = static_cast<u32>((startPos + produced) & (window - 1));
      const u32 models = 2 + g() % 3;
      const u32 len = std::min<u32>(g() % models, window - pos);
      s.MediaHeader(g() % 2, g() % 8, 1 + g() % 4, models, len);
      s.Bits(g(), 32);
      for (u32 i = 0; i < len; ++i) s.Bits(g() & 255, 8);
      produced += len;
      continue;
    }
    LzTables t;
    const u32 kMain = g() % 4 == 0 ? 2 + g() % 20 : 2 + g() % 310;
    t.main = RandomCode(g, lz20::kMainSymbols, kMain, mainPool);
    t.rep = RandomCode(g, 25, 2 + g() % 24, repPool);
    t.dist = RandomCode(g, 54, 2 + g() % (slots.count - 1), slotPool);
    if (g() % 2) t.low = RandomCode(g, 16, 2 + g() % 15, lowPool);
    t.twoTables = g() % 3 == 0;
    if (t.twoTables) {
      t.main2 = RandomCode(g, lz20::kMainSymbols, 2 + g() % 310, mainPool);
      t.threshold = g() % 512;
    }
    t.deltaScheme = g() % 2;
    const u32 count = 1 + g() % 3000;
    s.Block(count, t);
    const auto main1 = symbolsOf(t.main), main2 = symbolsOf(t.main2), reps = symbolsOf(t.rep),
               dists = symbolsOf(t.dist), lows = symbolsOf(t.low);
    u32 prev = t.threshold;
    for (u32 k = 0; k < count; ++k) {
      const bool second = t.twoTables && prev > t.threshold;
      const auto& have = second ? main2 : main1;
      // A symbol whose distance can stay inside the history; literals always can.
      u32 sym = 0;
      u32 slot = 0;
      for (;;) {
        sym = have[g() % have.size()];
        if (sym < 256) break;
        // Distance 0 (no copy yet in this entry) would read the byte being written.
        if (sym == lz20::kSymCurrentByte) { if (rep[0] != 0) break; continue; }
        if (sym == lz20::kSymRepeatLast) { if (lastLen != 0) break; continue; }
        if (sym < lz20::kSymShortFirst) {  // repeat distances are history already
          if (rep[sym - lz20::kSymRepFirst] != 0) break;
          continue;
        }
        if (sym < lz20::kSymMediumFirst) {
          if (lz20::kShortDistBase[sym - lz20::kSymShortFirst] + 1 <= reach()) break;
          continue;
        }
        if (sym < lz20::kSymLongFirst) {
          if (lz20::kMediumDistBase[sym - lz20::kSymMediumFirst] + 1 <= reach()) break;
          continue;
        }
        std::vector<u32> ok;
        for (u32 d : dists)
          if (slots.base[d] + 1 <= reach() &&
              (t.low.empty() || slots.extra[d] < 4 || slots.base[d] + 1 + lows.front() <= reach()))
            ok.push_back(d);
        if (ok.empty()) continue;
        slot = ok[g() % ok.size()];
        break;
      }
      if (second) s.Sym2(sym); else s.Sym(sym);
      prev = sym;
      if (sym < 256 || sym == lz20::kSymCurrentByte) {
        produced += 1;
        continue;
      }
      u32 len = 0, dist = 0;
      if (sym == lz20::kSymRepeatLast) {
        len = lastLen;
        dist = lastDist;
      } else if (sym < lz20::kSymShortFirst) {
        dist = rep[sym - lz20::kSymRepFirst];
        const u32 r = reps[g() % reps.size()];
        s.Rep(r);
        if (r == 24) {
          const u32 x = g() & 0x3FFF;
          s.Bits(x, 14);
          len = x + 257;
        } else {
          const u32 x = rnd((1u << lz20::kLengthExtra[r]) - 1);
          s.Bits(x, lz20::kLengthExtra[r]);
          len = lz20::kLengthBase[r] + x + 2 + (dist > 32767 ? 1 : 0);
        }
        lastLen = len;
        lastDist = dist;
      } else if (sym < lz20::kSymLongFirst) {
        const bool shortRow = sym < lz20::kSymMediumFirst;
        const u32 row = sym - (shortRow ? lz20::kSymShortFirst : lz20::kSymMediumFirst);
        const u32 base = shortRow ? lz20::kShortDistBase[row] : lz20::kMediumDistBase[row];
        const u32 bits = shortRow ? lz20::kShortDistExtra[row] : lz20::kMediumDistExtra[row];
        const u32 x = rnd(std::min<u64>((1u << bits) - 1, reach() - base - 1));
        s.Bits(x, bits);
        len = shortRow ? 2 : 3;
        dist = base + x + 1;
      } else {
        if (sym < lz20::kSymLongest) {
          const u32 row = sym - lz20::kSymLongFirst;
          const u32 x = rnd((1u << lz20::kLengthExtra[row]) - 1);
          s.Bits(x, lz20::kLengthExtra[row]);
          len = lz20::kLengthBase[row] + x + 4;
        } else {
          const u32 x = g() % 2000;  // long, but not always the longest
          s.Bits(x, 14);
          len = x + 257;
        }
        s.Slot(slot);
        const u32 b = slots.extra[slot];
        const u64 room = reach() - slots.base[slot] - 1;  // largest extra value allowed
        if (!t.low.empty() && b >= 4) {
          std::vector<u32> lo;
          for (u32 l : lows)
            if (l <= room) lo.push_back(l);
          const u32 low = lo[g() % lo.size()];
          const u32 high = rnd(std::min<u64>((1u << (b - 4)) - 1, (room - low) >> 4));
          s.Bits(high, b - 4);
          s.Low(low);
          dist = slots.base[slot] + (high << 4) + low + 1;
        } else {
          const u32 x = rnd(std::min<u64>(b >= 32 ? ~0u : (1ull << b) - 1, room));
          s.Bits(x, b);
          dist = slots.base[slot] + x + 1;
        }
      }
      shift(dist);
      produced += len;
    }
  }
  RandomStream out;
  out.packed = s.w.Finish(4);
  out.size = produced;
  return out;
}

}  // namespace vlr::test
