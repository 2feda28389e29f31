// Text model: memory rules, tables, the model's first steps, round trips through our encoder
// and streams the decoder must refuse.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/text/model_memory.h"
#include "codec/text/text_model.h"
#include "codec/text_test_support.h"
#include "pack/text/text_encoder.h"

namespace vlr {
namespace {

using codec::ModelMemory;

constexpr u32 kMiB = 1u << 20;

TEST(ModelMemory, SizeClasses) {
  struct Case {
    u32 units, cls;
  } const cases[] = {{1, 0}, {4, 3}, {5, 4}, {6, 4}, {7, 5}, {12, 7}, {13, 8}, {24, 11},
                     {25, 12}, {28, 12}, {29, 13}, {127, 37}, {128, 37}};
  for (const Case& c : cases) EXPECT_EQ(ModelMemory::UnitsClass(c.units), c.cls) << c.units;
  EXPECT_EQ(ModelMemory::ClassUnits(8), 15u);
  EXPECT_EQ(ModelMemory::ClassUnits(12), 28u);
  EXPECT_EQ(ModelMemory::ClassUnits(37), 128u);
  static_assert(sizeof(codec::TextContext) == 12 && sizeof(codec::TextState) == 6);
}

TEST(ModelMemory, InitSplitsTextAndUnits) {
  ModelMemory m;
  ASSERT_TRUE(m.Allocate(kMiB));
  m.Init();
  EXPECT_EQ(m.End() - m.unitsFloor, 917448u);  // 84 * 10922
  EXPECT_EQ(m.unitsFloor - m.textEnd, 131128u);
  EXPECT_EQ(m.textEnd, m.Bottom());
  EXPECT_EQ(m.unitsLow, m.unitsFloor);
  EXPECT_EQ(m.unitsHigh, m.End());
  EXPECT_GT(m.Bottom(), 0u);
}

TEST(ModelMemory, GrowMovesOnlyAcrossClasses) {
  ModelMemory m;
  ASSERT_TRUE(m.Allocate(kMiB));
  m.Init();
  const u32 two = m.AllocBlock(2);
  const u32 grown = m.GrowBlock(two, 2);
  EXPECT_NE(grown, two);
  EXPECT_EQ(m.FreeFront(1), two);  // the old block went back to the 2-unit class
  const u32 five = m.AllocBlock(5);
  EXPECT_EQ(m.GrowBlock(five, 5), five);  // 5 and 6 units are one class
}

TEST(ModelMemory, CutLeavesClassSizedPieces) {
  ModelMemory m;
  ASSERT_TRUE(m.Allocate(kMiB));
  m.Init();
  const u32 b = m.AllocBlock(12);
  std::memset(m.Base() + b, 0x5A, 3 * ModelMemory::kUnitSize);
  // Class 2 is empty, so the block is cut: 9 units are no class size, so 8 go to class 5
  // and the last one to class 0.
  EXPECT_EQ(m.ShrinkBlock(b, 12, 3), b);
  EXPECT_EQ(m.FreeFront(5), b + 3 * ModelMemory::kUnitSize);
  EXPECT_EQ(m.FreeFront(0), b + 11 * ModelMemory::kUnitSize);
  EXPECT_EQ(m.FreeCount(5), 1u);
  EXPECT_EQ(m.FreeCount(0), 1u);
  EXPECT_EQ(m.Base()[b], 0x5A);
}

TEST(ModelMemory, SlowAllocationMergesNeighbours) {
  ModelMemory m;
  ASSERT_TRUE(m.Allocate(kMiB));
  m.Init();
  const u32 a = m.AllocBlock(1), b = m.AllocBlock(1), c = m.AllocBlock(1);
  ASSERT_EQ(b, a + 12);
  m.FreeBlock(a, 0);
  m.FreeBlock(b, 0);
  (void)c;  // in use: stops the merge
  while (m.unitsHigh != m.unitsLow) ASSERT_NE(m.AllocContextUnit(), 0u);
  // No 2-unit block anywhere: the merge joins a and b.
  EXPECT_EQ(m.AllocBlock(2), a);
  EXPECT_EQ(m.FreeFront(0), 0u);
  // With the merge delayed, a 3-unit block comes from the top of the text area.
  const u32 floor = m.unitsFloor;
  EXPECT_EQ(m.AllocBlock(3), floor - 36);
  EXPECT_EQ(m.unitsFloor, floor - 36);
}

TEST(ModelMemory, TextAreaFallbackFailsWhenFull) {
  ModelMemory m;
  ASSERT_TRUE(m.Allocate(kMiB));
  m.Init();
  while (m.unitsHigh != m.unitsLow) ASSERT_NE(m.AllocContextUnit(), 0u);
  m.textEnd = m.unitsFloor - 12;  // exactly one unit left: not more than one unit
  EXPECT_EQ(m.AllocContextUnit(), 0u);
  m.textEnd = m.unitsFloor - 13;
  EXPECT_EQ(m.AllocContextUnit(), m.unitsFloor);
}

TEST(TextModel, Tables) {
  using codec::kTextCountClass;
  struct Case {
    u32 i, v;
  } const counts[] = {{0, 0}, {4, 4}, {5, 5}, {6, 6}, {7, 6}, {8, 7}, {10, 7}, {11, 8},
                      {14, 8}, {15, 9}, {194, 23}, {195, 24}, {257, 26}, {258, 27}, {259, 27}};
  for (const Case& c : counts) EXPECT_EQ(kTextCountClass[c.i], c.v) << c.i;
  EXPECT_EQ(codec::TextSuffixClass(0), 0u);
  EXPECT_EQ(codec::TextSuffixClass(1), 2u);
  EXPECT_EQ(codec::TextSuffixClass(2), 4u);
  EXPECT_EQ(codec::TextSuffixClass(10), 4u);
  EXPECT_EQ(codec::TextSuffixClass(11), 6u);
  EXPECT_EQ(codec::TextSuffixClass(255), 6u);

  codec::TextModel model;
  ASSERT_EQ(model.Start(0, 6, 1), codec::TextModel::StartResult::Ok);
  const auto& bin = model.BinaryTable();
  EXPECT_EQ(bin[0][0], 16384 - 0x3CDD / 2);
  EXPECT_EQ(bin[0][8], 16384 - 0x3CDD / 2);
  EXPECT_EQ(bin[0][63], 16384 - 0x6051 / 2);
  EXPECT_EQ(bin[1][1], 16384 - 0x1F3F / 3);
  EXPECT_EQ(bin[5][0], 16384 - 0x3CDD / 7);    // CountClass 5 ends at index 5
  EXPECT_EQ(bin[24][0], 16384 - 0x3CDD / 216);  // CountClass 24 ends at index 214
  const auto& est = model.Estimators();
  EXPECT_EQ(est[0][0].sum, 7 * 8);
  EXPECT_EQ(est[0][31].shift, 3);
  EXPECT_EQ(est[0][31].count, 7);
  EXPECT_EQ(est[1][0].sum, 9 * 8);
  EXPECT_EQ(est[2][0].sum, 11 * 8);  // CountClass 5 once
  EXPECT_EQ(est[3][0].sum, 15 * 8);  // CountClass 6 twice
}

// A fresh model codes its first byte in the order-0 context (256 states, total 257); the
// byte 'A' is found at position 65 and promoted past '@'.
TEST(TextModel, FirstByteInOrderZero) {
  pack::TextEncoder enc;
  std::vector<u8> packed;
  ASSERT_TRUE(enc.Begin(packed, false, 6, 1));
  const codec::TextContext* root = enc.Model().Top();
  EXPECT_EQ(root->lastIndex, 255);
  EXPECT_EQ(root->total, 257);
  const u8 a = 'A';
  enc.Encode(&a, 1);
  enc.End();
  EXPECT_EQ(root->total, 261);
  const codec::TextState* s = enc.Model().States(root);
  EXPECT_EQ(s[64].symbol, 'A');
  EXPECT_EQ(s[64].freq, 5);
  EXPECT_EQ(s[65].symbol, '@');
  const codec::ModelMemory& mem = enc.Model().Memory();
  EXPECT_EQ(mem.Base()[mem.Bottom()], 'A');  // the text area holds the byte

  test::TextHarness h;
  ASSERT_TRUE(h.ok);
  EXPECT_EQ(h.Decode(packed, 1), std::vector<u8>{'A'});
  EXPECT_EQ(h.host.result, kResultOk);
}

struct RoundTrip {
  const char* name;
  std::vector<u8> data;
  u32 order, memoryMiB;
  u32 minRestarts;
};

TEST(TextModel, RoundTrips) {
  std::vector<u8> all;
  for (int r = 0; r < 40; ++r)
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<u8>(r & 1 ? 255 - b : b));
  std::vector<u8> runs(300000, 'x');
  for (std::size_t i = 0; i < runs.size(); i += 1000) runs[i] = static_cast<u8>(i);
  const RoundTrip cases[] = {
      {"text order 2", test::SampleText(300000), 2, 8, 0},
      {"text order 16", test::SampleText(300000), 16, 16, 0},
      {"all byte values", all, 4, 1, 0},
      {"random bytes", test::RandomBytes(200000), 6, 4, 0},
      {"long runs", runs, 16, 1, 0},
      {"restarts, order 16", test::SampleText(1500000, 3), 16, 1, 3},
      {"restarts, random", test::RandomBytes(400000, 5), 8, 1, 3},
      {"empty", {}, 6, 1, 0},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    pack::TextEncoder enc;
    std::vector<u8> packed;
    ASSERT_TRUE(enc.Begin(packed, false, c.order, c.memoryMiB));
    enc.Encode(c.data.data(), c.data.size());
    enc.End();
    EXPECT_GE(enc.Model().Restarts(), c.minRestarts);
    test::TextHarness h;
    ASSERT_TRUE(h.ok);
    const std::vector<u8> out = h.Decode(packed, c.data.size());
    EXPECT_EQ(h.host.result, kResultOk);
    EXPECT_TRUE(out == c.data);
    EXPECT_EQ(h.dec.Model().Restarts(), enc.Model().Restarts());
    EXPECT_EQ(h.host.job.crc, Crc32Update(kCrcStart, c.data.data(), c.data.size()));
    EXPECT_EQ(h.host.job.outputRemaining, 0);  // the dispatch checks the size written
  }
}

// Entries that continue the model (keep = 1) decode only with the model of the entry
// before them; an entry that restarts it does not depend on it.
TEST(TextModel, EntriesContinueTheModel) {
  const std::vector<u8> first = test::SampleText(100000, 7), second = test::SampleText(50000, 8);
  pack::TextEncoder enc;
  std::vector<u8> p1, p2, p3;
  ASSERT_TRUE(enc.Begin(p1, false, 8, 4));
  enc.Encode(first.data(), first.size());
  enc.End();
  ASSERT_TRUE(enc.Begin(p2, true, 0, 0));
  enc.Encode(second.data(), second.size());
  enc.End();
  ASSERT_TRUE(enc.Begin(p3, false, 3, 2));
  enc.Encode(first.data(), 1000);
  enc.End();

  pack::TextEncoder alone;
  std::vector<u8> p2alone;
  ASSERT_TRUE(alone.Begin(p2alone, false, 8, 4));
  alone.Encode(second.data(), second.size());
  alone.End();
  EXPECT_LT(p2.size(), p2alone.size());  // the continued model knows the words already

  test::TextHarness h;
  EXPECT_TRUE(h.Decode(p1, first.size()) == first);
  EXPECT_TRUE(h.Decode(p2, second.size()) == second);
  EXPECT_TRUE(h.Decode(p3, 1000) == std::vector<u8>(first.begin(), first.begin() + 1000));
  EXPECT_EQ(h.host.result, kResultOk);
  EXPECT_EQ(h.dec.Model().Order(), 3u);
  EXPECT_EQ(h.dec.Model().MemorySize(), 2 * kMiB);

  test::TextHarness fresh;  // no model to continue
  fresh.Decode(p2, second.size());
  EXPECT_EQ(fresh.host.result, kResultBadData);
}

// An entry of exactly one chunk goes to WriteOut once, one byte more in two chunks.
TEST(TextModel, ChunksOfWriteOut) {
  for (const std::size_t n : {std::size_t{262144}, std::size_t{262145}}) {
    const std::vector<u8> data = test::SampleText(n, 9);
    pack::TextEncoder enc;
    std::vector<u8> packed;
    ASSERT_TRUE(enc.Begin(packed, false, 4, 2));
    enc.Encode(data.data(), data.size());
    enc.End();
    test::TextHarness h;
    EXPECT_TRUE(h.Decode(packed, n) == data);
    EXPECT_EQ(h.host.steps, (n == 262144 ? std::vector<u32>{262144} : std::vector<u32>{262144, 1}));
  }
}

// Start parameters no compressor writes, a damaged stream and a cut one.
TEST(TextModel, RefusedStreams) {
  const std::vector<u8> data = test::SampleText(20000, 4);
  pack::TextEncoder enc;
  std::vector<u8> good;
  ASSERT_TRUE(enc.Begin(good, false, 6, 2));
  enc.Encode(data.data(), data.size());
  enc.End();

  // Streams of a header only, written with the range encoder directly.
  auto header = [](u32 keep, u32 order, u32 mib) {
    std::vector<u8> out;
    pack::BitWriter bw(out);
    pack::RangeEncoder rc(bw);
    rc.DirectBits(keep, 1);
    if (!keep) {
      rc.DirectBits(order, 8);
      rc.DirectBits(mib, 10);
    }
    rc.Finish();
    bw.Finish();
    out.resize(out.size() + 64, 0);
    return out;
  };
  struct Case {
    const char* name;
    std::vector<u8> packed;
    ResultCode result;
  } const cases[] = {
      {"keep without a model", header(1, 0, 0), kResultBadData},
      {"order 17", header(0, 17, 1), kResultBadData},
      {"order 1", header(0, 1, 1), kResultBadData},
      {"0 MiB", header(0, 6, 0), kResultBadData},
      {"cut short", std::vector<u8>(good.begin(), good.begin() + static_cast<long>(good.size() / 2)),
       kResultBadData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TextHarness h;
    h.Decode(c.packed, data.size());
    EXPECT_EQ(h.host.result, c.result);
  }
  // Flipped bits after the header: the decoder stops with a fault or decodes other bytes
  // (the CRC then tells), and never reads past the model's memory (sanitizer builds).
  std::mt19937 g(11);
  for (int k = 0; k < 40; ++k) {
    std::vector<u8> bad = good;
    bad[8 + g() % (bad.size() - 8)] ^= static_cast<u8>(1u << (g() % 8));
    test::TextHarness h;
    const std::vector<u8> out = h.Decode(bad, data.size());
    EXPECT_TRUE(h.host.result != kResultOk || out.size() == data.size());
  }
}

}  // namespace
}  // namespace vlr
