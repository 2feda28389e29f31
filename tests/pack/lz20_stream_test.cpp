// Entries streamed through the packer in pieces: many windows long with a small window, in
// odd-sized reads, in solid chains whose history crosses the buffer's slides, and with every
// filter and multimedia blocks running across the piece boundaries. Each comes back byte for
// byte through the codec's decoder, and the packer's buffer stays bounded by the window.
#include <gtest/gtest.h>

#include <functional>

#include "codec/dispatch.h"
#include "codec/filters/filter_flags.h"
#include "pack_support.h"

namespace vlr::test {
namespace {

class Lz20Stream : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!codec::DecoderBuilt(20, 1)) GTEST_SKIP() << "no LZ decoder built";
  }
};

using pack::Lz20Options;

Lz20Options Opts(u32 level, u32 exponent) {
  Lz20Options o;
  o.level = level;
  o.dictExponent = exponent;
  return o;
}

std::vector<u8> Concat(std::initializer_list<std::vector<u8>> parts) {
  std::vector<u8> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The buffer for a window: history (the window, at most the reach of the distances), a
// piece of at least 1 MiB and at least the history, the look-ahead, a little slack.
u64 BufferBound(u32 window) {
  return u64{window} + std::max<u32>(window, 1u << 20) + 65536 + 1024;
}

TEST_F(Lz20Stream, EntryManyWindowsLongInBoundedMemory) {
  // 3.5 MiB through a 32 KiB window: the buffer slides three times.
  const std::vector<u8> data = Concat({TextLike(1500000, 41), Records(1000000, 42),
                                       RandomBytes(400000, 43), TextLike(600000, 44)});
  struct Case {
    u32 level;
    std::size_t readSize;
  } cases[] = {{1, 100003}, {5, 777}, {6, 1u << 20}, {7, 65536}};
  for (const Case& c : cases) {
    RoundTrip rt;
    EXPECT_EQ(rt.RunStream(data, Opts(c.level, 0), false, c.readSize), "") << c.level;
    EXPECT_LE(rt.encoder.BufferBytes(), BufferBound(32768)) << c.level;
    EXPECT_LT(rt.packedSize, data.size() * 6 / 10) << c.level;
  }
  // A window larger than the 1 MiB piece floor: 2 MiB history, 2 MiB pieces.
  const std::vector<u8> big = Concat({TextLike(2500000, 45), Records(2600000, 46)});
  RoundTrip rt;
  EXPECT_EQ(rt.RunStream(big, Opts(1, 6), false, 300007), "");
  EXPECT_LE(rt.encoder.BufferBytes(), BufferBound(2u << 20));
}

TEST_F(Lz20Stream, SolidChainAcrossPieces) {
  // Entries of 1.3 MiB, a copy of the first one's last 30000 bytes, 0.9 MiB and 2 MiB in a
  // 32 KiB window: the copy can only be matched across the entry boundary after slides.
  const std::vector<u8> first = TextLike(1300000, 47);
  const std::vector<u8> tail(first.end() - 30000, first.end());
  const std::vector<u8> entries[] = {first, tail, TextLike(900000, 48), Records(2000000, 49)};
  for (u32 level : {2u, 8u}) {
    RoundTrip rt;
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(rt.RunStream(entries[i], Opts(level, 0), i != 0, 50000 + i), "")
          << "level " << level << " entry " << i;
      if (i == 1) {
        EXPECT_LT(rt.packedSize, 300u) << level;
      }
    }
  }
}

TEST_F(Lz20Stream, SolidEntryDoesNotMatchBytesPastThePreviousEnd) {
  // The first entry ends in 'A' with nothing after it yet; the second starts otherwise and
  // holds "A\0" soon: a finder that took the first entry's last position with the byte
  // past its end would offer a 2-byte match there.
  const std::vector<u8> first = {'x', 'y', 'z', 'A'};
  const std::vector<u8> second = {'B', 'C', 'D', 'E', 'F', 'G', 'H', 'A', 0, 'I', 'A', 0, 'J'};
  for (u32 level : {1u, 5u, 6u, 9u}) {
    RoundTrip rt;
    EXPECT_EQ(rt.Run(first, Opts(level, 0), false), "") << level;
    EXPECT_EQ(rt.Run(second, Opts(level, 0), true), "") << level;
  }
}

TEST_F(Lz20Stream, FiltersAndMultimediaBlocksAcrossPieceBoundaries) {
  struct Case {
    const char* name;
    u32 filters;
    pack::DeltaParams delta;
    pack::RgbParams rgb;
    bool media;
    u32 exponent;
    std::size_t readSize;
    std::function<std::vector<u8>()> make;
  } cases[] = {
      {"x86, operands cut by reads", codec::FILTER_X86, {}, {}, false, 0, 4093,
       [] { return X86Like(2500000, 50); }},
      {"x86 and delta", codec::FILTER_X86 | codec::FILTER_DELTA, {0, 1, 100}, {}, false, 0,
       70001, [] { return X86Like(1500000, 51); }},
      {"delta, three channels", codec::FILTER_DELTA, {0, 3, 1001}, {}, false, 0, 65539,
       [] { return Samples8(2200000, 3); }},
      {"delta, 16-bit from an odd offset", codec::FILTER_DELTA, {1, 1, 45}, {}, false, 0, 99999,
       [] { return Samples16(2300001); }},
      {"rgb, 32 KiB chunks", codec::FILTER_RGB, {}, {7, 333, 1024, 8192, 1}, false, 0, 123457,
       [] { return Concat({std::vector<u8>(7, 1), RgbImage(333, 2400)}); }},
      // One 4 MiB chunk spans several reads and a slide: the raster continues across them.
      {"rgb, a chunk over several pieces", codec::FILTER_RGB, {}, {0, 1000, 512, 4096, 1},
       false, 7, 1000003, [] { return RgbImage(1000, 1700); }},
      {"multimedia blocks", 0, {}, {}, true, 0, 80000, [] { return Samples8(2500000, 1); }},
  };
  for (const Case& c : cases) {
    Lz20Options o = Opts(c.exponent == 7 ? 1 : 3, c.exponent);
    o.filters = c.filters;
    o.delta = c.delta;
    o.rgb = c.rgb;
    if (c.media) o.media = {true, 0, 0, 1, 1};
    RoundTrip rt;
    const std::vector<u8> data = c.make();
    EXPECT_EQ(rt.RunStream(data, o, false, c.readSize), "") << c.name;
    EXPECT_EQ(rt.info.filters, c.filters) << c.name;
    if (c.media) {
      EXPECT_GT(rt.info.mediaBlocks, 0u);
    }
  }
}

}  // namespace
}  // namespace vlr::test
