// Entries packed by the version 11 LZ encoder and unpacked through the method dispatch,
// byte for byte with the checksum verdict: window classes, levels, filters, multimedia
// blocks, solid groups that keep the recent distances, and the options the older format
// cannot hold.
#include <gtest/gtest.h>

#include <functional>

#include "codec/dispatch.h"
#include "codec/filters/filter_flags.h"
#include "common/crc32.h"
#include "pack/lz/lz11_encoder.h"
#include "pack_support.h"

namespace vlr::test {
namespace {

using pack::Lz11Options;

struct Lz11Trip {
  pack::Lz11Encoder encoder;
  EntryDecoder decoder;
  std::size_t packedSize = 0;
  pack::Lz20EntryResult info;

  // Empty when the bytes and the checksum come back, otherwise what went wrong.
  std::string Run(const std::vector<u8>& data, const Lz11Options& o, bool solid) {
    std::vector<u8> packed;
    if (!encoder.Encode(data.data(), data.size(), o, solid, packed, &info)) return "encoder refused";
    packedSize = packed.size();
    const u32 crc = Crc32Update(kCrcStart, data.data(), data.size());
    const Decoded d = decoder.Decode(packed, data.size(), crc, o.dictExponent, solid, info.filterHeader,
                                     2, 11);
    if (d.result != kResultOk) return "result " + std::to_string(d.result);
    if (d.bytes != data) return "bytes differ";
    return "";
  }
};

class Lz11RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!codec::DecoderBuilt(11, 1)) GTEST_SKIP() << "no version 11 LZ decoder built";
  }
};

Lz11Options Opts(u32 level, u32 exponent) {
  Lz11Options o;
  o.level = level;
  o.dictExponent = exponent;
  return o;
}

TEST_F(Lz11RoundTrip, InputsLevelsAndWindowClasses) {
  struct Input {
    const char* name;
    std::function<std::vector<u8>()> make;
  } inputs[] = {
      {"empty", [] { return std::vector<u8>(); }},
      {"one byte", [] { return std::vector<u8>{0x41}; }},
      {"text", [] { return TextLike(120000, 1); }},
      {"random", [] { return RandomBytes(50000, 2); }},
      {"records", [] { return Records(90000, 3); }},
      {"long run", [] { return std::vector<u8>(70000, 0x5A); }},
  };
  // Exponents 0 (32 KiB, wraps often), 5 (1 MiB, 48 slots), 6 (2 MiB, 50), 7 (4 MiB, 52).
  const u32 cases[][2] = {{1, 0}, {5, 5}, {9, 6}, {5, 7}};
  for (const Input& in : inputs) {
    const auto data = in.make();
    for (auto [level, exponent] : cases) {
      Lz11Trip t;
      EXPECT_EQ(t.Run(data, Opts(level, exponent), false), "")
          << in.name << " level " << level << " exponent " << exponent;
    }
  }
  Lz11Trip t;
  const auto text = TextLike(200000, 7);
  ASSERT_EQ(t.Run(text, Opts(5, 7), false), "");
  EXPECT_LT(t.packedSize, text.size() / 2) << "text should pack";
}

TEST_F(Lz11RoundTrip, FarDistancesUseTheLargerSlotsAndBonuses) {
  // A random block repeated 300 KiB and 3 MiB later: copies beyond 262143 (the one-longer
  // rules) and, in a 4 MiB window, slots 50 and 51.
  const auto block = RandomBytes(20000, 9);
  std::vector<u8> data = block;
  const auto filler1 = TextLike(300000, 4);
  data.insert(data.end(), filler1.begin(), filler1.end());
  data.insert(data.end(), block.begin(), block.end());
  const auto filler2 = Records(3u << 20, 5);
  data.insert(data.end(), filler2.begin(), filler2.end());
  data.insert(data.end(), block.begin(), block.end());
  Lz11Trip t;
  ASSERT_EQ(t.Run(data, Opts(3, 7), false), "");
  EXPECT_LT(t.packedSize, data.size() - 2 * block.size() / 2) << "the repeats should be found";
}

TEST_F(Lz11RoundTrip, SolidGroupKeepsHistoryAndRecentDistances) {
  Lz11Trip t;
  const auto a = TextLike(60000, 11);
  ASSERT_EQ(t.Run(a, Opts(5, 2), false), "");
  const std::size_t alone = t.packedSize;
  ASSERT_EQ(t.Run(a, Opts(5, 2), true), "");
  EXPECT_LT(t.packedSize, alone / 20) << "a repeated entry is one long match away";
  ASSERT_EQ(t.Run(RandomBytes(5000, 1), Opts(5, 2), true), "");
  // A window that does not match the group is refused.
  std::vector<u8> out;
  EXPECT_FALSE(t.encoder.Encode(a.data(), a.size(), Opts(5, 3), true, out));
  EXPECT_TRUE(out.empty());
  // A group over a small window that wraps several times.
  Lz11Trip w;
  for (u32 i = 0; i < 4; ++i) ASSERT_EQ(w.Run(TextLike(50000, 20 + i % 2), Opts(5, 0), i > 0), "") << i;
}

TEST_F(Lz11RoundTrip, FiltersAndMultimediaBlocks) {
  struct Case {
    const char* name;
    std::vector<u8> data;
    u32 filters;
    pack::DeltaParams delta;
    pack::MediaOptions media;
  } cases[] = {
      {"x86", X86Like(100000, 3), codec::FILTER_X86, {}, {}},
      {"delta 8-bit, 3 channels", Samples8(90000, 3), codec::FILTER_DELTA, {0, 3, 0}, {}},
      {"delta 16-bit from offset 1000", Samples16(80000), codec::FILTER_DELTA, {1, 1, 1000}, {}},
      {"x86 and delta", X86Like(70000, 4), codec::FILTER_X86 | codec::FILTER_DELTA, {0, 1, 0}, {}},
      {"media 8-bit", Samples8(100000, 2), 0, {}, {true, 0, 1, 2, 2}},
      {"media 16-bit", Samples16(70001), 0, {}, {true, 1, 2, 1, 4}},
      {"media with delta", Samples8(40000, 1), codec::FILTER_DELTA, {0, 1, 0}, {true, 0, 0, 1, 3}},
  };
  for (const Case& c : cases) {
    Lz11Options o = Opts(5, 0);  // 32 KiB: media blocks end at every wrap
    o.filters = c.filters;
    o.delta = c.delta;
    o.media = c.media;
    Lz11Trip t;
    EXPECT_EQ(t.Run(c.data, o, false), "") << c.name;
    EXPECT_EQ(t.info.filters, c.filters) << c.name;
    EXPECT_EQ(t.info.mediaBlocks > 0, c.media.enabled) << c.name;
  }
}

TEST_F(Lz11RoundTrip, OptionsTheOlderFormatCannotHold) {
  Lz11Options big = Opts(5, 8);  // 8 MiB window
  Lz11Options rgb = Opts(5, 5);
  rgb.filters = codec::FILTER_RGB;
  Lz11Options kind2 = Opts(5, 5);
  kind2.filters = codec::FILTER_DELTA;
  kind2.delta.kind = 2;
  for (const Lz11Options& o : {big, rgb, kind2}) EXPECT_FALSE(pack::Lz11OptionsValid(o));
  EXPECT_TRUE(pack::Lz11OptionsValid(Opts(9, 7)));
}

}  // namespace
}  // namespace vlr::test
