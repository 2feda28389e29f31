// Prefix-code tables: the build's completeness rule, canonical order, and the three
// code-length readers, on hand-made streams.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/bit_reader.h"
#include "codec/coding/huff_table.h"
#include "codec/lz20_test_support.h"
#include "codec/stream_writer.h"
#include "support/memory_host.h"

namespace vlr::codec {
namespace {

using test::BitWriter;
using test::MemoryHost;

struct Stream {
  MemoryHost host;
  BitReader bits;
  explicit Stream(std::vector<u8> bytes) {
    host.job.packedRemaining = bytes.size();
    host.SetPacked(std::move(bytes));
    bits.Create(&host);
    bits.Start();
  }
};

bool BuildFrom(HuffTable& t, const std::vector<u32>& lengths, u32 width) {
  EXPECT_TRUE(CreateTable(t, static_cast<u32>(lengths.size()), width));
  for (std::size_t i = 0; i < lengths.size(); ++i) t.lengths[i] = lengths[i];
  return BuildTable(t);
}

TEST(HuffTable, TwoSymbolsOfLengthOneSplitTheSpaceInHalves) {
  HuffTable t;
  ASSERT_TRUE(BuildFrom(t, {0, 0, 1, 0, 1}, 7));
  for (u32 i = 0; i < 64; ++i) EXPECT_EQ(HuffSymbol(t.lookup[i]), 2u) << i;
  for (u32 i = 64; i < 128; ++i) EXPECT_EQ(HuffSymbol(t.lookup[i]), 4u) << i;
}

TEST(HuffTable, BuildRejectsEveryLengthSetThatIsNotACompleteCode) {
  struct Case {
    const char* what;
    std::vector<u32> lengths;
    u32 width;
    bool ok;
  } cases[] = {
      {"a quarter empty", {2, 2, 2}, 15, false},
      {"oversubscribed", {1, 2, 2, 2}, 15, false},
      {"17 fails even where not needed", {1, 1, 17}, 15, false},
      {"16 is above the width", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16}, 15, false},
      {"above a width of 7", {1, 2, 3, 4, 5, 6, 7, 8, 8}, 7, false},
      {"all zero", {0, 0, 0, 0}, 15, false},
      {"a single symbol", {0, 1, 0}, 15, false},
      {"complete, deepest allowed", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15}, 15, true},
      {"complete with gaps", {0, 3, 0, 3, 2, 2, 3, 3}, 7, true},
  };
  for (const auto& c : cases) {
    HuffTable t;
    EXPECT_EQ(BuildFrom(t, c.lengths, c.width), c.ok) << c.what;
  }
}

TEST(HuffTable, CodesAreCanonicalAndDecodeInOneLookup) {
  // Lengths 2,1,3,3: symbol 1 = 0, symbol 0 = 10, symbol 2 = 110, symbol 3 = 111.
  HuffTable t;
  ASSERT_TRUE(BuildFrom(t, {2, 1, 3, 3}, 15));
  BitWriter w;
  w.Put(0b111, 3);
  w.Put(0b0, 1);
  w.Put(0b110, 3);
  w.Put(0b10, 2);
  w.Put(0b0, 1);
  w.Put(0b101, 3);  // a marker right after the codes
  Stream s(w.Finish());
  EXPECT_EQ(DecodeSymbol(t, s.bits), 3u);
  EXPECT_EQ(DecodeSymbol(t, s.bits), 1u);
  EXPECT_EQ(DecodeSymbol(t, s.bits), 2u);
  EXPECT_EQ(DecodeSymbol(t, s.bits), 0u);
  EXPECT_EQ(DecodeSymbol(t, s.bits), 1u);
  EXPECT_EQ(s.bits.Read(3), 0b101u);
}

TEST(HuffTable, EveryPatternDecodesToItsCanonicalSymbol) {
  // Wide tables split into a root and the long-code part; every 15-bit pattern must still
  // give the symbol whose canonical code (classic first-code rule) prefixes it.
  std::vector<std::vector<u32>> sets = {
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15},
      {15, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1},
      {2, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10},
  };
  // Random complete codes over 311 symbols, deep ones included (random leaf splits).
  std::mt19937 g(99);
  std::vector<u32> pool(311);
  for (u32 i = 0; i < 311; ++i) pool[i] = i;
  for (u32 k : {40u, 150u, 311u}) sets.push_back(test::RandomCode(g, 311, k, pool));
  u32 longCodes = 0;
  for (const auto& lengths : sets) {
    for (u32 l : lengths) longCodes += l > 10;
    HuffTable t;
    ASSERT_TRUE(BuildFrom(t, lengths, 15));
    const test::Code code(lengths);
    std::vector<u32> expect(32768, ~0u);
    for (u32 s = 0; s < lengths.size(); ++s)
      if (lengths[s])
        for (u32 p = code.codes[s] << (15 - lengths[s]); p < (code.codes[s] + 1) << (15 - lengths[s]); ++p)
          expect[p] = s;
    for (u32 p = 0; p < 32768; ++p) {
      const u32 e = LookupEntry(t, p);
      ASSERT_EQ(HuffSymbol(e), expect[p]) << "pattern " << p;
      ASSERT_EQ(HuffLength(e), lengths[expect[p]]);
    }
  }
  EXPECT_GT(longCodes, 20u);  // the part beyond the root is exercised
}

TEST(HuffTable, DeltaLengthsFollowTheDifferenceCodes) {
  // First length 5, then 0 (same), 10 (+1), 1101 (+2), 1100 (-1), 111 0011 (explicit 3).
  BitWriter w;
  w.Put(5, 4);
  w.Put(0b0, 1);
  w.Put(0b10, 2);
  w.Put(0b1101, 4);
  w.Put(0b1100, 4);
  w.Put(0b111, 3);
  w.Put(3, 4);
  Stream s(w.Finish());
  HuffTable t;
  ASSERT_TRUE(CreateTable(t, 6, 15));
  EXPECT_FALSE(ReadDeltaLengths(t, s.bits));  // not a complete code, but the lengths are read
  const std::vector<u32> got(t.lengths, t.lengths + 6);
  EXPECT_EQ(got, (std::vector<u32>{5, 5, 6, 8, 7, 3}));
}

TEST(HuffTable, DeltaLengthBelowZeroFailsTheBuild) {
  // 1, 0, then -1 and +1: the wrapped length stays in the table and fails it.
  BitWriter w;
  w.Put(1, 4);
  w.Put(0b1100, 4);
  w.Put(0b1100, 4);
  w.Put(0b10, 2);
  Stream s(w.Finish());
  HuffTable t;
  ASSERT_TRUE(CreateTable(t, 4, 15));
  EXPECT_FALSE(ReadDeltaLengths(t, s.bits));
  EXPECT_EQ(t.lengths[2], 0xFFFFFFFFu);
}

struct PreCodeFixture : ::testing::Test {
  HuffTable pre;
  test::Code preCode{test::TestPreCodeLengths()};
  void SetUp() override {
    ASSERT_TRUE(CreateTable(pre, 19, 7));
    for (u32 i = 0; i < 19; ++i) pre.lengths[i] = preCode.lengths[i];
    ASSERT_TRUE(BuildTable(pre));
  }
};

TEST_F(PreCodeFixture, RunsSetLengthsAndStopAtTheLastSymbol) {
  // 25 symbols: 1, 2, 2 (16 repeats "2" three times), 17 with 4 zeros... then 18 with
  // extra 127 (138 zeros) where only the rest of the table is left.
  BitWriter w;
  preCode.Put(w, 1);
  preCode.Put(w, 2);
  preCode.Put(w, 16);
  w.Put(0, 2);  // repeat 3 times: symbols 2..4 = 2
  preCode.Put(w, 17);
  w.Put(1, 3);  // 4 zeros: symbols 5..8
  preCode.Put(w, 3);
  preCode.Put(w, 3);
  preCode.Put(w, 18);
  w.Put(127, 7);  // 138 zeros asked, 14 left
  w.Put(0b1011, 4);  // marker: the run must not have consumed more
  Stream s(w.Finish());
  HuffTable t;
  ASSERT_TRUE(CreateTable(t, 25, 15));
  ReadPreCodeLengths(t, pre, s.bits);
  const std::vector<u32> got(t.lengths, t.lengths + 25);
  std::vector<u32> expect{1, 2, 2, 2, 2, 0, 0, 0, 0, 3, 3};
  expect.resize(25, 0);
  EXPECT_EQ(got, expect);
  EXPECT_EQ(s.bits.Read(4), 0b1011u);
}

TEST_F(PreCodeFixture, RepeatAsTheFirstLengthFails) {
  BitWriter w;
  preCode.Put(w, 16);
  w.Put(0, 2);
  for (int i = 0; i < 4; ++i) preCode.Put(w, 2);
  Stream s(w.Finish());
  HuffTable t;
  ASSERT_TRUE(CreateTable(t, 4, 15));
  EXPECT_FALSE(ReadPreCodeLengths(t, pre, s.bits));
}

TEST_F(PreCodeFixture, CompleteCodeThroughThePreCodeBuilds) {
  BitWriter w;
  for (u32 l : {2u, 1u, 3u, 3u}) preCode.Put(w, l);
  Stream s(w.Finish());
  HuffTable t;
  ASSERT_TRUE(CreateTable(t, 4, 15));
  EXPECT_TRUE(ReadPreCodeLengths(t, pre, s.bits));
  EXPECT_EQ(HuffSymbol(LookupEntry(t, 0)), 1u);
}

TEST(HuffTable, FixedWidthLengths) {
  BitWriter w;
  for (u32 l : {1u, 2u, 2u}) w.Put(l, 3);
  Stream s(w.Finish());
  HuffTable t;
  ASSERT_TRUE(CreateTable(t, 3, 15));
  EXPECT_TRUE(ReadFixedLengths(t, s.bits, 3));
  EXPECT_EQ(HuffSymbol(LookupEntry(t, (1u << 15) - 1)), 2u);
}

}  // namespace
}  // namespace vlr::codec
