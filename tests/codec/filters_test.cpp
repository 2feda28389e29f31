// Output filters: the delta selection schedule and channel framing, the RGB raster rules,
// the x86 limits, and the filter header with the start-offset rule inside WriteOut.
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include "codec/filters/delta_filter.h"
#include "codec/filters/output_filters.h"
#include "codec/filters/rgb_filter.h"
#include "codec/filters/x86_filter.h"
#include "codec/stream_writer.h"
#include "common/crc32.h"
#include "support/memory_host.h"

namespace vlr::codec {
namespace {

using test::BitWriter;
using test::MemoryHost;

// ---- Delta filter ------------------------------------------------------------------------

TEST(DeltaFilter, SelectionScheduleGrowsWhileThePredictorKeepsWinning) {
  DeltaFilter f;
  ASSERT_TRUE(f.Create());
  f.Reset(0, kDeltaKind8, 1);
  // Constant zeros: every predictor leaves one distinct residual; predictor 0 wins ties.
  // Selections come at samples 256, 512, 1024, 2048, 4096, 8192, 12288 (counters cleared,
  // mask growing to 0xFFF and staying there).
  const u32 selections[] = {256, 512, 1024, 2048, 4096, 8192, 12288};
  const u32 masks[] = {511, 1023, 2047, 4095, 4095, 4095, 4095};
  u32 sample = 0;
  for (int i = 0; i < 7; ++i) {
    std::vector<u8> run(selections[i] - sample - 1, 0);
    f.Apply(run.data(), static_cast<u32>(run.size()));
    sample = selections[i] - 1;
    ASSERT_NE(f.channel(0).counters[0][0], 0u) << "selected before sample " << selections[i];
    u8 one = 0;
    f.Apply(&one, 1);
    ++sample;
    EXPECT_EQ(f.channel(0).counters[0][0], 0u) << "no selection at sample " << sample;
    EXPECT_EQ(f.channel(0).mask, masks[i]);
    EXPECT_EQ(f.channel(0).predictor, 0u);
  }
}

TEST(DeltaFilter, RampSwitchesToPredictorOneAndKeepsTheRamp) {
  DeltaFilter f;
  ASSERT_TRUE(f.Create());
  f.Reset(0, kDeltaKind8, 1);
  // Stored bytes for the output ramp 0, 1, 2, ...: predictor 0 stores the sample itself;
  // after the first selection (sample 256) predictor 1 wins, which stores h[0] - v = 255.
  std::vector<u8> stored(256);
  std::iota(stored.begin(), stored.end(), 0);
  f.Apply(stored.data(), 256);
  EXPECT_EQ(f.channel(0).predictor, 1u);
  EXPECT_EQ(f.channel(0).mask, 511u);  // after a change: 511, not 255
  std::vector<u8> next(300, 0xFF);
  f.Apply(next.data(), 300);
  for (u32 i = 0; i < 300; ++i) ASSERT_EQ(next[i], static_cast<u8>(256 + i)) << i;
  // Sample 512 selected predictor 1 again: the mask grew to 1023.
  EXPECT_EQ(f.channel(0).mask, 1023u);
}

TEST(DeltaFilter, InterleavedChannelsFrameEveryRunFromItsFirstByte) {
  DeltaFilter f;
  ASSERT_TRUE(f.Create());
  f.Reset(1, kDeltaKind8, 3);  // predictor 1: v = previous v of the channel - x
  std::vector<u8> run(100);
  for (u32 i = 0; i < 100; ++i) run[i] = static_cast<u8>(i + 1);
  std::vector<u8> got = run;
  f.Apply(got.data(), 100);
  u8 h[3] = {0, 0, 0};
  for (u32 i = 0; i < 99; ++i) {
    h[i % 3] = static_cast<u8>(h[i % 3] - run[i]);
    ASSERT_EQ(got[i], h[i % 3]) << i;
  }
  EXPECT_EQ(got[99], 100);  // 33 whole frames; the last byte is left unchanged
  // The next run starts with channel 0 again.
  u8 next[3] = {5, 6, 7};
  f.Apply(next, 3);
  EXPECT_EQ(next[0], static_cast<u8>(h[0] - 5));
  EXPECT_EQ(next[1], static_cast<u8>(h[1] - 6));
  EXPECT_EQ(next[2], static_cast<u8>(h[2] - 7));
}

TEST(DeltaFilter, SixteenBitSamplesPairFromTheFirstByteAndReselectEvery256) {
  DeltaFilter f;
  ASSERT_TRUE(f.Create());
  f.Reset(0, kDeltaKind16, 4);  // the channel count plays no part
  // Predictor 0 predicts from the previous sample: v = h[0] - x.
  std::vector<u8> run = {0x01, 0x00, 0x02, 0x01, 0x77};
  f.Apply(run.data(), 5);
  EXPECT_EQ(run[0] | (run[1] << 8), 0xFFFF);           // 0 - 1
  EXPECT_EQ(run[2] | (run[3] << 8), 0xFFFF - 0x0102);  // 0xFFFF - 0x0102
  EXPECT_EQ(run[4], 0x77);                              // odd byte unchanged
  // Re-selection every 256 samples whatever the outcome: the mask never grows.
  std::vector<u8> zeros(2 * 2000, 0);
  f.Apply(zeros.data(), static_cast<u32>(zeros.size()));
  EXPECT_EQ(f.channel(0).mask, 255u);
  EXPECT_EQ(f.channel(0).count, 2002u);
}

TEST(DeltaFilter, NinePredictorsReachEightSamplesBack) {
  DeltaFilter f;
  ASSERT_TRUE(f.Create());
  f.Reset(0, kDeltaKindWide8, 3);
  // Eight interleaved ramps, v[i] = a[i % 8] + 5 * (i / 8): only the sample eight back
  // predicts with a constant residual. Predictor 0 stores samples unchanged, so the stored
  // bytes are the samples until the first selection; from the second selection (sample
  // 512, counters free of the start-up history) predictor 8 wins.
  const u8 a[8] = {3, 200, 17, 90, 140, 61, 250, 33};
  auto v = [&](u32 i) { return static_cast<u8>(a[i % 8] + 5 * (i / 8)); };
  std::vector<u8> run(256);
  for (u32 i = 0; i < 256; ++i) run[i] = v(i);
  f.Apply(run.data(), 256);
  // Whatever won at 256 predicts from h[p - 1]; store accordingly.
  const u32 p = f.channel(0).predictor;
  ASSERT_GE(p, 1u);
  std::vector<u8> stored(256);
  for (u32 i = 256; i < 512; ++i) stored[i - 256] = static_cast<u8>(v(i - p) - v(i));
  f.Apply(stored.data(), 256);
  EXPECT_EQ(f.channel(0).predictor, 8u);
  // From now on the stored residual is the constant -5.
  std::vector<u8> next(16, static_cast<u8>(-5));
  f.Apply(next.data(), 16);
  for (u32 i = 0; i < 16; ++i) EXPECT_EQ(next[i], v(512 + i)) << i;
}

TEST(DeltaFilter, RunsAgreeWithTheChannelsOneSampleAtATime) {
  // Apply against the channels' one-sample operations with the framing of each kind, on
  // random runs of slowly changing signals whose best predictor moves: every byte and every
  // channel's predictor, mask and count agree, also for initial predictors beyond a kind's
  // range (which only a multimedia block header can give).
  struct Case {
    u32 kind, channels, predictor;
  } cases[] = {{0, 1, 0}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}, {0, 1, 6}, {1, 1, 0},
               {1, 1, 2}, {1, 1, 5}, {2, 1, 0}, {2, 1, 8}, {2, 1, 7}};
  std::mt19937 g(9);
  for (const auto& c : cases) {
    DeltaFilter f;
    ASSERT_TRUE(f.Create());
    f.Reset(c.predictor, c.kind, c.channels);
    std::vector<DeltaChannel> model(4);
    for (DeltaChannel& m : model) m.Reset(c.predictor);
    u32 phase = 0;
    for (int run = 0; run < 10; ++run) {
      const u32 n = g() % 5000;
      std::vector<u8> a(n);
      for (u8& b : a) b = static_cast<u8>((phase++ * (run + 1)) / 7 + g() % (run % 4 == 0 ? 256 : 3));
      std::vector<u8> b = a;
      f.Apply(a.data(), n);
      if (c.kind == kDeltaKind16) {
        for (u32 i = 0; i + 1 < n; i += 2) {
          const u16 v = model[0].Decode16(static_cast<u16>(b[i] | (b[i + 1] << 8)));
          b[i] = static_cast<u8>(v);
          b[i + 1] = static_cast<u8>(v >> 8);
        }
      } else {
        const u32 frame = c.kind == kDeltaKind8 ? c.channels : 1;
        const u32 predictors = c.kind == kDeltaKind8 ? 5 : 9;
        for (u32 i = 0; i + frame <= n; i += frame)
          for (u32 j = 0; j < frame; ++j) b[i + j] = model[j].Decode8(b[i + j], predictors);
      }
      ASSERT_EQ(a, b) << "kind " << c.kind << " channels " << c.channels << " run " << run;
      // Kind 1 resets and uses channel 0 only.
      for (u32 j = 0; j < (c.kind == kDeltaKind16 ? 1u : 4u); ++j) {
        ASSERT_EQ(f.channel(j).predictor, model[j].predictor) << "kind " << c.kind << " channel " << j;
        ASSERT_EQ(f.channel(j).mask, model[j].mask) << "kind " << c.kind << " channel " << j;
        ASSERT_EQ(f.channel(j).count, model[j].count) << "kind " << c.kind << " channel " << j;
      }
    }
  }
}

TEST(DeltaFilter, UnknownKindsAndChannelCountsChangeNothing) {
  DeltaFilter f;
  ASSERT_TRUE(f.Create());
  for (auto [kind, channels] : {std::pair<u32, u32>{0, 0}, {0, 5}, {3, 1}, {255, 1}}) {
    f.Reset(1, kind, channels);
    std::vector<u8> run(50, 9);
    f.Apply(run.data(), 50);
    EXPECT_EQ(run, std::vector<u8>(50, 9)) << kind << "/" << channels;
  }
}

// ---- RGB filter ---------------------------------------------------------------------------

TEST(RgbFilter, FirstRowUsesTheLeftNeighbourForAbove) {
  // Width 2 (stride 6), period 1, not adaptive. Rule 0 until the selection at byte 4, where
  // every left-based rule ties at cost 0 and rule 1 (lowest) wins. Byte 5 has no row above:
  // rule 1 predicts from the left (30). Byte 6 is in the second row: above is byte 0 (10).
  RgbFilter f;
  f.Init(2, 1, 1, 0);
  const u8 src[8] = {10, 20, 30, 10, 20, 0, 5, 0};
  u8 dst[8] = {};
  f.Apply(src, dst, 8);
  const u8 expect[8] = {10, 20, 30, 10, 20, 30, 15, 20};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(dst[i], expect[i]) << i;
  EXPECT_EQ(f.rule(), 1u);
}

TEST(RgbFilter, ShortRunsAreCopiedAndTheRasterRestartsPerRun) {
  RgbFilter f;
  f.Init(1, 1, 1, 0);
  const u8 src[3] = {1, 2, 3};
  u8 dst[3] = {};
  f.Apply(src, dst, 3);
  EXPECT_EQ(std::vector<u8>(dst, dst + 3), std::vector<u8>(src, src + 3));
  // On a flat stored raster the neighbour rules beat rule 0 and rule 1 (lowest) keeps
  // winning; a new run still copies its first three bytes instead of predicting them from
  // the previous run.
  std::vector<u8> flat(6, 50);
  std::vector<u8> out(6);
  f.Apply(flat.data(), out.data(), 6);
  ASSERT_EQ(f.rule(), 1u);
  const u8 again[4] = {7, 8, 9, 0};
  u8 got[4] = {};
  f.Apply(again, got, 4);
  EXPECT_EQ(got[0], 7);
  EXPECT_EQ(got[1], 8);
  EXPECT_EQ(got[2], 9);
  EXPECT_EQ(got[3], 7);  // rule 1: with width 1, above byte 3 is byte 0 of this run
}

// The RGB filter one byte at a time, as the format describes it.
struct RgbModel {
  u32 sums[5] = {};
  u32 rule = 0;
  u64 stride;
  i32 step, maximum, adaptive, period, counter = 0;
  RgbModel(u32 width, u32 st, u32 mx, u32 ad)
      : stride(3ull * width), step(static_cast<i32>(st)), maximum(static_cast<i32>(mx)),
        adaptive(static_cast<i32>(ad)), period(static_cast<i32>(st)) {}
  static u32 Cost(u8 b) { return b < 128 ? b : 256u - b; }
  static u8 Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<u8>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
  }
  void Apply(const u8* src, u8* dst, u32 n) {
    for (u32 i = 0; i < n && i < 3; ++i) dst[i] = src[i];
    for (u64 i = 3; i < n; ++i) {
      const u8 left = dst[i - 3];
      const i64 u = static_cast<i64>(i) - static_cast<i64>(stride);
      const bool up = stride != 0 && u >= 0;
      u8 pred[5] = {0, up ? dst[u] : left, left, left, left};
      if (up && u >= 3) {
        pred[3] = static_cast<u8>((dst[u] + left) >> 1);
        pred[4] = Paeth(left, dst[u], dst[u - 3]);
      }
      dst[i] = static_cast<u8>(src[i] + pred[rule]);
      for (u32 r = 0; r < 5; ++r) sums[r] += Cost(static_cast<u8>(dst[i] - pred[r]));
      if (counter >= period) {
        u32 best = 0;
        for (u32 r = 1; r < 5; ++r)
          if (sums[r] < sums[best]) best = r;
        period = best == rule && adaptive == 1 ? static_cast<i32>(std::min<i64>(i64{period} + step, maximum)) : step;
        rule = best;
        for (u32& x : sums) x = 0;
        counter = 0;
      }
      ++counter;
    }
  }
};

TEST(RgbFilter, AgreesWithTheByteByByteRuleOnRandomRasters) {
  // Widths from none to wider than a run, periods from every byte to longer than a run,
  // growing and fixed, over runs of random lengths: every byte, the rule and the period
  // match the filter taken one byte at a time.
  std::mt19937 g(5);
  struct Params {
    u32 width, step, maximum, adaptive;
  } cases[] = {{0, 4, 40, 1}, {1, 1, 1, 0}, {2, 0, 5, 1}, {5, 3, 3000, 1},
               {40, 100, 100, 0}, {40, 7, 500, 1}, {700, 50, 20000, 1}};
  for (const auto& c : cases) {
    RgbFilter f;
    f.Init(c.width, c.step, c.maximum, c.adaptive);
    RgbModel m(c.width, c.step, c.maximum, c.adaptive);
    for (int run = 0; run < 12; ++run) {
      const u32 n = g() % 3000;
      // Smooth rows with noise, so that different rules win at different times.
      std::vector<u8> src(n), a(n), b(n);
      for (u32 i = 0; i < n; ++i) src[i] = static_cast<u8>(run % 3 == 0 ? g() : g() % 7);
      f.Apply(src.data(), a.data(), n);
      m.Apply(src.data(), b.data(), n);
      ASSERT_EQ(a, b) << "width " << c.width << " run " << run;
      ASSERT_EQ(f.rule(), m.rule) << "width " << c.width << " run " << run;
      ASSERT_EQ(f.period(), m.period) << "width " << c.width << " run " << run;
    }
  }
}

TEST(RgbFilter, ZeroWidthReadsNothingAhead) {
  RgbFilter f;
  f.Init(0, 1, 8, 1);
  std::vector<u8> src(64, 3), dst(64, 0xEE);
  f.Apply(src.data(), dst.data(), 64);
  for (u8 b : dst) EXPECT_NE(b, 0xEE);
}

// ---- x86 filter ---------------------------------------------------------------------------

void Put32(std::vector<u8>& v, std::size_t at, u32 x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<u8>(x >> (8 * i));
}
u32 Get32(const std::vector<u8>& v, std::size_t at) {
  return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (static_cast<u32>(v[at + 3]) << 24);
}

TEST(X86CallFilter, ConvertsAbsoluteTargetsWithinTheLimits) {
  DecodeJob job{};
  job.x86Limit = 10000;
  job.x86Position = 1000;
  std::vector<u8> c(300, 0x90);
  struct Case {
    std::size_t at;
    u32 stored, expect;
  } cases[] = {
      {10, 5000, 5000 - 1010},                // 0 < s < N: s - P
      {30, static_cast<u32>(-500), 10000 - 500},  // 0 < -s < P: s + N
      {50, static_cast<u32>(-2000), static_cast<u32>(-2000)},  // -s >= P: unchanged
      {70, 10000, 10000},                     // s = N: unchanged
      {90, 0, 0},
      {110, 0x80000000u, 0x80000000u},
      {130, 0x7FFFFFFFu, 0x7FFFFFFFu},
      {150, 0x000100E8, 0x000100E8},          // above N: unchanged; its E8 byte is skipped
      {293, 5000, 5000},                      // among the last seven bytes: not examined
  };
  for (const auto& k : cases) {
    c[k.at] = 0xE8;
    Put32(c, k.at + 1, k.stored);
  }
  c[155] = 0x00;  // had the E8 at 151 been taken as an opcode, its operand would be 256
  X86CallFilter::Apply(c.data(), 300, job);
  for (const auto& k : cases) EXPECT_EQ(Get32(c, k.at + 1), k.expect) << "at " << k.at;
  EXPECT_EQ(c[155], 0x00);
  EXPECT_EQ(job.x86Position, 1300u);
  // The last offset examined is n - 8; positions continue from the previous chunk.
  std::vector<u8> d(300, 0x90);
  d[292] = 0xE8;
  Put32(d, 293, 5000);
  X86CallFilter::Apply(d.data(), 300, job);
  EXPECT_EQ(Get32(d, 293), 5000u - 1592);
}

TEST(X86CallFilter, ChunksBelow256BytesStayButCount) {
  DecodeJob job{};
  job.x86Limit = 10000;
  std::vector<u8> c(255, 0);
  c[0] = 0xE8;
  Put32(c, 1, 100);
  X86CallFilter::Apply(c.data(), 255, job);
  EXPECT_EQ(Get32(c, 1), 100u);
  EXPECT_EQ(job.x86Position, 255u);
}

// ---- Filter header and WriteOut -----------------------------------------------------------

struct WriteOutFixture : ::testing::Test {
  MemoryHost host;
  BitReader bits;
  OutputFilters filters;
  std::vector<u8> buffer = std::vector<u8>(1 << 16);
  void SetUp() override {
    ASSERT_TRUE(bits.Create(&host));
    ASSERT_TRUE(filters.Create());
    host.job.crc = kCrcStart;
  }
  void Header(const std::vector<u8>& bytes) {
    BitWriter w;
    for (u8 b : bytes) w.PutByte(b);
    w.PutByte(0xA5);  // the first bit after the header
    const auto packed = w.Finish();
    host.job.packedRemaining = packed.size();
    host.SetPacked(packed);
    bits.Start();
    filters.BeginEntry();
    ReadFilterHeader(bits, host, filters);
    ASSERT_EQ(bits.Read(8), 0xA5u) << "header length";
  }
  void Out(const std::vector<u8>& chunk) {
    WriteOut(host, filters, chunk.data(), static_cast<u32>(chunk.size()), buffer.data());
  }
};

TEST_F(WriteOutFixture, DeltaStartsAtItsOffsetAndX86CoversEverything) {
  // Flags 0x0006, delta kind 0 with one channel from offset 300.
  Header({0x06, 0x00, 0, 1, 0x2C, 0x01, 0, 0});
  EXPECT_EQ(host.job.filterFlags, 0x0006u);
  EXPECT_TRUE(filters.progress.pending);
  host.job.x86Limit = 100000;
  // Chunk 1 (0..299) ends exactly at the offset: no delta; x86 converts its call at 10.
  std::vector<u8> a(300, 0);
  a[10] = 0xE8;
  Put32(a, 11, 5000);
  Out(a);
  EXPECT_TRUE(filters.progress.pending);
  // Chunk 2 is delta-filtered from its first byte (constant stored 0s stay 0 with
  // predictor 0, so feed a marker that the x86 stage then sees at position 310).
  std::vector<u8> b(300, 0);
  b[10] = 0xE8;
  Put32(b, 11, 5000);
  Out(b);
  EXPECT_FALSE(filters.progress.pending);
  ASSERT_EQ(host.output.size(), 600u);
  EXPECT_EQ(Get32(host.output, 11), 5000u - 10);
  EXPECT_EQ(Get32(host.output, 311), 5000u - 310);
  EXPECT_EQ(host.job.crc, Crc32Update(kCrcStart, host.output.data(), 600));
}

TEST_F(WriteOutFixture, StartOffsetInsideAChunkSplitsIt) {
  Header({0x04, 0x00, 0, 1, 0x05, 0, 0, 0});  // delta from offset 5
  // Make the delta channel visible: predictor 1 after a reset.
  filters.delta.Reset(1, kDeltaKind8, 1);
  std::vector<u8> a = {1, 2, 3, 4, 5, 1, 1, 1};
  Out(a);
  EXPECT_EQ(host.output, (std::vector<u8>{1, 2, 3, 4, 5, 0xFF, 0xFE, 0xFD}));
}

TEST_F(WriteOutFixture, DeltaAndRgbReadBothBlocksAndTheRgbOffsetIsInForce) {
  Header({0x0C, 0x00, 0, 1, 100, 0, 0, 0,        // delta from 100
          3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});  // RGB from 3
  filters.delta.Reset(1, kDeltaKind8, 1);
  std::vector<u8> a = {9, 9, 9, 1, 1};
  Out(a);
  // Delta (not RGB) from offset 3: 0 - 1, then 0xFF - 1.
  EXPECT_EQ(host.output, (std::vector<u8>{9, 9, 9, 0xFF, 0xFE}));
}

TEST_F(WriteOutFixture, NoHeaderMeansNoFiltersAndShortWritesFail) {
  host.job.filterFlags = 0;
  std::vector<u8> a(1000, 0xE8);
  Out(a);
  EXPECT_EQ(host.output, a);
  host.writeLimit = 1500;
  Out(a);
  EXPECT_EQ(host.result, kResultWriteFailed);
  EXPECT_EQ(host.job.crc, Crc32Update(kCrcStart, a.data(), 1000));  // untouched by the failure
}

TEST_F(WriteOutFixture, SkipOutputStillChecksums) {
  host.skipOutput = true;
  std::vector<u8> a(10, 3);
  Out(a);
  EXPECT_TRUE(host.output.empty());
  EXPECT_EQ(host.job.crc, Crc32Update(kCrcStart, a.data(), 10));
}

}  // namespace
}  // namespace vlr::codec
