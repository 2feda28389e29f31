// Method 7 entries packed by the range-coded LZ encoder and unpacked through the method
// dispatch, byte for byte: generated inputs of every kind at several levels and windows,
// random data, solid chains (statistics and history carried over), each filter, streaming
// in small reads across buffer slides, and the coverage of every item kind and slot.
#include <gtest/gtest.h>

#include <functional>

#include "codec/dispatch.h"
#include "codec/filters/filter_flags.h"
#include "common/crc32.h"
#include "pack/lz/range_lz20_encoder.h"
#include "pack_support.h"

namespace vlr::test {
namespace {

using pack::Lz20Options;
using pack::RangeLz20Encoder;
using pack::RangeLz20Stats;

Lz20Options Opts(u32 level, u32 exponent, u32 filters = 0) {
  Lz20Options o;
  o.level = level;
  o.dictExponent = exponent;
  o.filters = filters;
  return o;
}

// Packs entries with one encoder and decodes them with one decoder set (history and
// statistics carry over between solid entries on both sides).
struct Chain {
  RangeLz20Encoder encoder;
  EntryDecoder decoder;
  RangeLz20Stats stats;
  std::size_t packed = 0;

  // Empty when the entry came back identical.
  std::string Run(const std::vector<u8>& data, const Lz20Options& o, bool solid) {
    std::vector<u8> out;
    if (!encoder.Encode(data.data(), data.size(), o, solid, out, &stats)) return "refused";
    packed = out.size();
    return Check(data, out, o, solid);
  }
  std::string Check(const std::vector<u8>& data, const std::vector<u8>& out, const Lz20Options& o,
                    bool solid) {
    const u32 crc = Crc32Update(kCrcStart, data.data(), data.size());
    const Decoded d = decoder.Decode(out, data.size(), crc, o.dictExponent, solid,
                                     stats.filterHeader, 7);
    if (d.result != kResultOk) return "result " + std::to_string(d.result);
    if (d.bytes != data) return "bytes differ";
    return "";
  }
};

struct Input {
  const char* name;
  std::function<std::vector<u8>()> make;
};

const Input kInputs[] = {
    {"text", [] { return TextLike(90000, 1); }},
    {"random", [] { return RandomBytes(30000, 2); }},
    {"records", [] { return Records(60000, 3); }},
    {"x86", [] { return X86Like(50000, 4); }},
    {"samples", [] { return Samples8(40000, 2); }},
    {"zeros", [] { return std::vector<u8>(70000, 0); }},
    {"empty", [] { return std::vector<u8>(); }},
    {"one byte", [] { return std::vector<u8>(1, 0x5A); }},
};

TEST(RangeLz20RoundTrip, EveryInputAtSeveralLevelsAndWindows) {
  for (const Input& in : kInputs) {
    const std::vector<u8> data = in.make();
    for (const u32 level : {1u, 5u, 9u})
      for (const u32 exponent : {0u, 3u}) {
        Chain c;
        EXPECT_EQ(c.Run(data, Opts(level, exponent), false), "")
            << in.name << " level " << level << " exponent " << exponent;
      }
  }
}

// Text with long repeats at far distances, runs and records: every item kind, length slot
// and the distance slots a 1 MiB window holds come out of the parse.
std::vector<u8> Mixed() {
  std::vector<u8> d = TextLike(800000, 7);
  const std::vector<u8> rec = Records(100000, 8);
  d.insert(d.end(), rec.begin(), rec.end());
  d.insert(d.end(), 20000, 'z');
  const std::vector<u8> rnd = RandomBytes(200000, 9);
  d.insert(d.end(), rnd.begin(), rnd.end());
  // Far copies: pieces of the start again, 2^k bytes later.
  for (u32 k = 4; k <= 20; ++k) {
    const std::size_t from = d.size() - (std::size_t{1} << k);
    for (u32 i = 0; i < 20 + 6 * k; ++i) d.push_back(d[from + i]);
    d.push_back(static_cast<u8>(k));
  }
  const std::vector<u8> head(d.begin(), d.begin() + 200000);
  d.insert(d.end(), head.begin(), head.end());
  return d;
}

TEST(RangeLz20RoundTrip, ParseReachesEveryKindAndSlot) {
  const std::vector<u8> data = Mixed();
  Chain c;
  ASSERT_EQ(c.Run(data, Opts(9, 5), false), "");
  const RangeLz20Stats& st = c.stats;
  EXPECT_GT(st.literals, 0u);
  EXPECT_GT(st.matches, 0u);
  for (u32 k = 0; k < 4; ++k) EXPECT_GT(st.repeats[k], 0u) << "repeat choice " << k;
  EXPECT_GT(st.oneBytes, 0u);
  EXPECT_GT(st.lastRepeats, 0u);
  for (u32 s = 0; s < 9; ++s) EXPECT_GT(st.lengthSlots[s], 0u) << "length slot " << s;
  EXPECT_GT(st.longLengths, 0u);
  for (u32 s = 0; s < 40; ++s) EXPECT_GT(st.distSlots[s], 0u) << "distance slot " << s;
}

TEST(RangeLz20RoundTrip, SolidChainsCarryHistoryAndStatistics) {
  // Three entries of one group, the later ones repeating the first: each decodes in the
  // decoder's continued window and models, and comes out smaller than on its own.
  const std::vector<u8> first = TextLike(60000, 10);
  std::vector<u8> second(first.begin() + 20000, first.begin() + 50000);
  const std::vector<u8> more = TextLike(20000, 11);
  second.insert(second.end(), more.begin(), more.end());
  const std::vector<u8> third = TextLike(30000, 12);
  Chain group;
  ASSERT_EQ(group.Run(first, Opts(7, 4), false), "");
  for (const std::vector<u8>* entry : {static_cast<const std::vector<u8>*>(&second), &third}) {
    ASSERT_EQ(group.Run(*entry, Opts(7, 4), true), "");
    Chain alone;
    ASSERT_EQ(alone.Run(*entry, Opts(7, 4), false), "");
    EXPECT_LT(group.packed, alone.packed);
  }
  // A solid entry must keep the group's dictionary size.
  std::vector<u8> out;
  EXPECT_FALSE(group.encoder.Encode(third.data(), third.size(), Opts(7, 5), true, out));
  EXPECT_TRUE(out.empty());
}

TEST(RangeLz20RoundTrip, EachFilter) {
  struct Case {
    const char* name;
    std::vector<u8> data;
    u32 filters;
  };
  const Case cases[] = {
      {"x86", X86Like(120000, 13), codec::FILTER_X86},
      {"delta", Samples8(90000, 2), codec::FILTER_DELTA},
      {"rgb", RgbImage(200, 150), codec::FILTER_RGB},
      {"x86 and delta", X86Like(70000, 14), codec::FILTER_X86 | codec::FILTER_DELTA},
  };
  for (const Case& c : cases) {
    Lz20Options o = Opts(6, 2, c.filters);
    o.delta = {0, 2, 0};
    o.rgb.width = 200;
    Chain plain, filtered;
    ASSERT_EQ(filtered.Run(c.data, o, false), "") << c.name;
    EXPECT_EQ(filtered.stats.filters, c.filters) << c.name;
    ASSERT_EQ(plain.Run(c.data, Opts(6, 2), false), "") << c.name;
    EXPECT_LT(filtered.packed, plain.packed) << c.name;
  }
}

TEST(RangeLz20RoundTrip, StreamsInBoundedMemoryWithTheSameBytes) {
  // 3.5 MiB through a 32 KiB window: the buffer slides three times; reads of odd sizes
  // give the stream that the whole entry at once gives.
  std::vector<u8> data = TextLike(2u << 20, 15);
  const std::vector<u8> rnd = RandomBytes(1536u << 10, 16);
  data.insert(data.end(), rnd.begin(), rnd.end());
  const Lz20Options o = Opts(1, 0);
  std::vector<u8> whole;
  RangeLz20Encoder a;
  ASSERT_TRUE(a.Encode(data.data(), data.size(), o, false, whole));
  RangeLz20Encoder b;
  std::vector<u8> streamed;
  ChoppySource source(data, 77777);
  pack::VectorSink sink(streamed);
  ASSERT_TRUE(b.EncodeStream(source, data.size(), o, false, sink));
  EXPECT_TRUE(streamed == whole);
  EXPECT_LT(b.BufferBytes(), u64{3} << 20);
  Chain c;
  EXPECT_EQ(c.Check(data, whole, o, false), "");
}

}  // namespace
}  // namespace vlr::test
