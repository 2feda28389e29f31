// Range decoder and adaptive models: the start value, the corrupt-data answers, and the
// model rules (search, adaptation, halving) checked against a plain re-statement of them on
// arbitrary input.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/coding/range_decoder.h"
#include "codec/stream_writer.h"
#include "support/memory_host.h"

namespace vlr::codec {
namespace {

using test::BitWriter;
using test::MemoryHost;

struct RcFixture : ::testing::Test {
  MemoryHost host;
  BitReader bits;
  RangeDecoder rc;
  void Load(std::vector<u8> bytes) {
    host.job.packedRemaining = bytes.size();
    host.SetPacked(std::move(bytes));
    ASSERT_TRUE(bits.Create(&host));
    bits.Start();
    rc.Attach(&bits, &host);
  }
  void LoadRandom(u32 seed, std::size_t n = 8192) {
    std::mt19937 gen(seed);
    std::vector<u8> bytes(n);
    for (u8& b : bytes) b = static_cast<u8>(gen());
    Load(bytes);
  }
};

TEST_F(RcFixture, StartTakesFourBytesInBitReaderOrder) {
  BitWriter w;
  for (u32 b : {0x12u, 0x34u, 0x56u, 0x78u, 0x9Au}) w.PutByte(b);
  Load(w.Finish());
  rc.Start();
  EXPECT_EQ(rc.code(), 0x12345678u);
  EXPECT_EQ(rc.low(), 0u);
  EXPECT_EQ(rc.range(), 0xFFFFFFFFu);
  EXPECT_EQ(bits.Read(8), 0x9Au);
}

TEST_F(RcFixture, RangeBelowTheTotalGivesTheTotal) {
  LoadRandom(1);
  rc.Start();
  // Shrink the range to 2^24 (one symbol of frequency 1 out of 2^31, then normalisation).
  rc.GetFreq(0x80000000u);
  rc.Decode(0, 1);
  ASSERT_EQ(rc.range(), 1u << 24);
  EXPECT_EQ(rc.GetFreq(1u << 25), 1u << 25);
}

TEST_F(RcFixture, CodeValueAboveTheTotalIsCorruptForEveryModel) {
  BitWriter w;
  for (int i = 0; i < 8; ++i) w.PutByte(0xFF);
  Load(w.Finish());
  rc.Start();
  FreqModel m;
  ASSERT_TRUE(m.Create(&rc, 16, 1, 511));
  EXPECT_EQ(m.DecodeSymbol(), 0u);
  EXPECT_EQ(host.result, kResultBadData);
  EXPECT_EQ(m.total(), 16u);  // no update

  host.result = kResultOk;
  rc.Start();
  BitModel b;
  b.Create(&rc, 4, 1000);
  EXPECT_EQ(b.DecodeBit(), 0u);
  EXPECT_EQ(host.result, kResultBadData);
  EXPECT_EQ(b.total(), 12u);  // the increment is still added
  EXPECT_EQ(b.freq0() + b.freq1(), 8u);
}

TEST_F(RcFixture, DirectBits) {
  LoadRandom(2);
  rc.Start();
  const u32 before = bits.Peek(32);
  EXPECT_EQ(rc.DirectBits(0), 0u);
  EXPECT_EQ(bits.Peek(32), before);
  for (int i = 0; i < 100; ++i) EXPECT_LT(rc.DirectBits(14), 16384u);
}

TEST_F(RcFixture, EmptyIntervalIsCorruptInsteadOfAHang) {
  LoadRandom(3);
  rc.Start();
  rc.GetFreq(16);
  rc.Narrow(5, 5);
  rc.Normalize();
  EXPECT_EQ(host.result, kResultBadData);
  host.result = kResultOk;
  EXPECT_EQ(rc.DirectBits(8), 0u);
  EXPECT_EQ(host.result, kResultBadData);
}

// The model rules restated plainly: linear search over the frequencies, then the update.
struct PlainModel {
  std::vector<u32> f;
  u32 inc, limit;
  u32 Total() const {
    u32 t = 0;
    for (u32 x : f) t += x;
    return t;
  }
  void Update(u32 s) {
    f[s] += inc;
    if (Total() > limit)
      for (u32& x : f) x -= x >> 1;
  }
};

TEST_F(RcFixture, FreqModelSearchAndAdaptationMatchThePlainRules) {
  struct Case {
    u32 n, inc, limit;
  } cases[] = {{16, 1, 511}, {256, 8, 4096}, {50, 24, 4000}, {2, 1, 255}, {3, 30, 300}};
  u32 seed = 10;
  for (const auto& c : cases) {
    LoadRandom(seed++, 16384);
    rc.Start();
    FreqModel m;
    ASSERT_TRUE(m.Create(&rc, c.n, c.inc, c.limit));
    PlainModel plain{std::vector<u32>(c.n, c.inc), c.inc, c.limit};
    bool halved = false;
    for (int k = 0; k < 3000; ++k) {
      RangeDecoder probe = rc;  // the code value this decode will see
      const u32 t = probe.GetFreq(plain.Total());
      const u32 s = m.DecodeSymbol();
      if (t >= plain.Total()) {  // arbitrary input may leave the interval; that is corrupt
        EXPECT_EQ(host.result, kResultBadData);
        break;
      }
      u32 cum = 0, expect = 0;
      while (cum + plain.f[expect] <= t) cum += plain.f[expect++];
      ASSERT_EQ(s, expect) << "n=" << c.n << " decode " << k;
      const u32 before = plain.Total();
      plain.Update(s);
      if (plain.Total() < before) halved = true;
      ASSERT_EQ(m.total(), plain.Total());
      for (u32 j = 0; j < c.n; ++j) {
        ASSERT_EQ(m.Frequency(j), plain.f[j]);
        ASSERT_GE(m.Frequency(j), 1u);
      }
    }
    EXPECT_TRUE(halved) << "n=" << c.n;
    EXPECT_EQ(m.Cumulative(c.n - 1) + m.Frequency(c.n - 1), m.total());
  }
}

TEST_F(RcFixture, FirstHalvingHappensWhenTheTotalWouldPassTheLimit) {
  LoadRandom(30, 16384);
  rc.Start();
  FreqModel m;
  ASSERT_TRUE(m.Create(&rc, 16, 1, 511));
  // 16 + 495 = 511 is not above the limit; the 496th decode makes 512 and halves.
  for (int k = 0; k < 495; ++k) m.DecodeSymbol();
  ASSERT_EQ(host.result, kResultOk);
  EXPECT_EQ(m.total(), 511u);
  m.DecodeSymbol();
  ASSERT_EQ(host.result, kResultOk);
  EXPECT_LT(m.total(), 300u);
  u32 sum = 0;
  for (u32 j = 0; j < 16; ++j) {
    EXPECT_GE(m.Frequency(j), 1u);
    sum += m.Frequency(j);
  }
  EXPECT_EQ(m.total(), sum);
}

TEST_F(RcFixture, NibbleByteModelsComposeTwoNibbles) {
  LoadRandom(40);
  rc.Start();
  NibbleByteModelSet set;
  ASSERT_TRUE(set.Create(&rc, 1, 255));
  // With fresh models every nibble is equally likely, so the byte is the top 8 bits of
  // (code - low) / (range / 256), taken one nibble at a time.
  RangeDecoder probe = rc;
  const u32 high = probe.GetFreq(16);
  const u32 b = set.DecodeByte(7);
  EXPECT_EQ(b >> 4, high);
  EXPECT_EQ(host.result, kResultOk);
}

}  // namespace
}  // namespace vlr::codec
