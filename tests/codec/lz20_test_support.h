// Helpers of the LZ decoder tests: a harness that runs one entry the way the dispatch does,
// near-flat complete codes, a writer of matches by length and distance, and a generator of
// random streams that stay within what valid streams do.
#pragma once

#include <random>
#include <vector>

#include "codec/frame.h"
#include "codec/lz/lz20_constants.h"
#include "codec/lz/lz20_decoder.h"
#include "codec/stream_writer.h"
#include "common/crc32.h"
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

// Runs LzDecoder20 entries on one host, setting up the job as the method dispatch does.
struct Lz20Harness {
  MemoryHost host;
  codec::BitReader bits;
  codec::LzDecoder20 dec;
  bool ok = false;

  Lz20Harness() { ok = bits.Create(&host) && dec.Init(bits, host); }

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
    dec.Run(filterHeader ? 1 : 0, solid ? 4 : 0, window);
    return std::vector<u8>(host.output.begin() + static_cast<std::ptrdiff_t>(before), host.output.end());
  }
};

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

// A random stream that does only what valid streams do (valid slots, no repeat before a
// repeat-match, every code complete) with random block kinds, code shapes, schemes, symbols
// and extra bits. `minOutput` is a lower bound of the bytes its symbols produce; decoding
// that many bytes uses the stream's symbols only. Multimedia blocks carry raw bytes only
// (more byte models than bytes).
struct RandomStream {
  std::vector<u8> packed;
  u64 minOutput = 0;
};

inline RandomStream MakeRandomStream(std::mt19937& g, u32 window, u32 targetBytes) {
  LzStream s;
  const auto slots = lz20::MakeDistSlotTables(window);
  u64 produced = 0;
  bool haveRep = false;
  auto pool = [](u32 n) {
    std::vector<u32> v(n);
    for (u32 i = 0; i < n; ++i) v[i] = i;
    return v;
  };
  const auto mainPool = pool(lz20::kMainSymbols), repPool = pool(25), slotPool = pool(slots.count),
             lowPool = pool(16);
  auto pickFrom = [&](const std::vector<u32>& lens) {
    std::vector<u32> c;
    for (u32 i = 0; i < lens.size(); ++i)
      if (lens[i]) c.push_back(i);
    return c[g() % c.size()];
  };
  while (produced < targetBytes) {
    if (g() % 8 == 0) {
      const u32 models = 2 + g() % 3;
      const u32 len = g() % models;
      s.MediaHeader(g() % 2, g() % 8, 1 + g() % 4, models, len);
      s.Bits(g(), 32);
      for (u32 i = 0; i < len; ++i) s.Bits(g() & 255, 8);
      produced += len;
      continue;
    }
    LzTables t;
    // Mostly wide codes, sometimes narrow ones (few symbols, short lengths).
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
    u32 prev = t.threshold;
    for (u32 k = 0; k < count; ++k) {
      const bool second = t.twoTables && prev > t.threshold;
      u32 sym;
      do sym = pickFrom(second ? t.main2 : t.main);
      while (sym == lz20::kSymRepeatLast && !haveRep);
      if (second) s.Sym2(sym); else s.Sym(sym);
      prev = sym;
      auto longDist = [&]() {
        const u32 slot = pickFrom(t.dist);
        s.Slot(slot);
        const u32 b = slots.extra[slot];
        if (!t.low.empty() && b >= 4) {
          s.Bits(g(), b - 4);
          s.Low(pickFrom(t.low));
        } else {
          s.Bits(g(), b);
        }
      };
      if (sym < 256 || sym == lz20::kSymCurrentByte) {
        produced += 1;
      } else if (sym == lz20::kSymRepeatLast) {
        produced += 2;
      } else if (sym < lz20::kSymShortFirst) {
        const u32 r = pickFrom(t.rep);
        s.Rep(r);
        s.Bits(g(), r == 24 ? 14 : lz20::kLengthExtra[r]);
        haveRep = true;
        produced += 2;
      } else if (sym < lz20::kSymMediumFirst) {
        s.Bits(g(), lz20::kShortDistExtra[sym - lz20::kSymShortFirst]);
        produced += 2;
      } else if (sym < lz20::kSymLongFirst) {
        s.Bits(g(), lz20::kMediumDistExtra[sym - lz20::kSymMediumFirst]);
        produced += 3;
      } else if (sym < lz20::kSymLongest) {
        s.Bits(g(), lz20::kLengthExtra[sym - lz20::kSymLongFirst]);
        longDist();
        produced += 4;
      } else {
        s.Bits(g(), 14);
        longDist();
        produced += 257;
      }
    }
  }
  RandomStream out;
  out.packed = s.w.Finish(4);
  out.minOutput = produced;
  return out;
}

}  // namespace vlr::test
