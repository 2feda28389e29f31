// The version 11 LZ decoder on hand-made streams: the recent-distance ring and its survival
// across solid entries, the distance-dependent length bonuses, the symbol ranges that
// differ from version 20, the filter header without RGB, and the answers to corrupt data
// (the window is still flushed).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/lz/lz11_constants.h"
#include "codec/lz/lz11_decoder.h"
#include "codec/lz20_test_support.h"

namespace vlr::codec {
namespace {

using namespace lz11;
using test::FlatCode;
using test::LzStream;
using test::LzTables;

constexpr u32 k1M = 1u << 20;

// Writes version 11 symbols with flat codes and keeps the bytes they must decode to.
struct Writer11 {
  LzStream s;
  lz20::DistSlotTables slots;
  std::vector<u8> expect;

  explicit Writer11(u32 window, u32 symbols, bool twoTables = false) : slots(lz20::MakeDistSlotTables(window)) {
    s.lowDistField = false;
    Block(symbols, twoTables);
  }
  void Block(u32 symbols, bool twoTables = false) {
    LzTables t;
    t.main = FlatCode(kMainSymbols, kMainSymbols);
    t.rep = FlatCode(lz20::kRepLengthSymbols, lz20::kRepLengthSymbols);
    t.dist = FlatCode(kDistSlotSymbols, kDistSlotSymbols);  // every slot codable, valid or not
    t.twoTables = twoTables;
    t.threshold = 511;  // two tables, but only MainCode in use
    if (twoTables) t.main2 = FlatCode(kMainSymbols, 2);
    s.Block(symbols, t);
  }
  void Copy(u32 len, u32 dist) {
    for (u32 i = 0; i < len; ++i) {
      const std::size_t from = expect.size() - dist;
      expect.push_back(dist == 0 || dist > expect.size() ? 0 : expect[from]);
    }
  }
  void Lit(u8 b) {
    s.Sym(b);
    expect.push_back(b);
  }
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
  void Medium(u32 dist) {  // length 3, 1..16384
    u32 row = kMediumRows - 1;
    while (lz20::kMediumDistBase[row] > dist - 1) --row;
    s.Sym(kSymMediumFirst + row);
    s.Bits(dist - 1 - lz20::kMediumDistBase[row], lz20::kMediumDistExtra[row]);
    Copy(3, dist);
  }
  // Long match by table row and extra bits; `len` is the length it must give.
  void LongRow(u32 row, u32 extra, u32 dist, u32 len) {
    s.Sym(kSymLongFirst + row);
    s.Bits(extra, lz20::kLengthExtra[row]);
    Distance(dist);
    Copy(len, dist);
  }
  // Repeat-match k (1 newest) with RepLengthCode symbol r and its extra bits; `dist` and
  // `len` are what it must copy.
  void Rep(u32 k, u32 r, u32 extra, u32 dist, u32 len) {
    s.Sym(kSymRepeatLast + k);
    s.Rep(r);
    s.Bits(extra, r == lz20::kRepLengthLongSymbol ? lz20::kLongLengthBits : lz20::kLengthExtra[r]);
    Copy(len, dist);
  }
  std::vector<u8> Finish() { return s.w.Finish(); }
};

struct Lz11Fixture : ::testing::Test {
  test::LzHarness<LzDecoder11> h;
  void SetUp() override { ASSERT_TRUE(h.ok); }
};

TEST_F(Lz11Fixture, RecentDistancesAreARingNewestFirst) {
  // After copies at 7, 9 and 12, symbol 257 copies from 12, 258 from 9, 259 from 7 and 260
  // from the slot four copies back: 0 after a reset, then the newest once the ring is full.
  Writer11 w(k1M, 20 + 3 + 6);
  for (u32 i = 0; i < 20; ++i) w.Lit(static_cast<u8>(0x40 + i));
  w.Medium(7);
  w.Medium(9);
  w.Medium(12);
  w.Rep(1, 0, 0, 12, 2);  // ring 7 9 12 | 12
  w.Rep(2, 0, 0, 12, 2);  // the second newest is now 12 again (duplicates stay)
  w.Rep(4, 0, 0, 9, 2);   // four back from 7 9 12 12 12: 9
  w.Rep(3, 1, 0, 12, 3);
  w.Rep(4, 0, 0, 12, 2);
  w.Rep(1, 0, 0, 12, 2);
  const auto out = h.Decode(w.Finish(), w.expect.size(), k1M);
  EXPECT_EQ(h.host.result, kResultOk);
  EXPECT_EQ(out, w.expect);

  // The fixed facts as stated: 257 from 12, 258 from 9, 259 from 7, 260 from 0.
  Writer11 f(k1M, 20 + 3 + 4);
  for (u32 i = 0; i < 20; ++i) f.Lit(static_cast<u8>(0x40 + i));
  f.Medium(7);
  f.Medium(9);
  f.Medium(12);
  const u32 probes[4][2] = {{1, 12}, {2, 9}, {3, 7}, {4, 0}};
  for (auto [k, d] : probes) {
    test::LzHarness<LzDecoder11> fresh;  // a window never written: distance 0 reads zeros
    ASSERT_TRUE(fresh.ok);
    Writer11 g = f;
    g.Rep(k, 0, 0, d, 2);
    EXPECT_EQ(fresh.Decode(g.Finish(), g.expect.size(), k1M), g.expect) << "symbol " << 256 + k;
  }
}

TEST_F(Lz11Fixture, LengthsGrowBeyondDistances16383And262143) {
  // History of random literals, then one copy at the distance under test (putting it into
  // the ring), then 257 with RepLengthCode 0, then symbol 300 (row 16: base 48, 4 extra
  // bits) at the same distance.
  struct Case {
    u32 dist, repLength, longLength;
  } cases[] = {
      {16383, 2, 48 + 5 + 4}, {16384, 3, 48 + 5 + 4}, {262143, 3, 48 + 5 + 4}, {262144, 4, 48 + 5 + 5},
  };
  std::mt19937 g(11);
  for (const Case& c : cases) {
    test::LzHarness<LzDecoder11> dec;
    ASSERT_TRUE(dec.ok);
    const u32 blocks = 9, perBlock = 30000;  // 270000 bytes of history
    Writer11 w(k1M, perBlock);
    for (u32 b = 0; b < blocks; ++b) {
      if (b > 0) w.Block(b + 1 < blocks ? perBlock : perBlock + 3);
      for (u32 i = 0; i < perBlock; ++i) w.Lit(static_cast<u8>(g()));
    }
    w.LongRow(0, 0, c.dist, c.dist > 262143 ? 5 : 4);
    w.Rep(1, 0, 0, c.dist, c.repLength);
    w.LongRow(16, 5, c.dist, c.longLength);
    const auto out = dec.Decode(w.Finish(), w.expect.size(), k1M);
    EXPECT_EQ(dec.host.result, kResultOk) << c.dist;
    EXPECT_TRUE(out == w.expect) << "distance " << c.dist;
  }
}

TEST_F(Lz11Fixture, LongestLengthAndRepeatLastHaveNoBonus) {
  // Symbol 308 is Read(14) + 257 at any distance; 256 repeats the last repeat-match, and
  // RepLengthCode 24 is Read(14) + 257 without the distance bonus either.
  std::mt19937 g(3);
  const u32 n = 20000;
  Writer11 w(k1M, n + 4);
  for (u32 i = 0; i < n; ++i) w.Lit(static_cast<u8>(g()));
  w.s.Sym(kSymLongest);
  w.s.Bits(5, lz20::kLongLengthBits);
  w.Distance(17000);
  w.Copy(262, 17000);
  w.Rep(1, lz20::kRepLengthLongSymbol, 1, 17000, 258);
  w.s.Sym(kSymRepeatLast);
  w.Copy(258, 17000);
  w.Lit(0x55);
  const auto out = h.Decode(w.Finish(), w.expect.size(), k1M);
  EXPECT_EQ(h.host.result, kResultOk);
  EXPECT_TRUE(out == w.expect);
}

TEST_F(Lz11Fixture, SolidEntryContinuesTheRingAndLastRepeat) {
  Writer11 a(k1M, 8 + 1 + 1);
  for (u32 i = 0; i < 8; ++i) a.Lit(static_cast<u8>('a' + i));
  a.Medium(5);
  a.Rep(1, 2, 0, 5, 4);
  ASSERT_EQ(h.Decode(a.Finish(), a.expect.size(), k1M), a.expect);

  // The next entry starts with 257 and 256: both reach back to the previous entry's copy.
  Writer11 b(k1M, 2);
  b.expect = a.expect;
  b.Rep(1, 0, 0, 5, 2);
  b.s.Sym(kSymRepeatLast);  // last repeat-match is now (2, 5)
  b.Copy(2, 5);
  const std::vector<u8> tail(b.expect.begin() + static_cast<std::ptrdiff_t>(a.expect.size()), b.expect.end());
  const auto packed = b.Finish();
  EXPECT_EQ(h.Decode(packed, tail.size(), k1M, /*solid=*/true), tail);
  EXPECT_EQ(h.host.result, kResultOk);

  // Without the solid flag the ring is clear: 257 and then 256 copy from distance 0, i.e.
  // the window's old bytes from position 0 on.
  const auto fresh = h.Decode(packed, tail.size(), k1M, /*solid=*/false);
  EXPECT_EQ(h.host.result, kResultOk);
  EXPECT_EQ(fresh, std::vector<u8>(a.expect.begin(), a.expect.begin() + 4));
}

TEST_F(Lz11Fixture, FilterHeaderReadsNoRgbParameters) {
  // FilterFlags with the RGB bit alone: no 17-byte block follows and nothing is filtered.
  Writer11 w(k1M, 0);
  LzStream& s = w.s;
  s.w = test::BitWriter();
  s.w.PutByte(0x08);
  s.w.PutByte(0x00);
  LzTables t;
  t.main = FlatCode(kMainSymbols, kMainSymbols);
  t.rep = FlatCode(lz20::kRepLengthSymbols, lz20::kRepLengthSymbols);
  t.dist = FlatCode(kDistSlotSymbols, kDistSlotSymbols);
  s.Block(5, t);
  for (u8 b : {1, 2, 3, 4, 5}) w.Lit(b);
  EXPECT_EQ(h.Decode(w.Finish(), 5, k1M, false, /*filterHeader=*/true), w.expect);
  EXPECT_EQ(h.host.result, kResultOk);
}

TEST_F(Lz11Fixture, CorruptStreamsGive28080AndStillFlush) {
  // Each stream writes three literals, then something no valid stream holds. Unlike version
  // 20, the literals before the fault reach the output.
  struct Case {
    const char* what;
    u32 window;
    void (*bad)(Writer11&);
  } cases[] = {
      {"symbol 309", k1M, [](Writer11& w) { w.s.Sym(kSymUnused); }},
      {"slot 48 of a 1 MiB window", k1M, [](Writer11& w) { w.s.Sym(kSymLongFirst); w.s.Slot(48); }},
      {"slot 52 of a 4 MiB window", 4 * k1M, [](Writer11& w) { w.s.Sym(kSymLongFirst); w.s.Slot(52); }},
      {"repeat before any repeat-match", k1M, [](Writer11& w) { w.s.Sym(kSymRepeatLast); }},
  };
  for (const Case& c : cases) {
    test::LzHarness<LzDecoder11> dec;
    ASSERT_TRUE(dec.ok);
    Writer11 w(c.window, 4 + 10);
    for (u8 b : {7, 8, 9}) w.Lit(b);
    c.bad(w);
    for (u32 i = 0; i < 10; ++i) w.Lit(1);
    const auto out = dec.Decode(w.Finish(), 100, c.window);
    EXPECT_EQ(dec.host.result, kResultBadData) << c.what;
    EXPECT_EQ(out, (std::vector<u8>{7, 8, 9})) << c.what;
  }
  // With slot 51 a 4 MiB window is fine (18 extra bits, base 3932160).
  Writer11 ok(4 * k1M, 2);
  ok.Lit(1);
  ok.s.Sym(kSymLongFirst);
  ok.s.Slot(51);
  ok.s.Bits(0, 18);
  ok.Copy(4, 3932161);
  EXPECT_EQ(h.Decode(ok.Finish(), 5, 4 * k1M), ok.expect);
  EXPECT_EQ(h.host.result, kResultOk);

  // A window above the 4 MiB buffers is refused before decoding.
  Writer11 big(8 * k1M, 1);
  big.Lit(1);
  EXPECT_TRUE(h.Decode(big.Finish(), 1, 8 * k1M).empty());
  EXPECT_EQ(h.host.result, kResultBadData);
}

TEST_F(Lz11Fixture, TwoTableBlocksSwitchOnThePreviousSymbol) {
  // Threshold 255: the symbol after a literal comes from MainCode, after a match from
  // MainCode2 (here a two-symbol code of 0 and 1).
  Writer11 w(k1M, 0);
  w.s.w = test::BitWriter();
  LzTables t;
  t.main = FlatCode(kMainSymbols, kMainSymbols);
  t.rep = FlatCode(lz20::kRepLengthSymbols, lz20::kRepLengthSymbols);
  t.dist = FlatCode(kDistSlotSymbols, kDistSlotSymbols);
  t.twoTables = true;
  t.threshold = 255;
  t.main2 = FlatCode(kMainSymbols, 2);
  w.s.Block(6, t);
  for (u8 b : {10, 20, 30, 40}) w.Lit(b);
  w.Medium(4);
  w.s.Sym2(1);
  w.expect.push_back(1);
  EXPECT_EQ(h.Decode(w.Finish(), w.expect.size(), k1M), w.expect);
  EXPECT_EQ(h.host.result, kResultOk);
}

}  // namespace
}  // namespace vlr::codec
