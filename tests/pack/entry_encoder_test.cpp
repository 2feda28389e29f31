// The packer as the archive writer's entry encoder: the tool's options, the filters planned
// from an entry's first bytes, and the streams it hands to the writer.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/decoder.h"
#include "codec/filters/filter_flags.h"
#include "common/crc32.h"
#include "pack/lz/lz20_entry_encoder.h"
#include "pack_support.h"

namespace vlr::test {
namespace {

using pack::PackSettings;

TEST(PackOptions, ParsedValuesAndErrors) {
  struct Case {
    const char* arg;
    bool taken;
    bool error;
  } cases[] = {
      {"-m0", true, false},          {"-m9", true, false},        {"-m10", false, false},
      {"--x86=off", true, false},    {"--x86=maybe", true, true},
      {"--delta=1", true, false},    {"--delta=0,5", true, true}, {"--delta=3", true, true},
      {"--rgb=1920,54", true, false}, {"--rgb=0", true, true},    {"--rgb=10,0,5", true, true},
      {"--media=16,1,2", true, false}, {"--media=12,1,1", true, true},
      {"--media=8,2,2,5", true, true}, {"--filters=auto", true, false},
      {"--solid", false, false},     {"--method=7", true, false},
      {"--method=auto", true, false}, {"--method=5", true, true},
  };
  for (const Case& c : cases) {
    PackSettings s;
    std::string error;
    EXPECT_EQ(pack::ParsePackOption(c.arg, s, error), c.taken) << c.arg;
    EXPECT_EQ(!error.empty(), c.error) << c.arg << ": " << error;
  }
  PackSettings s;
  std::string error;
  pack::ParsePackOption("-m8", s, error);
  EXPECT_EQ(s.level, 8u);
  pack::ParsePackOption("--delta=0,2,44", s, error);
  EXPECT_EQ(s.filters, codec::FILTER_DELTA);
  EXPECT_EQ(s.delta.channels, 2u);
  EXPECT_EQ(s.delta.startOffset, 44u);
  pack::ParsePackOption("--media=16,1,3,2", s, error);
  EXPECT_TRUE(s.media.enabled);
  EXPECT_EQ(s.media.wide, 1u);
  EXPECT_EQ(s.media.models, 3u);
  EXPECT_EQ(s.media.predictor, 2u);
  EXPECT_EQ(s.method, 0u);
  pack::ParsePackOption("--method=7", s, error);
  EXPECT_EQ(s.method, pack::kRangeLz20Method);
}


class EntryEncoderRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!codec::DecoderBuilt(20, 1)) GTEST_SKIP() << "no LZ decoder built";
  }
  // Plans, packs and unpacks one entry the way the archive writer and reader would.
  std::string Pack(pack::Lz20EntryEncoder& enc, const std::vector<u8>& data, bool group,
                   bool solid, bool* header = nullptr) {
    const u32 exponent = enc.Prepare(data.data(), std::min<std::size_t>(data.size(), 4096),
                                     data.size(), group);
    const bool announced = enc.FilterHeader();
    if (header) *header = announced;
    pack::MemorySource src(data);
    std::vector<u8> packed;
    pack::VectorSink sink(packed);
    if (!enc.Encode(src, data.size(), solid, sink)) return "encode failed";
    const Decoded d = decoder.Decode(packed, data.size(),
                                     Crc32Update(kCrcStart, data.data(), data.size()), exponent,
                                     solid, announced ? 1 : 0);
    if (d.result != kResultOk) return "result " + std::to_string(d.result);
    return d.bytes == data ? "" : "bytes differ";
  }
  EntryDecoder decoder;
};

std::vector<u8> PeImage(std::size_t size) {
  std::vector<u8> d = X86Like(size, 31);
  std::memset(d.data(), 0, 0x100);
  d[0] = 'M', d[1] = 'Z', d[60] = 0x80;
  d[0x80] = 'P', d[0x81] = 'E', d[0x84] = 0x4C, d[0x85] = 0x01;
  return d;
}

TEST_F(EntryEncoderRoundTrip, PlansFiltersFromTheFirstBytes) {
  PackSettings s;
  pack::Lz20EntryEncoder enc(s);
  bool header = false;
  EXPECT_EQ(Pack(enc, PeImage(60000), false, false, &header), "");
  EXPECT_TRUE(header);
  EXPECT_STREQ(enc.FilterName(), "x86");
  EXPECT_EQ(Pack(enc, TextLike(30000, 32), false, false, &header), "");
  EXPECT_FALSE(header);
  // An executable whose data the x86 filter cannot take keeps its announced header.
  std::vector<u8> odd = PeImage(8000);
  for (std::size_t i = 4995; i < 5000; ++i) odd[i] = 0x90;
  odd[5000] = 0xE8;
  const u32 rel = 8000 - 5000;
  for (int i = 0; i < 4; ++i) odd[5001 + i] = static_cast<u8>(rel >> (8 * i));
  EXPECT_EQ(Pack(enc, odd, false, false, &header), "");
  EXPECT_TRUE(header);
}

TEST_F(EntryEncoderRoundTrip, LargeExecutableIsTestedForTheX86FilterBeforePacking) {
  // 2.5 MiB with a 32 KiB window (the packer's first piece holds about 1.1 MiB) and a
  // CALL to the entry's very end near its end: met only on the way, it fails the entry;
  // X86Fits finds it first and drops the filter.
  const std::size_t size = 2500000, at = size - 3000;
  std::vector<u8> big = PeImage(size);
  for (std::size_t i = at - 5; i < at; ++i) big[i] = 0x90;
  big[at] = 0xE8;
  const u32 rel = static_cast<u32>(size - at);
  for (int i = 0; i < 4; ++i) big[at + 1 + i] = static_cast<u8>(rel >> (8 * i));
  PackSettings s;
  s.level = 1;
  s.dictExponent = 0;
  pack::Lz20EntryEncoder enc(s);
  EXPECT_EQ(Pack(enc, big, false, false), "encode failed");

  pack::Lz20EntryEncoder checked(s);
  checked.Prepare(big.data(), 4096, big.size(), false);
  EXPECT_STREQ(checked.FilterName(), "x86");
  pack::MemorySource scan(big);
  ASSERT_TRUE(checked.X86Fits(scan, big.size()));
  EXPECT_STREQ(checked.FilterName(), "");
  EXPECT_FALSE(checked.FilterHeader());
  // Pack plans again from the first bytes: test the rest of the way by hand.
  pack::MemorySource src(big);
  std::vector<u8> packed;
  pack::VectorSink sink(packed);
  ASSERT_TRUE(checked.Encode(src, big.size(), false, sink));
  const Decoded d = decoder.Decode(packed, big.size(),
                                   Crc32Update(kCrcStart, big.data(), big.size()),
                                   0, false, 0);
  EXPECT_EQ(d.result, kResultOk);
  EXPECT_TRUE(d.bytes == big);
  // The same executable without the odd CALL keeps the filter.
  std::vector<u8> fine = PeImage(size);
  pack::Lz20EntryEncoder plain(s);
  plain.Prepare(fine.data(), 4096, fine.size(), false);
  pack::MemorySource scanFine(fine);
  ASSERT_TRUE(plain.X86Fits(scanFine, fine.size()));
  EXPECT_STREQ(plain.FilterName(), "x86");
  EXPECT_EQ(Pack(plain, fine, false, false), "");
}

TEST_F(EntryEncoderRoundTrip, SolidGroupSharesOneDictionary) {
  PackSettings s;
  s.level = 3;
  pack::Lz20EntryEncoder enc(s);
  const std::vector<u8> a = TextLike(1000, 33), b = TextLike(200000, 34);
  EXPECT_EQ(enc.Prepare(a.data(), a.size(), a.size(), true),
            enc.Prepare(b.data(), b.size(), b.size(), true));
  EXPECT_EQ(Pack(enc, a, true, false), "");
  EXPECT_EQ(Pack(enc, b, true, true), "");
  // Outside a group the dictionary follows the entry's size.
  EXPECT_EQ(enc.Prepare(a.data(), a.size(), a.size(), false), 0u);
}

TEST_F(EntryEncoderRoundTrip, ExplicitFiltersAndMultimediaBlocks) {
  const char* options[][2] = {{"--delta=1,1,0", "--x86=off"},
                              {"--media=8,2,2", "-m4"},
                              {"--rgb=100,0", "-m2"}};
  const std::vector<u8> inputs[] = {Samples16(40000), Samples8(40000, 2), RgbImage(100, 90)};
  for (int i = 0; i < 3; ++i) {
    PackSettings s;
    std::string error;
    for (const char* o : options[i]) ASSERT_TRUE(pack::ParsePackOption(o, s, error)) << o;
    pack::Lz20EntryEncoder enc(s);
    EXPECT_EQ(Pack(enc, inputs[i], false, false), "") << options[i][0];
  }
}

}  // namespace
}  // namespace vlr::test
