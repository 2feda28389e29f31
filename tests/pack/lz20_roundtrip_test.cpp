// Entries packed by the LZ encoder and unpacked by the codec's decoder, byte for byte:
// every level, window size class, block layout, symbol kind, filter and filter
// combination, multimedia blocks, solid chains, and the write chunks at the window's wrap
// and at a filter's start offset.
#include <gtest/gtest.h>

#include <functional>

#include "codec/dispatch.h"
#include "codec/filters/filter_flags.h"
#include "pack_support.h"

namespace vlr::test {
namespace {

// Round trips need the version 20 decoder of the codec layer.
class Lz20RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!codec::DecoderBuilt(20, 1)) GTEST_SKIP() << "no LZ decoder built";
  }
};

using pack::Lz20Options;
using pack::lz20::BlockLayout;

Lz20Options Opts(u32 level, u32 exponent) {
  Lz20Options o;
  o.level = level;
  o.dictExponent = exponent;
  return o;
}

struct Input {
  const char* name;
  std::function<std::vector<u8>()> make;
};

const Input kInputs[] = {
    {"text", [] { return TextLike(70000, 1); }},
    {"random", [] { return RandomBytes(40000, 2); }},
    {"records", [] { return Records(60000, 3); }},
    {"x86", [] { return X86Like(50000, 4); }},
    {"zeros", [] { return std::vector<u8>(70000, 0); }},
    {"samples", [] { return Samples16(30000); }},
};

TEST_F(Lz20RoundTrip, EveryLevelAndWindowClass) {
  // 32 KiB (wraps several times), 1 MiB, 2, 4 and 8 MiB (own slot tables), 16 MiB (slots
  // reach 1 MiB only).
  for (u32 exponent : {0u, 5u, 6u, 7u, 8u, 9u})
    for (u32 level : {1u, 3u, 6u, 9u})
      for (const Input& in : kInputs) {
        if (exponent != 0 && exponent != 8 && level != 6) continue;
        RoundTrip rt;
        const std::vector<u8> data = in.make();
        EXPECT_EQ(rt.Run(data, Opts(level, exponent), false), "")
            << in.name << " level " << level << " exponent " << exponent;
      }
}

TEST_F(Lz20RoundTrip, SmallAndDegenerateEntries) {
  const std::vector<std::vector<u8>> cases = {
      {}, {0x41}, {0x41, 0x41}, {1, 2, 3}, std::vector<u8>(5, 7),
      TextLike(300, 9), std::vector<u8>(40000, 0xAB),  // matches longer than 16640
  };
  for (const auto& data : cases) {
    RoundTrip rt;
    EXPECT_EQ(rt.Run(data, Opts(6, 0), false), "") << data.size() << " bytes";
  }
}

TEST_F(Lz20RoundTrip, EveryBlockLayoutWithAndWithoutLowDistanceCode) {
  const std::vector<u8> data = Records(80000, 5);
  for (BlockLayout layout : {BlockLayout::OnePreCoded, BlockLayout::OneDelta,
                             BlockLayout::TwoTables255, BlockLayout::TwoTables257,
                             BlockLayout::TwoTables261})
    for (int low : {0, 1}) {
      Lz20Options o = Opts(6, 2);
      o.layout = layout;
      o.lowDist = low;
      RoundTrip rt;
      EXPECT_EQ(rt.Run(data, o, false), "") << static_cast<int>(layout) << " low " << low;
    }
}

TEST_F(Lz20RoundTrip, MatchAtExactlyTheWindowSize) {
  // A random 32 KiB block repeated: the only matches are 32768 bytes back.
  std::vector<u8> data = RandomBytes(32768, 6);
  data.insert(data.end(), data.begin(), data.end());
  RoundTrip rt;
  EXPECT_EQ(rt.Run(data, Opts(6, 0), false), "");
  EXPECT_LT(rt.packedSize, 34000u);
}

TEST_F(Lz20RoundTrip, CompressesTypicalData) {
  struct Case {
    const char* name;
    std::vector<u8> data;
    double ratio;  // packed / original must stay below
  } cases[] = {
      {"text", TextLike(100000, 7), 0.40},
      {"zeros", std::vector<u8>(100000, 0), 0.01},
      {"records", Records(300000, 8), 0.30},
  };
  for (auto& c : cases) {
    RoundTrip rt;
    ASSERT_EQ(rt.Run(c.data, Opts(6, 8), false), "") << c.name;
    EXPECT_LT(static_cast<double>(rt.packedSize), c.ratio * static_cast<double>(c.data.size()))
        << c.name;
    // Text switches codes after literals; the records' distances are multiples of 16.
    if (c.name[0] == 't') {
      EXPECT_GT(rt.info.twoTableBlocks, 0u);
    }
    if (c.name[0] == 'r') {
      EXPECT_GT(rt.info.lowDistBlocks, 0u);
    }
  }
  // Incompressible data grows only by block framing.
  RoundTrip rt;
  const std::vector<u8> noise = RandomBytes(100000, 9);
  ASSERT_EQ(rt.Run(noise, Opts(6, 8), false), "");
  EXPECT_LT(rt.packedSize, 100000u + 100000u / 50);
}

TEST_F(Lz20RoundTrip, SolidChainReachesIntoEarlierEntries) {
  const std::vector<u8> first = RandomBytes(20000, 10);
  std::vector<u8> second = first;  // the same bytes again: only matches into entry one help
  second[5000] ^= 1;
  RoundTrip solid;
  ASSERT_EQ(solid.Run(first, Opts(6, 3), false), "");
  ASSERT_EQ(solid.Run(second, Opts(6, 3), true), "");
  EXPECT_LT(solid.packedSize, 1000u);
  // The same second entry out of a solid group does not shrink.
  RoundTrip alone;
  ASSERT_EQ(alone.Run(second, Opts(6, 3), false), "");
  EXPECT_GT(alone.packedSize, 19000u);
}

TEST_F(Lz20RoundTrip, SolidChainAcrossWindowWraps) {
  // 32 KiB window, entries of odd sizes: entries start at every kind of window position,
  // and later entries refer back across the wrap.
  RoundTrip rt;
  const std::vector<u8> base = TextLike(50000, 11);
  std::size_t at = 0;
  for (std::size_t size : {12345u, 20000u, 32768u, 1u, 40000u, 7000u}) {
    std::vector<u8> part(base.begin() + static_cast<std::ptrdiff_t>(at % 9000),
                         base.begin() + static_cast<std::ptrdiff_t>(at % 9000 + size));
    EXPECT_EQ(rt.Run(part, Opts(6, 0), at != 0), "") << "entry at " << at;
    at += size;
  }
}

TEST(Lz20Encoder, SolidEntryWithAnotherWindowSizeIsRefused) {
  pack::Lz20Encoder enc;
  std::vector<u8> out;
  const std::vector<u8> data = TextLike(1000, 12);
  ASSERT_TRUE(enc.Encode(data.data(), data.size(), Opts(6, 2), false, out));
  const std::size_t before = out.size();
  EXPECT_FALSE(enc.Encode(data.data(), data.size(), Opts(6, 3), true, out));
  EXPECT_EQ(out.size(), before);
}

struct FilterCase {
  const char* name;
  u32 filters;
  u32 deltaKind, deltaChannels, startOffset;
  u32 exponent;
  std::function<std::vector<u8>()> make;
};

TEST_F(Lz20RoundTrip, FiltersOverEveryChunkShape) {
  const FilterCase cases[] = {
      {"x86", codec::FILTER_X86, 0, 1, 0, 0, [] { return X86Like(90000, 13); }},
      {"x86 big window", codec::FILTER_X86, 0, 1, 0, 8, [] { return X86Like(90000, 14); }},
      {"delta 8-bit", codec::FILTER_DELTA, 0, 1, 0, 0, [] { return Samples8(70000, 1); }},
      {"delta 2 channels", codec::FILTER_DELTA, 0, 2, 44, 0, [] { return Samples8(70001, 2); }},
      {"delta 3 channels", codec::FILTER_DELTA, 0, 3, 1000, 0, [] { return Samples8(70000, 3); }},
      {"delta 4 channels", codec::FILTER_DELTA, 0, 4, 5, 8, [] { return Samples8(70000, 4); }},
      {"delta 16-bit", codec::FILTER_DELTA, 1, 1, 44, 0, [] { return Samples16(70001); }},
      {"delta nine predictors", codec::FILTER_DELTA, 2, 1, 0, 0, [] { return Samples8(70000, 1); }},
      // The start offset falls exactly on the window's wrap, then just after it.
      {"delta start at wrap", codec::FILTER_DELTA, 0, 1, 32768, 0, [] { return Samples8(70000, 1); }},
      {"delta start after wrap", codec::FILTER_DELTA, 1, 1, 32769, 0, [] { return Samples16(70000); }},
      {"delta start beyond end", codec::FILTER_DELTA, 0, 1, 90000, 0, [] { return Samples8(70000, 1); }},
      {"x86 and delta", codec::FILTER_X86 | codec::FILTER_DELTA, 0, 1, 3000, 0,
       [] { return X86Like(70000, 15); }},
  };
  for (const FilterCase& c : cases) {
    Lz20Options o = Opts(6, c.exponent);
    o.filters = c.filters;
    o.delta = {c.deltaKind, c.deltaChannels, c.startOffset};
    RoundTrip rt;
    EXPECT_EQ(rt.Run(c.make(), o, false), "") << c.name;
  }
}

TEST_F(Lz20RoundTrip, RgbFilter) {
  struct Case {
    u32 width, height, startOffset, step, max, adaptive, exponent;
  } cases[] = {
      {200, 120, 0, 1024, 8192, 1, 0},   // 72000 bytes over a 32 KiB window
      {200, 120, 54, 512, 512, 0, 0},    // header bytes before the raster, fixed period
      {333, 50, 7, 3, 10000, 1, 8},
  };
  for (const Case& c : cases) {
    std::vector<u8> data(c.startOffset, 0x42);
    const std::vector<u8> image = RgbImage(c.width, c.height);
    data.insert(data.end(), image.begin(), image.end());
    Lz20Options o = Opts(6, c.exponent);
    o.filters = codec::FILTER_RGB;
    o.rgb = {c.startOffset, c.width, c.step, c.max, c.adaptive};
    RoundTrip rt;
    EXPECT_EQ(rt.Run(data, o, false), "") << c.width << "x" << c.height;
  }
}

TEST_F(Lz20RoundTrip, FiltersInASolidChain) {
  // The second entry starts in the middle of the window, so its chunks are cut elsewhere.
  RoundTrip rt;
  Lz20Options o = Opts(6, 0);
  o.filters = codec::FILTER_X86;
  EXPECT_EQ(rt.Run(X86Like(50000, 16), o, false), "");
  o.filters = codec::FILTER_DELTA;
  o.delta = {0, 2, 100};
  EXPECT_EQ(rt.Run(Samples8(40000, 2), o, true), "");
  o.filters = 0;  // a solid entry without a header has no filters
  EXPECT_EQ(rt.Run(TextLike(30000, 17), o, true), "");
}

TEST_F(Lz20RoundTrip, UnrepresentableCallTargetDropsTheX86Filter) {
  // A CALL at position 1000 whose target is exactly the end of the entry.
  std::vector<u8> data = X86Like(4000, 18);
  const u32 rel = 4000 - 1000;
  data[1000] = 0xE8;
  for (int i = 0; i < 4; ++i) data[1001 + i] = static_cast<u8>(rel >> (8 * i));
  for (std::size_t i = 995; i < 1000; ++i) data[i] = 0x90;  // no E8 scan runs into it
  pack::Lz20Encoder enc;
  std::vector<u8> out;
  pack::Lz20EntryResult info;
  Lz20Options o = Opts(6, 0);
  o.filters = codec::FILTER_X86;
  ASSERT_TRUE(enc.Encode(data.data(), data.size(), o, false, out, &info));
  EXPECT_EQ(info.filters, 0u);
  EXPECT_EQ(info.filterHeader, 0u);
  RoundTrip rt;
  EXPECT_EQ(rt.Run(data, o, false), "");
}

TEST_F(Lz20RoundTrip, MultimediaBlocks) {
  struct Case {
    const char* name;
    pack::MediaOptions media;
    u32 exponent;
    std::vector<u8> data;
  } cases[] = {
      {"8-bit mono", {true, 0, 0, 1, 1}, 0, Samples8(80000, 1)},
      {"8-bit stereo, two models", {true, 0, 1, 2, 2}, 0, Samples8(70001, 2)},
      {"8-bit four channels", {true, 0, 2, 4, 4}, 8, Samples8(50003, 4)},
      {"16-bit", {true, 1, 0, 1, 2}, 0, Samples16(90001)},
      {"16-bit, three models", {true, 1, 1, 1, 3}, 8, Samples16(40000)},
  };
  for (auto& c : cases) {
    Lz20Options o = Opts(6, c.exponent);
    o.media = c.media;
    RoundTrip rt;
    EXPECT_EQ(rt.Run(c.data, o, false), "") << c.name;
    // Smooth waves code far better as samples than as LZ.
    RoundTrip lz;
    ASSERT_EQ(lz.Run(c.data, Opts(6, c.exponent), false), "");
    EXPECT_LT(rt.packedSize, lz.packedSize) << c.name;
  }
}

TEST_F(Lz20RoundTrip, MultimediaBlocksBesideLzBlocksInASolidChain) {
  // Lazy (6) and optimal (9) parses stop at every multimedia segment's end.
  for (u32 level : {6u, 9u}) {
    RoundTrip rt;
    Lz20Options o = Opts(level, 0);
    o.media = {true, 0, 0, 1, 1};
    std::vector<u8> mixed = TextLike(20000, 19);
    const std::vector<u8> wave = Samples8(30000, 1);
    mixed.insert(mixed.end(), wave.begin(), wave.end());
    const std::vector<u8> text = TextLike(20000, 20);
    mixed.insert(mixed.end(), text.begin(), text.end());
    mixed.insert(mixed.end(), 40000, 'z');  // long matches cut at segment ends
    EXPECT_EQ(rt.Run(mixed, o, false), "") << level;
    EXPECT_EQ(rt.Run(mixed, o, true), "") << level;
  }
}

TEST(Lz20Encoder, InvalidOptionsAreRefused) {
  Lz20Options bad[6];
  bad[0].level = 0;
  bad[1].dictExponent = 16;
  bad[2].filters = codec::FILTER_DELTA | codec::FILTER_RGB;
  bad[3].filters = codec::FILTER_DELTA;
  bad[3].delta.channels = 5;
  bad[4].filters = codec::FILTER_RGB;  // width 0
  bad[5].media = {true, 1, 3, 1, 1};   // no predictor 3 for 16-bit samples
  for (const auto& o : bad) EXPECT_FALSE(pack::Lz20OptionsValid(o));
  EXPECT_TRUE(pack::Lz20OptionsValid(Lz20Options{}));
}

}  // namespace
}  // namespace vlr::test
