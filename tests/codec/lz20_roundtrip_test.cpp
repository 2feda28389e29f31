// Round trips through our own encoder: every block layout, the low-distance code, each
// filter and filter combination, multimedia blocks, every window size class, solid chains,
// and chunks that end exactly at a window wrap and at a filter start offset. Each stream
// decodes through the method dispatch (fast loop, CRC verdict) and through the simple loop,
// and both must give the original bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "codec/dispatch.h"
#include "codec/lz20_test_support.h"
#include "common/crc32.h"
#include "pack/lz/lz20_encoder.h"

namespace vlr::codec {
namespace {

using pack::Lz20Options;

// ---- Data ---------------------------------------------------------------------------------

std::vector<u8> Text(std::size_t n, u32 seed) {
  static const char* words[] = {"the ", "window ", "of ", "an ", "entry ", "holds ", "bytes ",
                                "and ", "matches ", "reach ", "back ", "into ", "history ",
                                "while ", "filters ", "restore ", "samples ", "\n"};
  std::mt19937 g(seed);
  std::vector<u8> v;
  while (v.size() < n) {
    const char* w = words[g() % 18];
    v.insert(v.end(), w, w + std::char_traits<char>::length(w));
    if (g() % 50 == 0) v.push_back(static_cast<u8>('A' + g() % 26));
  }
  v.resize(n);
  return v;
}

// Code-like bytes with CALL opcodes whose targets are relative.
std::vector<u8> X86Like(std::size_t n, u32 seed) {
  std::mt19937 g(seed);
  std::vector<u8> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(g() % 7 == 0 ? 0x8B : g() % 16);
  for (std::size_t i = 0; i + 5 < n; i += 9 + g() % 40) {
    v[i] = 0xE8;
    const i32 target = static_cast<i32>(g() % (n + 1000)) - static_cast<i32>(i);
    for (int k = 0; k < 4; ++k) v[i + 1 + k] = static_cast<u8>(static_cast<u32>(target) >> (8 * k));
  }
  return v;
}

// Interleaved 8-bit channels or 16-bit samples of slow waves with a little noise.
std::vector<u8> Wave(std::size_t n, u32 channels, bool wide, u32 seed) {
  std::mt19937 g(seed);
  std::vector<u8> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t frame = wide ? i / 2 : i / channels;
    const double x = std::sin(static_cast<double>(frame) * (0.01 + 0.004 * (i % channels))) * 0.9;
    if (wide) {
      const u16 s = static_cast<u16>(static_cast<i32>(x * 30000) + static_cast<i32>(g() % 64));
      v[i] = static_cast<u8>(i % 2 ? s >> 8 : s);
    } else {
      v[i] = static_cast<u8>(128 + static_cast<int>(x * 100) + static_cast<int>(g() % 4));
    }
  }
  return v;
}

std::vector<u8> Raster(u32 width, u32 rows, u32 seed) {
  std::mt19937 g(seed);
  std::vector<u8> v(3u * width * rows);
  for (u32 y = 0; y < rows; ++y)
    for (u32 x = 0; x < width; ++x)
      for (u32 c = 0; c < 3; ++c)
        v[3 * (y * width + x) + c] = static_cast<u8>(x * (c + 1) + y * 2 + g() % 3);
  return v;
}

// Zeros with a random stretch at the start and copies of it at the given distances from
// each other, so that the distances are the only way to code the copies cheaply.
std::vector<u8> FarRepeats(std::size_t n, std::vector<u32> distances, u32 seed) {
  std::mt19937 g(seed);
  std::vector<u8> v(n, 0);
  std::size_t at = 1000;
  for (std::size_t k = 0; k < 4000; ++k) v[at + k] = static_cast<u8>(g());
  for (u32 d : distances) {
    if (at + d + 4000 > n) break;
    for (std::size_t k = 0; k < 4000; ++k) v[at + d + k] = v[at + k];
    at += d;
  }
  return v;
}

// ---- Harness ------------------------------------------------------------------------------

struct RoundTrip : ::testing::Test {
  test::MemoryHost host;
  BitReader bits;
  DecoderSet set;
  test::Lz20Harness simple;
  pack::Lz20Encoder encoder;
  bool previousSolidOk = true;

  void SetUp() override {
    ASSERT_TRUE(bits.Create(&host));
    ASSERT_TRUE(simple.ok);
    simple.dec.UseFastLoop(false);
  }

  std::vector<u8> packed;  // the latest stream

  // Packs data and decodes it both ways; solid continues the previous call's entry.
  void Check(const std::vector<u8>& data, const Lz20Options& options, bool solid = false,
             const std::string& what = "") {
    packed.clear();
    pack::Lz20EntryResult er;
    ASSERT_TRUE(encoder.Encode(data.data(), data.size(), options, solid, packed, &er)) << what;
    const u32 crc = Crc32Update(kCrcStart, data.data(), data.size());
    const u32 flags = (options.dictExponent << 8) | (solid ? 4u : 0u);
    host.result = kResultOk;
    host.output.clear();
    host.SetPacked(packed);
    const u32 method = 1 + static_cast<u32>(data.size() % 4);
    set.DecodeEntryData(EntryParams{20, method, engine::DecodeRequestOf(flags, er.filterHeader != 0), packed.size(), data.size(), crc},
                        bits, host);
    EXPECT_EQ(host.result, kResultOk) << what;
    EXPECT_TRUE(host.output == data) << what << ": fast loop";
    const auto out = simple.Decode(packed, data.size(), format::WindowSize(options.dictExponent), solid, er.filterHeader != 0);
    EXPECT_EQ(simple.host.result, kResultOk) << what;
    EXPECT_TRUE(out == data) << what << ": simple loop";
  }
};

Lz20Options Options(u32 exponent, u32 level = 3) {
  Lz20Options o;
  o.level = level;
  o.dictExponent = exponent;
  return o;
}

TEST_F(RoundTrip, EveryBlockLayoutWithAndWithoutTheLowDistanceCode) {
  using pack::lz20::BlockLayout;
  const auto data = Text(150000, 1);  // wraps the 32 KiB window four times
  const BlockLayout layouts[] = {BlockLayout::Auto, BlockLayout::OnePreCoded, BlockLayout::OneDelta,
                                 BlockLayout::TwoTables255, BlockLayout::TwoTables257,
                                 BlockLayout::TwoTables261};
  for (BlockLayout layout : layouts) {
    for (int low : {0, 1}) {
      Lz20Options o = Options(0);
      o.layout = layout;
      o.lowDist = low;
      Check(data, o, false, "layout " + std::to_string(static_cast<int>(layout)) + " low " + std::to_string(low));
    }
  }
}

TEST_F(RoundTrip, LevelsAndDataKinds) {
  struct Case {
    const char* what;
    std::vector<u8> data;
  } cases[] = {
      {"text", Text(80000, 2)},
      {"x86-like", X86Like(60000, 3)},
      {"random", [] { std::mt19937 g(4); std::vector<u8> v(40000); for (u8& b : v) b = static_cast<u8>(g()); return v; }()},
      {"one byte", std::vector<u8>(1, 'x')},
      {"zeros", std::vector<u8>(70000, 0)},
  };
  for (const auto& c : cases)
    for (u32 level : {1u, 6u, 9u}) Check(c.data, Options(1, level), false, std::string(c.what) + " level " + std::to_string(level));
}

TEST_F(RoundTrip, EveryWindowSizeClassReachesItsDistances) {
  struct Case {
    u32 exponent;
    std::vector<u32> distances;
  } cases[] = {
      {0, {30000}},                 // 32 KiB
      {6, {1500000}},               // 2 MiB: slots 48, 49
      {7, {3000000}},               // 4 MiB: slots 50, 51
      {8, {3000000, 5000000}},      // 8 MiB: slots 52, 53
      {9, {900000}},                // 16 MiB: 48 slots, 1 MiB
  };
  for (const auto& c : cases) {
    std::size_t n = 0;
    for (u32 d : c.distances) n += d;
    n += 6000;
    const auto data = FarRepeats(n, c.distances, 5 + c.exponent);
    Check(data, Options(c.exponent, 1), false, "exponent " + std::to_string(c.exponent));
    if (c.exponent >= 6 && c.exponent <= 8) {
      // The stream needs its class's slot tables: read with those of the 1 MiB class (48
      // slots of at most 16 extra bits) it does not give the data back.
      test::Lz20Harness small;
      const auto out = small.Decode(packed, data.size(), 1u << 20);
      EXPECT_TRUE(small.host.result != kResultOk || out != data) << c.exponent;
    }
  }
}

TEST_F(RoundTrip, Filters) {
  struct Case {
    const char* what;
    std::vector<u8> data;
    u32 filters;
    pack::DeltaParams delta;
    pack::RgbParams rgb;
  } cases[] = {
      {"x86 across wraps", X86Like(120000, 6), FILTER_X86, {}, {}},
      {"delta 8-bit mono", Wave(90000, 1, false, 7), FILTER_DELTA, {0, 1, 0}, {}},
      {"delta 8-bit 3 channels, start inside", Wave(90000, 3, false, 8), FILTER_DELTA, {0, 3, 1001}, {}},
      {"delta 8-bit 4 channels", Wave(90000, 4, false, 9), FILTER_DELTA, {0, 4, 0}, {}},
      {"delta 16-bit", Wave(90001, 1, true, 10), FILTER_DELTA, {1, 2, 7}, {}},
      {"delta nine predictors", Wave(90000, 1, false, 11), FILTER_DELTA, {2, 1, 0}, {}},
      {"delta starting at the wrap", Wave(90000, 2, false, 12), FILTER_DELTA, {0, 2, 32768}, {}},
      {"delta starting past the end", Wave(5000, 1, false, 13), FILTER_DELTA, {0, 1, 100000}, {}},
      {"rgb", Raster(200, 150, 14), FILTER_RGB, {}, {0, 200, 1024, 8192, 1}},
      {"rgb fixed period, start at 54", Raster(100, 120, 15), FILTER_RGB, {}, {54, 100, 512, 512, 0}},
      {"x86 and delta", X86Like(70000, 16), FILTER_X86 | FILTER_DELTA, {0, 1, 5000}, {}},
      {"x86 and rgb", Raster(120, 100, 17), FILTER_X86 | FILTER_RGB, {}, {3, 120, 1024, 4096, 1}},
  };
  for (const auto& c : cases) {
    Lz20Options o = Options(0);
    o.filters = c.filters;
    o.delta = c.delta;
    o.rgb = c.rgb;
    Check(c.data, o, false, c.what);
  }
}

TEST_F(RoundTrip, MultimediaBlocks) {
  struct Case {
    const char* what;
    std::vector<u8> data;
    pack::MediaOptions media;
  } cases[] = {
      {"8-bit mono, one model", Wave(70000, 1, false, 20), {true, 0, 0, 1, 1}},
      {"8-bit stereo, two models", Wave(70001, 2, false, 21), {true, 0, 1, 2, 2}},
      {"8-bit four channels, three models", Wave(70003, 4, false, 22), {true, 0, 2, 4, 3}},
      {"16-bit, four models", Wave(70002, 1, true, 23), {true, 1, 1, 1, 4}},
  };
  for (const auto& c : cases) {
    Lz20Options o = Options(0);
    o.media = c.media;
    Check(c.data, o, false, c.what);
    EXPECT_EQ(packed[3] >> 7, 1) << c.what << ": the stream starts with a multimedia block";
  }
}

TEST_F(RoundTrip, SolidChainsContinueAcrossEntriesAndWraps) {
  // 32 KiB window: the first entry ends exactly at the wrap (its last chunk is the whole
  // window), the next ones continue the history and wrap in the middle; the x86 filter of
  // the third entry restarts with it.
  const auto base = Text(32768, 30);
  std::vector<u8> second = Text(50000, 30);  // repeats much of the first entry
  std::vector<u8> third = X86Like(40000, 31);
  Lz20Options o = Options(0);
  Check(base, o, false, "first");
  Check(second, o, true, "second");
  Lz20Options x = o;
  x.filters = FILTER_X86;
  Check(third, x, true, "third, x86");
  Check(base, o, true, "fourth, like the first");
  // A fresh group afterwards starts over.
  Check(Text(1000, 32), o, false, "new group");
}

}  // namespace
}  // namespace vlr::codec
