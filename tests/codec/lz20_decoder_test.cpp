// The version 20 LZ decoder on hand-made streams: symbol meanings and the repeat history,
// distance tables and slots, two-table switching, low-distance codes, multimedia blocks,
// solid continuation, window chunking under the output filters, progress, and the answers
// to corrupt data. Random valid streams compare the fast loop with the simple one.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <vector>

#include "codec/filters/delta_filter.h"
#include "codec/lz/lz20_constants.h"
#include "codec/lz20_test_support.h"
#include "common/crc32.h"

namespace vlr::codec {
namespace {

using namespace lz20;
using test::FlatTables;
using test::Lengths;
using test::LzStream;
using test::LzTables;
using test::MatchWriter;

constexpr u32 k32K = 1u << 15;

struct Lz20Fixture : ::testing::Test {
  test::Lz20Harness h;
  void SetUp() override { ASSERT_TRUE(h.ok); }
};

LzTables TwoSymbolTables(u32 a, u32 b) {
  LzTables t;
  t.main = Lengths(kMainSymbols, {{a, 1}, {b, 1}});
  t.rep = Lengths(kRepLengthSymbols, {{0, 1}, {1, 1}});
  t.dist = Lengths(kDistSlotSymbols, {{0, 1}, {1, 1}});
  return t;
}

std::vector<u8> Bytes(std::initializer_list<int> v) { return std::vector<u8>(v.begin(), v.end()); }

// ---- Tables ---------------------------------------------------------------------------------

TEST(Lz20Tables, DistanceSlotsPerWindowClass) {
  struct Case {
    u32 window, count, maxExtra, largest;
  } cases[] = {
      {1u << 15, 48, 16, 1u << 20}, {1u << 20, 48, 16, 1u << 20}, {2u << 20, 50, 17, 2u << 20},
      {4u << 20, 52, 18, 4u << 20}, {8u << 20, 54, 19, 8u << 20}, {16u << 20, 48, 16, 1u << 20},
      {1u << 30, 48, 16, 1u << 20},
  };
  for (const auto& c : cases) {
    const DistSlotTables t = MakeDistSlotTables(c.window);
    EXPECT_EQ(t.count, c.count) << c.window;
    EXPECT_EQ(t.maxExtra, c.maxExtra) << c.window;
    const u32 last = t.count - 1;
    EXPECT_EQ(t.base[last] + (1u << t.extra[last]), c.largest) << c.window;
    // Slots follow each other without gaps or overlaps.
    for (u32 s = 1; s < t.count; ++s)
      ASSERT_EQ(t.base[s], t.base[s - 1] + (1u << t.extra[s - 1])) << c.window << " slot " << s;
  }
  const DistSlotTables t48 = MakeDistSlotTables(1u << 15);
  EXPECT_EQ(t48.base[4], 4u);
  EXPECT_EQ(t48.extra[4], 1u);
  EXPECT_EQ(t48.base[34], 131072u);
  EXPECT_EQ(t48.base[35], 196608u);
  EXPECT_EQ(t48.extra[35], 16u);
  EXPECT_EQ(t48.base[36], 262144u);
  EXPECT_EQ(t48.base[37], 327680u);
  EXPECT_EQ(t48.base[47], 983040u);
  const DistSlotTables t52 = MakeDistSlotTables(4u << 20);
  EXPECT_EQ(t52.extra[51], 18u);
  EXPECT_EQ(t52.base[51], 3932160u);
}

TEST(Lz20Tables, LengthAndDistanceRanges) {
  // Main symbols 286..309 give 4..259; short distances 1..256; medium 1..32768.
  EXPECT_EQ(kLengthBase[0] + kLongMatchMinLength, 4u);
  EXPECT_EQ(kLengthBase[23] + (1u << kLengthExtra[23]) - 1 + kLongMatchMinLength, 259u);
  for (u32 r = 8; r < kLengthRows; ++r)
    EXPECT_EQ(kLengthBase[r], kLengthBase[r - 1] + (1u << kLengthExtra[r - 1])) << r;
  EXPECT_EQ(kShortDistBase[7] + (1u << kShortDistExtra[7]), 256u);
  EXPECT_EQ(kMediumDistBase[15] + (1u << kMediumDistExtra[15]), 32768u);
}

// ---- Symbols ---------------------------------------------------------------------------------

TEST_F(Lz20Fixture, DistanceOneRepeatsTheLastByte) {
  // Literal 0x41, then main symbol 292 (row 6: length 10) with slot 0 (distance 1).
  LzStream s;
  s.Block(2, TwoSymbolTables(0x41, 292));
  s.Sym(0x41);
  s.Sym(292);
  s.Slot(0);
  EXPECT_EQ(h.Decode(s.w.Finish(), 11), std::vector<u8>(11, 0x41));
  EXPECT_EQ(h.host.result, kResultOk);
}

TEST_F(Lz20Fixture, MatchRunningPastTheEntryEndIsCutAtTheEntrySize) {
  // The same 11 bytes for an entry of 5: a damaged or hostile stream cannot make the file
  // longer than listed, and the checksum covers just the bytes written.
  LzStream s;
  s.Block(2, TwoSymbolTables(0x41, 292));
  s.Sym(0x41);
  s.Sym(292);
  s.Slot(0);
  const std::vector<u8> five(5, 0x41);
  EXPECT_EQ(h.Decode(s.w.Finish(), 5), five);
  EXPECT_EQ(h.host.job.crc, Crc32Update(kCrcStart, five.data(), five.size()));
}

TEST_F(Lz20Fixture, RepeatHistoryIsAPlainShift) {
  // 16 literals, then matches whose distances show the shift rule: after 5 and 7,
  // 258 reuses 7 (reps 7,7,5), 259 takes rep1 = 7 (7,7,7,5), 261 takes rep3 = 5
  // (5,7,7,7), 260 takes rep2 = 7, 256 repeats that (length 2, distance 7), and 257
  // copies one byte from the current distance 7.
  LzStream s;
  LzTables t = FlatTables();
  s.Block(16 + 8, t);
  for (u32 i = 0; i < 16; ++i) s.Sym(0x61 + i);
  s.Sym(kSymShortFirst + 1);  // distance 4 + 0 + 1 = 5
  s.Bits(0, 2);
  s.Sym(kSymShortFirst + 1);  // distance 4 + 2 + 1 = 7
  s.Bits(2, 2);
  for (u32 sym : {258u, 259u, 261u, 260u}) {
    s.Sym(sym);
    s.Rep(0);  // length 2
  }
  s.Sym(kSymRepeatLast);
  s.Sym(kSymCurrentByte);
  std::vector<u8> expect;
  for (u32 i = 0; i < 16; ++i) expect.push_back(static_cast<u8>(0x61 + i));
  for (u32 d : {5u, 7u, 7u, 7u, 5u, 7u, 7u})
    for (int k = 0; k < 2; ++k) expect.push_back(expect[expect.size() - d]);
  expect.push_back(expect[expect.size() - 7]);
  EXPECT_EQ(h.Decode(s.w.Finish(), expect.size()), expect);
  EXPECT_EQ(h.host.result, kResultOk);
}

TEST_F(Lz20Fixture, RepeatLengthGrowsAboveDistance32767) {
  struct Case {
    u32 distance, length;
  } cases[] = {{32767, 2}, {32768, 3}};
  for (const auto& c : cases) {
    // 'A', a length-4 match at the distance (slot 29: base 24576, 13 extra bits), a repeat
    // with length code 0, then 'B' right after the repeat's bytes.
    LzStream s;
    LzTables t = FlatTables();
    s.Block(4, t);
    s.Sym('A');
    s.Sym(kSymLongFirst);
    s.Slot(29);
    s.Bits(c.distance - 1 - 24576, 13);
    s.Sym(kSymRepFirst);
    s.Rep(0);
    s.Sym('B');
    std::vector<u8> expect(1 + 4 + c.length + 1, 0);
    expect.front() = 'A';
    expect.back() = 'B';
    EXPECT_EQ(h.Decode(s.w.Finish(), expect.size(), 1u << 16), expect) << c.distance;
  }
}

TEST_F(Lz20Fixture, LengthsAndDistancesFromTheirTables) {
  // One of each kind, each checked by where it copies from and how much.
  struct Case {
    const char* what;
    u32 sym;
    std::vector<std::pair<u32, u32>> bits;  // extra fields after the symbol (value, width)
    u32 slot;                               // 99: no slot
    u32 length, distance;
  } cases[] = {
      {"short row 7", 269, {{63, 6}}, 99, 2, 256},
      {"short row 2", 264, {{5, 3}}, 99, 2, 14},
      {"medium row 0", 270, {}, 99, 3, 1},
      {"medium row 8", 278, {{50, 7}}, 99, 3, 179},
      {"long row 16", 302, {{9, 4}}, 10, 48 + 9 + 4, 32 + 1 + 1},  // row 16: base 48, 4 bits
      {"longest", 310, {{1000, 14}}, 3, 1257, 4},
  };
  for (const auto& c : cases) {
    LzStream s;
    s.Block(301, FlatTables());
    for (u32 i = 0; i < 300; ++i) s.Sym(i & 255);
    s.Sym(c.sym);
    for (auto [v, n] : c.bits) s.Bits(v, n);
    if (c.slot != 99) {
      s.Slot(c.slot);
      if (c.slot == 10) s.Bits(1, 4);  // slot 10: base 32, 4 extra bits
    }
    std::vector<u8> expect;
    for (u32 i = 0; i < 300; ++i) expect.push_back(static_cast<u8>(i));
    for (u32 k = 0; k < c.length; ++k) expect.push_back(expect[expect.size() - c.distance]);
    const auto got = h.Decode(s.w.Finish(), expect.size());
    EXPECT_EQ(h.host.result, kResultOk) << c.what;
    EXPECT_TRUE(got == expect) << c.what;
  }
}

TEST_F(Lz20Fixture, LowDistanceCodeSuppliesTheLowFourBits) {
  // Slot 12 (base 64, 5 extra bits) with the low-distance code: one plain bit (16), then a
  // low-distance symbol 5: distance 64 + 16 + 5 + 1 = 86. Slot 7 (2 extra bits) stays plain.
  LzStream s;
  LzTables t = FlatTables();
  t.low = test::FlatCode(16, 16);
  t.lowWidth = 3;
  s.Block(102, t);
  for (u32 i = 0; i < 100; ++i) s.Sym(i);
  s.Sym(kSymLongFirst);  // length 4
  s.Slot(12);
  s.Bits(1, 1);
  s.Low(5);
  s.Sym(kSymLongFirst);
  s.Slot(7);  // base 12, 2 bits: 12 + 3 + 1 = 16
  s.Bits(3, 2);
  std::vector<u8> expect;
  for (u32 i = 0; i < 100; ++i) expect.push_back(static_cast<u8>(i));
  for (int k = 0; k < 4; ++k) expect.push_back(expect[expect.size() - 86]);
  for (int k = 0; k < 4; ++k) expect.push_back(expect[expect.size() - 16]);
  EXPECT_EQ(h.Decode(s.w.Finish(), expect.size()), expect);
  EXPECT_EQ(h.host.result, kResultOk);
}

TEST_F(Lz20Fixture, TwoTableBlocksSwitchOnThePreviousSymbol) {
  // MainCode: 'A' = 0, 262 = 1. MainCode2: 'B' = 0, 'C' = 1.
  struct Case {
    u32 threshold;
    std::vector<std::pair<u32, u32>> bits;
    std::vector<u8> expect;
  } cases[] = {
      // 'A' (main), 262 with distance 1 (main: 65 <= 255), 'B' (main2: 262 > 255), 'A'.
      {255, {{0, 1}, {1, 1}, {0, 2}, {0, 1}, {0, 1}}, Bytes({'A', 'A', 'A', 'B', 'A'})},
      // The first symbol comes from main (previous = threshold 0); after 'A' (65 > 0) every
      // symbol comes from main2.
      {0, {{0, 1}, {1, 1}, {1, 1}, {0, 1}}, Bytes({'A', 'C', 'C', 'B'})},
  };
  for (const auto& c : cases) {
    LzStream s;
    LzTables t = TwoSymbolTables('A', 262);
    t.twoTables = true;
    t.threshold = c.threshold;
    t.main2 = Lengths(kMainSymbols, {{'B', 1}, {'C', 1}});
    s.Block(4, t);
    for (auto [v, n] : c.bits) s.Bits(v, n);
    EXPECT_EQ(h.Decode(s.w.Finish(), c.expect.size()), c.expect) << c.threshold;
    EXPECT_EQ(h.host.result, kResultOk);
  }
}

TEST_F(Lz20Fixture, PreCodeSchemeBlocksDecodeLikeDeltaSchemeBlocks) {
  for (bool delta : {true, false}) {
    LzStream s;
    LzTables t = FlatTables();
    t.deltaScheme = delta;
    s.Block(3, t);
    s.Sym('x');
    s.Sym('y');
    s.Sym(kSymShortFirst);  // distance 2
    s.Bits(1, 2);
    EXPECT_EQ(h.Decode(s.w.Finish(), 4), Bytes({'x', 'y', 'x', 'y'})) << delta;
  }
}

// ---- Multimedia blocks ------------------------------------------------------------------------

TEST_F(Lz20Fixture, MultimediaBlockRawTailAndItsDeltaFilter) {
  struct Case {
    u32 wide, predictor, channels;
    std::vector<u8> raw, expect;
  } cases[] = {
      {0, 0, 1, {5, 6, 7}, {5, 6, 7}},
      {0, 1, 1, {5, 6, 7}, {0xFB, 0xF5, 0xEE}},  // v = previous v - x
      {0, 1, 2, {5, 6, 7}, {0xFB, 0xFA, 7}},     // two channels: the odd byte stays
      {1, 0, 1, {1, 0, 9}, {0xFF, 0xFF, 9}},     // 16-bit: 0 - 1, odd byte stays
  };
  for (const auto& c : cases) {
    // Four byte models and three bytes: no modelled frame, the bytes follow the range
    // decoder's four start bytes. Then an LZ block continues right after them.
    LzStream s;
    s.MediaHeader(c.wide, c.predictor, c.channels, 4, 3);
    s.Bits(0xDEADBEEF, 32);
    for (u8 b : c.raw) s.Bits(b, 8);
    s.Block(1, TwoSymbolTables('z', 'q'));
    s.Sym('q');
    std::vector<u8> expect = c.expect;
    expect.push_back('q');
    EXPECT_EQ(h.Decode(s.w.Finish(), 4), expect);
    EXPECT_EQ(h.host.result, kResultOk);
  }
}

TEST_F(Lz20Fixture, EmptyMultimediaBlockReadsOnlyTheRangeDecoderStart) {
  LzStream s;
  s.MediaHeader(0, 0, 1, 1, 0);
  s.Bits(0x12345678, 32);
  s.MediaHeader(1, 3, 4, 4, 0);
  s.Bits(0x9ABCDEF0, 32);
  s.Block(2, TwoSymbolTables('a', 'b'));
  s.Sym('b');
  s.Sym('a');
  EXPECT_EQ(h.Decode(s.w.Finish(), 2), Bytes({'b', 'a'}));
}

TEST_F(Lz20Fixture, MultimediaBlockCrossingTheWindowEndIsCorrupt) {
  LzStream s;
  MatchWriter m{s, MakeDistSlotTables(k32K)};
  s.Block(3, FlatTables());
  m.Run('r', 32760);
  s.MediaHeader(0, 0, 1, 4, 3);  // fits: 32763
  s.Bits(0, 32);
  s.Bits(0x11223344, 24);
  s.MediaHeader(0, 0, 1, 4, 6);  // would end at 32769
  s.Bits(0, 32);
  s.Bits(0, 24);
  s.Bits(0, 24);
  h.Decode(s.w.Finish(), 40000);
  EXPECT_EQ(h.host.result, kResultBadData);
}

// ---- Corrupt data -------------------------------------------------------------------------------

TEST_F(Lz20Fixture, CorruptStreamsStopWithBadDataAndNoFurtherFlush) {
  struct Case {
    const char* what;
    void (*write)(LzStream&);
  } cases[] = {
      {"slot at the valid count", [](LzStream& s) {
         LzTables t = FlatTables();
         t.dist = test::FlatCode(kDistSlotSymbols, 54);  // codes slots 48..53 as well
         s.Block(3, t);
         s.Sym('a');
         s.Sym(kSymLongFirst);
         s.Slot(48);
       }},
      {"repeat before any repeat-match", [](LzStream& s) {
         s.Block(2, FlatTables());
         s.Sym('a');
         s.Sym(kSymRepeatLast);
       }},
      {"block without symbols", [](LzStream& s) {
         s.Block(1, FlatTables());
         s.Sym('a');
         s.Block(0, FlatTables());
       }},
      {"incomplete main code", [](LzStream& s) {
         LzTables t = FlatTables();
         t.main = Lengths(kMainSymbols, {{'a', 1}, {'b', 2}});
         s.Block(1, t);
       }},
      {"low-distance width 0", [](LzStream& s) {
         LzTables t = FlatTables();
         t.low = std::vector<u32>(16, 0);
         t.lowWidth = 0;
         s.Block(1, t);
       }},
  };
  // Each fault is met by the fast loop and by the simple one, which detect it apart.
  for (const bool fast : {true, false}) {
    h.dec.UseFastLoop(fast);
    for (const auto& c : cases) {
      LzStream s;
      c.write(s);
      const auto out = h.Decode(s.w.Finish(), 100);
      EXPECT_EQ(h.host.result, kResultBadData) << c.what << (fast ? ", fast" : ", simple");
      EXPECT_TRUE(out.empty()) << c.what;  // bytes since the last flush are dropped
    }
  }
}

TEST_F(Lz20Fixture, CopiesFromBytesNotWrittenYetSeeWhatTheWindowHolds) {
  // Before the window first wraps, the bytes from the write position on are zeros. A long
  // match leaves its end behind; a copy from there on (distance 0: the repeat distances
  // start at 0; or a distance of nearly the window, which the mask turns into the bytes
  // just past the write position) must still see those zeros, under either loop.
  struct Case {
    const char* what;
    void (*write)(LzStream&, MatchWriter&);
  } cases[] = {
      {"repeat of distance 0", [](LzStream& s, MatchWriter&) {
         s.Sym(kSymRepFirst + 1);  // rep1 is still 0
         s.Rep(1);                 // length 3
       }},
      {"distance of the window less one", [](LzStream&, MatchWriter& m) { m.Match(5, k32K - 1); }},
  };
  for (const bool fast : {true, false}) {
    for (const auto& c : cases) {
      test::Lz20Harness fresh;
      ASSERT_TRUE(fresh.ok);
      fresh.dec.UseFastLoop(fast);
      LzStream s;
      MatchWriter m{s, MakeDistSlotTables(k32K)};
      s.Block(20 + 2, FlatTables());
      for (u32 i = 0; i < 20; ++i) s.Sym(0x41 + i);
      m.Match(21, 20);  // 16-byte steps: the last one ends 11 bytes past the match
      c.write(s, m);
      std::vector<u8> expect;
      for (u32 i = 0; i < 20; ++i) expect.push_back(static_cast<u8>(0x41 + i));
      for (u32 i = 0; i < 21; ++i) expect.push_back(expect[i]);
      const std::size_t copied = std::string(c.what).find("distance 0") != std::string::npos ? 3 : 5;
      expect.resize(expect.size() + copied, 0);
      EXPECT_EQ(fresh.Decode(s.w.Finish(), expect.size()), expect)
          << c.what << (fast ? ", fast" : ", simple");
      EXPECT_EQ(fresh.host.result, kResultOk) << c.what;
    }
  }
}

TEST_F(Lz20Fixture, AnEntryEndsAtItsSizeAndASolidEntryContinuesFromThereUnderEitherLoop) {
  // Entry one is 30 bytes: ten literals, a match of 10, then twenty literals of which ten
  // belong to it. Decoding stops at the 30th byte, so the solid entry after it copies
  // from bytes 27 to 29 (H, I, J), not from literals decoded past the end.
  for (const bool fast : {true, false}) {
    test::Lz20Harness solid;
    ASSERT_TRUE(solid.ok);
    solid.dec.UseFastLoop(fast);
    LzStream first;
    MatchWriter m1{first, MakeDistSlotTables(k32K)};
    first.Block(10 + 1 + 20, FlatTables());
    for (u32 i = 0; i < 10; ++i) first.Sym('a' + i);
    m1.Match(10, 10);
    for (u32 i = 0; i < 20; ++i) first.Sym('A' + i);
    const auto one = solid.Decode(first.w.Finish(), 30);
    EXPECT_EQ(std::string(one.begin(), one.end()), "abcdefghijabcdefghijABCDEFGHIJ")
        << (fast ? "fast" : "simple");
    LzStream second;
    MatchWriter m2{second, MakeDistSlotTables(k32K)};
    second.Block(1, FlatTables());
    m2.Match(4, 3);
    const auto two = solid.Decode(second.w.Finish(), 4, k32K, true);
    EXPECT_EQ(std::string(two.begin(), two.end()), "HIJH") << (fast ? "fast" : "simple");
    EXPECT_EQ(solid.host.result, kResultOk);
  }
}

TEST_F(Lz20Fixture, StaleInputCannotKeepTheDecoderRunning) {
  // Four empty multimedia blocks are exactly seven words; the bit reader serves words 8 to
  // 4095 of its buffer again and again once the input has ended (4088 words = 584
  // patterns), so after 16 KiB of these blocks the stale input would go on producing empty
  // blocks for ever. The output size claims a terabyte.
  LzStream s;
  for (int i = 0; i < 4 * 600; ++i) {
    s.MediaHeader(0, 0, 1, 1, 0);
    s.Bits(0x5A5A5A5A, 32);
  }
  std::vector<u8> packed = s.w.Finish(0);
  packed.resize(BitReader::kBufferBytes);
  const auto start = std::chrono::steady_clock::now();
  h.Decode(packed, u64{1} << 40);
  EXPECT_EQ(h.host.result, kResultBadData);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(Lz20Fixture, RandomAndMutatedInputEndsInBadDataOrAFailedChecksum) {
  std::mt19937 g(7);
  DecoderSet set;
  for (int round = 0; round < 300; ++round) {
    std::vector<u8> packed;
    if (round % 2 == 0) {
      packed.resize(16 + g() % 40000);
      for (u8& b : packed) b = static_cast<u8>(g());
      packed[3] &= 0x7F;  // an LZ block first, so that tables get built from noise
    } else {
      auto r = test::MakeRandomStream(g, k32K, 2000 + g() % 20000);  // then damaged
      packed = r.packed;
      for (int k = 0; k < 1 + static_cast<int>(g() % 4); ++k)
        packed[g() % packed.size()] ^= static_cast<u8>(1u << (g() % 8));
    }
    const u64 size = 1 + g() % 200000;
    h.host.result = kResultOk;
    h.host.SetPacked(packed);
    h.host.output.clear();
    const u32 flags = (g() % 3) << 8 | ((g() % 4 == 0) ? 4u : 0u);
    const EntryParams entry{20, static_cast<u32>(1 + g() % 4), engine::DecodeRequestOf(flags, false),
                            packed.size(), size, 0x12345678};
    set.DecodeEntryData(entry, h.bits, h.host);
    const ResultCode r = h.host.result;
    ASSERT_TRUE(r == kResultBadData || r == kResultCrcError) << "round " << round << ": " << r;
  }
}

// ---- Solid entries and window sizes ----------------------------------------------------------

TEST_F(Lz20Fixture, SolidEntryContinuesThePreviousHistory) {
  LzStream a;
  a.Block(4, FlatTables());
  for (char c : {'w', 'x', 'y', 'z'}) a.Sym(static_cast<u8>(c));
  EXPECT_EQ(h.Decode(a.w.Finish(), 4), Bytes({'w', 'x', 'y', 'z'}));
  // Distance 4, length 4: the previous entry's bytes when solid, the window end (zeros of
  // a fresh window) when not, since a non-solid entry starts at position 0.
  LzStream b;
  b.Block(1, FlatTables());
  b.Sym(kSymLongFirst);
  b.Slot(3);
  const auto packed = b.w.Finish();
  EXPECT_EQ(h.Decode(packed, 4, k32K, true), Bytes({'w', 'x', 'y', 'z'}));
  EXPECT_EQ(h.Decode(packed, 4, k32K, true), Bytes({'w', 'x', 'y', 'z'}));
  EXPECT_EQ(h.host.result, kResultOk);
  EXPECT_EQ(h.Decode(packed, 4, k32K, false), Bytes({0, 0, 0, 0}));
}

TEST_F(Lz20Fixture, WindowSizeChanges) {
  LzStream a;
  a.Block(2, FlatTables());
  a.Sym('a');
  a.Sym('b');
  const auto packed = a.w.Finish();
  EXPECT_EQ(h.Decode(packed, 2, k32K), Bytes({'a', 'b'}));
  // A solid entry asking for another window size cannot continue the history.
  h.Decode(packed, 2, 1u << 16, true);
  EXPECT_EQ(h.host.result, kResultBadData);
  // A non-solid one gets the new window.
  EXPECT_EQ(h.Decode(packed, 2, 1u << 16, false), Bytes({'a', 'b'}));
  EXPECT_EQ(h.host.result, kResultOk);
}

TEST_F(Lz20Fixture, FirstRunIgnoresTheSolidFlag) {
  LzStream a;
  a.Block(1, FlatTables());
  a.Sym('k');
  EXPECT_EQ(h.Decode(a.w.Finish(), 1, 1u << 16, true), Bytes({'k'}));
  EXPECT_EQ(h.host.result, kResultOk);
}

// ---- Chunks under the output filters ------------------------------------------------------------

void Put32(std::vector<u8>& v, std::size_t at, u32 x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<u8>(x >> (8 * i));
}

TEST_F(Lz20Fixture, X86FilterSeesTheChunksOfTheWindowWrap) {
  // Window 32 KiB, 40000 bytes of zeros with a call at 32762 (in the last seven bytes of the
  // chunk that ends at the wrap: not examined) and one at 32778 (examined).
  std::vector<u8> plain(40000, 0);
  plain[32762] = 0xE8;
  Put32(plain, 32763, 1000);
  plain[32778] = 0xE8;
  Put32(plain, 32779, 1000);
  LzStream s;
  s.w.PutByte(0x02);  // filter header: FILTER_X86
  s.w.PutByte(0x00);
  MatchWriter m{s, MakeDistSlotTables(k32K)};
  s.Block(100, FlatTables());
  u32 symbols = m.Run(0, 32762);
  for (u32 i = 32762; i < 32783; ++i) s.Sym(plain[i]);
  symbols += 21;
  symbols += m.Run(0, 40000 - 32783);
  ASSERT_LT(symbols, 100u);
  std::vector<u8> expect = plain;
  Put32(expect, 32779, 1000 - 32778);
  const auto got = h.Decode(s.w.Finish(), 40000, k32K, false, true);
  EXPECT_EQ(h.host.result, kResultOk);
  EXPECT_EQ(got, expect);
}

TEST_F(Lz20Fixture, DeltaStartOffsetAtTheWrapFiltersTheNextChunkFromItsFirstByte) {
  // Start offset 32768 = the first chunk's end: the first chunk passes unchanged, the second
  // goes through a fresh delta channel from its first byte.
  std::vector<u8> stored(32768 + 2000);
  for (u32 i = 0; i < stored.size(); ++i) stored[i] = static_cast<u8>(i * 7 + (i >> 9));
  LzStream s;
  for (int b : {0x04, 0x00, 0, 1, 0x00, 0x80, 0x00, 0x00}) s.w.PutByte(static_cast<u32>(b));
  for (u32 at = 0; at < stored.size(); at += 30000) {
    const u32 n = std::min<u32>(30000, static_cast<u32>(stored.size()) - at);
    s.Block(n, FlatTables());
    for (u32 i = at; i < at + n; ++i) s.Sym(stored[i]);
  }
  std::vector<u8> expect = stored;
  DeltaFilter f;
  ASSERT_TRUE(f.Create());
  f.Reset(0, kDeltaKind8, 1);
  f.Apply(expect.data() + 32768, 2000);
  const auto got = h.Decode(s.w.Finish(), stored.size(), k32K, false, true);
  EXPECT_EQ(h.host.result, kResultOk);
  EXPECT_EQ(got, expect);
  // One byte earlier would have shifted the first predictor selection.
  std::vector<u8> shifted = stored;
  f.Reset(0, kDeltaKind8, 1);
  f.Apply(shifted.data() + 32767, 2001);
  EXPECT_NE(got, shifted);
}

TEST_F(Lz20Fixture, SolidEntriesFlushFromWhereThePreviousOneStopped) {
  // Entry 1 ends at 30000; entry 2 (solid) writes 5000 bytes across the wrap: its chunks
  // are 30000..32768 and 0..2232, and its output holds only its own bytes.
  LzStream a;
  MatchWriter ma{a, MakeDistSlotTables(k32K)};
  a.Block(10, FlatTables());
  ma.Run('1', 30000);
  EXPECT_EQ(h.Decode(a.w.Finish(), 30000).size(), 30000u);
  LzStream b;
  MatchWriter mb{b, MakeDistSlotTables(k32K)};
  b.Block(10, FlatTables());
  mb.Run('2', 5000);
  const auto got = h.Decode(b.w.Finish(), 5000, k32K, true);
  EXPECT_EQ(got, std::vector<u8>(5000, '2'));
}

// ---- Progress and stops -------------------------------------------------------------------------

struct StepHost : test::MemoryHost {
  std::vector<u32> steps;
  int ProgressCallback(u32 percent, u32 lastStep) override {
    steps.push_back(lastStep);
    return MemoryHost::ProgressCallback(percent, lastStep);
  }
};

TEST(Lz20Progress, ReportsEveryStepAndTheRemainder) {
  StepHost host;
  BitReader bits;
  LzDecoder20 dec;
  ASSERT_TRUE(bits.Create(&host));
  ASSERT_TRUE(dec.Init(bits, host));
  const u32 size = 5000000;  // step 50000
  LzStream s;
  MatchWriter m{s, MakeDistSlotTables(1u << 20)};
  s.Block(400, FlatTables());
  m.Run('p', size);
  const auto packed = s.w.Finish();
  host.job = DecodeJob{};
  host.job.crc = kCrcStart;
  host.job.packedRemaining = packed.size();
  host.job.outputSize = size;
  host.job.outputRemaining = size;
  host.SetPacked(packed);
  EXPECT_EQ(dec.Run(DecodeRequest{.windowSize = 1u << 20}), 1);
  EXPECT_EQ(host.result, kResultOk);
  EXPECT_EQ(host.output.size(), size);
  ASSERT_GE(host.steps.size(), 2u);
  u64 sum = 0;
  for (std::size_t i = 0; i + 1 < host.steps.size(); ++i) {
    EXPECT_GE(host.steps[i], 50000u);
    EXPECT_LT(host.steps[i], 50000u + 16640u);  // at most one match past the step
    sum += host.steps[i];
  }
  sum += host.steps.back();
  EXPECT_EQ(sum, size);
  EXPECT_EQ(host.job.bytesDone, size);
  EXPECT_EQ(host.percents.back(), 100u);
}

TEST(Lz20Progress, CancelStopsWithTheWindowFlushed) {
  StepHost host;
  BitReader bits;
  DecoderSet set;
  ASSERT_TRUE(bits.Create(&host));
  LzStream s;
  MatchWriter m{s, MakeDistSlotTables(1u << 20)};
  s.Block(400, FlatTables());
  m.Run('c', 3000000);
  const auto packed = s.w.Finish();
  host.SetPacked(packed);
  host.progressAnswer = [](u32 percent) { return percent >= 10 ? 0 : 1; };
  set.DecodeEntryData(EntryParams{20, 3, DecodeRequest{.windowSize = 1u << 20}, packed.size(), 3000000, 0}, bits, host);
  EXPECT_EQ(host.result, kResultUserAbort);
  EXPECT_GT(host.output.size(), 300000u);   // the bytes up to the stop were written
  EXPECT_LT(host.output.size(), 3000000u);
  EXPECT_EQ(host.output, std::vector<u8>(host.output.size(), 'c'));
}

// ---- Dispatch ------------------------------------------------------------------------------------

TEST(Lz20Dispatch, MethodsOneToFourDecodeAndPassTheirChecksum) {
  test::MemoryHost host;
  BitReader bits;
  DecoderSet set;
  ASSERT_TRUE(bits.Create(&host));
  LzStream s;
  s.Block(3, FlatTables());
  s.Sym('o');
  s.Sym('k');
  s.Sym('!');
  const auto packed = s.w.Finish();
  const u8 text[3] = {'o', 'k', '!'};
  const u32 crc = Crc32Update(kCrcStart, text, 3);
  for (u32 method = 1; method <= 4; ++method) {
    host.result = kResultOk;
    host.output.clear();
    host.SetPacked(packed);
    set.DecodeEntryData(EntryParams{20, method, DecodeRequest{.windowSize = 32768}, packed.size(), 3, crc}, bits, host);
    EXPECT_EQ(host.result, kResultOk) << method;
    EXPECT_EQ(host.output, Bytes({'o', 'k', '!'}));
  }
  host.result = kResultOk;
  host.SetPacked(packed);
  set.DecodeEntryData(EntryParams{20, 2, DecodeRequest{.windowSize = 32768}, packed.size(), 3, crc ^ 1}, bits, host);
  EXPECT_EQ(host.result, kResultCrcError);
}

// ---- Fast and simple loops ------------------------------------------------------------------------

TEST(Lz20Loops, FastAndSimpleLoopsAgreeOnRandomValidStreams) {
  // Both loops decode the same random valid streams (every window class, solid chains that
  // wrap the window, all symbol and block kinds) to the same bytes, and the entries come out
  // at exactly the size the stream produces.
  std::mt19937 g(2024);
  test::Lz20Harness fast, simple;
  ASSERT_TRUE(fast.ok && simple.ok);
  simple.dec.UseFastLoop(false);
  const u32 windows[] = {1u << 15, 1u << 16, 2u << 20, 4u << 20, 8u << 20};
  u64 history = 0, position = 0;
  for (int round = 0; round < 24; ++round) {
    const u32 window = windows[(round / 3) % 5];  // the solid entries keep the window
    const bool solid = round % 3 != 0;
    if (!solid) history = position = 0;
    const auto r = test::MakeRandomStream(g, window, 20000 + g() % 150000, history,
                                          static_cast<u32>(position & (window - 1)));
    const auto a = fast.Decode(r.packed, r.size, window, solid);
    const auto b = simple.Decode(r.packed, r.size, window, solid);
    ASSERT_EQ(fast.host.result, kResultOk) << "round " << round;
    ASSERT_EQ(simple.host.result, kResultOk) << "round " << round;
    ASSERT_EQ(a.size(), r.size) << "round " << round;
    ASSERT_TRUE(a == b) << "round " << round;
    ASSERT_EQ(fast.host.job.crc, simple.host.job.crc);
    history += r.size;
    position += r.size;
  }
}

TEST(Lz20Loops, LiteralPairsAgreeWithOneSymbolAtATime) {
  // Literals take 94% of this main code's space and nearly all of them are 8 bits long,
  // which turns on the fast loop's two-literal steps, in one-table blocks and in two-table
  // blocks whose threshold keeps literal runs in MainCode. Literals of every length (7, 8,
  // 9 and 10 bits, and 12 and 13 bits, beyond the root) follow one another in every order;
  // runs end at matches, at blocks of odd and even symbol counts and at the window end;
  // and once the window has wrapped, matches of exactly the window size read the byte that
  // a one-literal step wrote back.
  constexpr u32 kWindow = 1u << 15;
  std::vector<u32> main(kMainSymbols, 0);
  const std::vector<std::vector<u32>> classes = {
      {236}, {0, 1, 2, 100, 200, 235}, {237, 238, 239, 240}, {241, 242, 243, 244},
      {245, 246, 247, 248, 249, 250, 251, 252}, {253, 254, 255}};
  const u32 classLength[] = {7, 8, 9, 10, 12, 13};
  for (u32 s = 0; s < 236; ++s) main[s] = 8;
  for (std::size_t c = 0; c < classes.size(); ++c)
    for (u32 s : classes[c]) main[s] = classLength[c];
  main[kSymShortFirst] = 9;  // length 2, distance 1..4
  main[kSymLongFirst] = 9;   // length 4, distance from a slot
  u32 room = 1u << kCodeWidth;
  for (u32 len : main)
    if (len != 0) room -= 1u << (kCodeWidth - len);
  u32 filler = kSymLongFirst + 1;
  for (u32 k = kCodeWidth; k-- > 0;)
    if (room & (1u << k)) main[filler++] = kCodeWidth - k;  // completes the code

  for (const bool twoTables : {false, true}) {
    LzTables t = FlatTables();
    t.main = main;
    if (twoTables) {
      // The same lengths in both main codes, so that the writer needs no switching.
      t.twoTables = true;
      t.threshold = 255;
      t.main2 = main;
    }
    std::mt19937 g(77);
    LzStream s;
    MatchWriter m{s, MakeDistSlotTables(kWindow)};
    std::vector<u8> expect;
    while (expect.size() < 2 * kWindow + 5000) {
      const u32 count = 1 + g() % 600;
      s.Block(count, t);
      for (u32 i = 0; i < count; ++i) {
        const u32 r = g() % 100;
        if (r < 8 && expect.size() >= 4) {
          const u32 extra = g() % 4;
          s.Sym(kSymShortFirst);
          s.Bits(extra, 2);
          for (u32 k = 0; k < 2; ++k) expect.push_back(expect[expect.size() - 1 - extra]);
        } else if (r < 15 && !expect.empty()) {
          const u32 d = expect.size() >= kWindow ? kWindow : 1 + g() % static_cast<u32>(expect.size());
          m.Match(4, d);
          for (u32 k = 0; k < 4; ++k) expect.push_back(expect[expect.size() - d]);
        } else {
          const auto& c = classes[g() % classes.size()];
          const u32 lit = c[g() % c.size()];
          s.Sym(lit);
          expect.push_back(static_cast<u8>(lit));
        }
      }
    }
    const auto packed = s.w.Finish();
    test::Lz20Harness fast, simple;
    ASSERT_TRUE(fast.ok && simple.ok);
    simple.dec.UseFastLoop(false);
    const auto a = fast.Decode(packed, expect.size(), kWindow);
    const auto b = simple.Decode(packed, expect.size(), kWindow);
    EXPECT_EQ(fast.host.result, kResultOk) << twoTables;
    EXPECT_EQ(simple.host.result, kResultOk) << twoTables;
    EXPECT_TRUE(a == expect) << twoTables;
    EXPECT_TRUE(b == expect) << twoTables;
  }
}

}  // namespace
}  // namespace vlr::codec
