// Method 6 streams of the independent text writer decoded in-process by the product's
// decoder: text at the smallest and largest order, every byte value, noise, a memory small
// enough to restart the model several times, entries that continue the model, and the same
// streams compared byte for byte with the product's own encoder. The expected bytes are the
// writer's input, never the decoder's output.
#include <gtest/gtest.h>

#include <algorithm>

#include "conformance/archive_writer.h"
#include "conformance/decode_harness.h"
#include "conformance/engine_harness.h"
#include "conformance/text_writer.h"
#include "pack/text/text_encoder.h"
#include "support/temp_dir.h"

namespace vlr::conf {
namespace {

constexpr u32 kMethod = 6;

Bytes Noise8(std::size_t n, u32 seed) {
  Noise r(seed);
  Bytes b(n);
  for (u8& x : b) x = static_cast<u8>(r.Next());
  return b;
}

Bytes EveryByte(u32 rounds) {
  Bytes b;
  for (u32 r = 0; r < rounds; ++r)
    for (u32 i = 0; i < 256; ++i) b.push_back(static_cast<u8>((i * 37 + r) & 255));
  return b;
}

Bytes ProductStream(const Bytes& data, u32 order, u32 mib) {
  pack::TextEncoder enc;
  std::vector<u8> out;
  if (!enc.Begin(out, false, order, mib)) return {};
  enc.Encode(data.data(), data.size());
  enc.End();
  return out;
}

struct Case {
  const char* name;
  Bytes data;
  u32 order, mib;
  u32 minRestarts;
};

TEST(TextStream, IndependentWriterDecodesByteForByte) {
  const Case cases[] = {
      {"text, order 2", SampleText(200000, 1), 2, 4, 0},
      {"text, order 16", SampleText(200000, 2), 16, 8, 0},
      {"every byte value", EveryByte(64), 5, 1, 0},
      {"noise", Noise8(120000, 3), 6, 2, 0},
      {"restarts, order 16", SampleText(1200000, 4), 16, 1, 3},
      {"restarts, noise", Noise8(300000, 5), 4, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    text::Writer w;
    const Bytes packed = w.Entry(c.data, false, c.order, c.mib);
    EXPECT_GE(w.Restarts(), c.minRestarts);
    MemoryDecoder d;
    const MemoryDecoder::Outcome out = d.Decode(packed, c.data.size(), CrcRegister(c.data), kMethod, 0, false);
    EXPECT_EQ(out.result, kResultOk);
    EXPECT_TRUE(out.written == c.data);
    // Our encoder writes the same stream bit for bit.
    EXPECT_TRUE(ProductStream(c.data, c.order, c.mib) == packed);
  }
}

// Entries that keep the model: each decodes only after the one before it, whatever the
// solid flag of the entry says.
TEST(TextStream, EntriesContinueTheModel) {
  text::Writer w;
  const Bytes a = SampleText(60000, 6), b = SampleText(40000, 7), c = Noise8(5000, 8);
  const Bytes pa = w.Entry(a, false, 6, 1), pb = w.Entry(b, true, 0, 0), pc = w.Entry(c, true, 0, 0);
  const Bytes pd = w.Entry(a, false, 3, 2);  // a new model in another memory size
  MemoryDecoder d;
  EXPECT_TRUE(d.Decode(pa, a.size(), CrcRegister(a), kMethod, 0, false).written == a);
  EXPECT_TRUE(d.Decode(pb, b.size(), CrcRegister(b), kMethod, 4, false).written == b);
  EXPECT_TRUE(d.Decode(pc, c.size(), CrcRegister(c), kMethod, 0, false).written == c);
  const MemoryDecoder::Outcome od = d.Decode(pd, a.size(), CrcRegister(a), kMethod, 4, false);
  EXPECT_EQ(od.result, kResultOk);
  EXPECT_TRUE(od.written == a);

  MemoryDecoder fresh;  // no model to continue: refused, never decoded from nothing
  EXPECT_EQ(fresh.Decode(pb, b.size(), CrcRegister(b), kMethod, 4, false).result, kResultCrcError);
}

// An archive of method 6 entries from the writer, one continuing the model of the entry
// before it, extracted by the reader in-process and by the tool.
TEST(TextStream, ArchiveOfTextEntriesExtracts) {
  test::TempDir dir;
  std::vector<std::pair<std::string, Bytes>> want;
  Archive a;
  a.Add(MainBlock(kMainSolid));
  text::Writer w;
  const Bytes files[] = {SampleText(70000, 11), SampleText(30000, 12), EveryByte(4)};
  for (u32 k = 0; k < 3; ++k) {
    FileFields f;
    f.name = "t" + std::to_string(k) + ".txt";
    f.method = kMethod;
    f.flags = static_cast<u16>(k > 0 ? kFileSolid : 0);
    f.crc = CrcRegister(files[k]);
    f.unpackedSize = files[k].size();
    a.File(f, w.Entry(files[k], k == 1, 8, 2));
    want.push_back({f.name, files[k]});
  }
  a.Add(EndBlock());
  const std::string path = dir.Join("text.vlr");
  WriteFile(path, a.Serialize());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ExtractArchive(path, dir.Join("out")).run, kResultOk);
  EXPECT_TRUE(FilesBelow(dir.Join("out")) == want);
  const auto x = Tool({"x", "-o", dir.Join("tool"), path});
  EXPECT_EQ(x.exitCode, 0) << x.out << x.err;
  EXPECT_TRUE(FilesBelow(dir.Join("tool")) == want);
}

}  // namespace
}  // namespace vlr::conf
