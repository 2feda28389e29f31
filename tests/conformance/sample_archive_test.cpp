// Archives of method 5 entries from the independent sample writer, extracted by the reader
// in-process and by the tool: 8 and 16-bit samples in 1, 2, 3, 5 and 32 channels, both
// stereo settings, every block length kind, verbatim bytes, empty sample runs, excerpts of
// the corpus waves when present; and waves that `vlr a` writes with method 5.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "conformance/archive_writer.h"
#include "conformance/engine_harness.h"
#include "conformance/sample_writer.h"
#include "support/corpus.h"
#include "support/temp_dir.h"

namespace vlr::conf {
namespace {

using Files = std::vector<std::pair<std::string, Bytes>>;

// Interleaved samples: tones of a different pitch per channel, a little noise, a loud
// burst and a stretch of silence, so that every predictor meets data it fits and data it
// does not.
Bytes Signal(u32 bits, u32 channels, u32 frames, u32 seed) {
  Noise noise(seed);
  Bytes b;
  for (u32 i = 0; i < frames; ++i)
    for (u32 c = 0; c < channels; ++c) {
      double v = 0.6 * std::sin(i * 0.013 * (c + 1) + seed) + 0.2 * std::sin(i * 0.29);
      v += (static_cast<int>(noise.Next() % 64) - 32) / 4096.0;
      if (i % 3000 > 2900) v = (noise.Next() & 1) ? 1.0 : -1.0;  // a full-scale burst
      if (i % 5000 > 4500) v = 0;                                // silence
      if (bits == 16) {
        const int s = std::clamp(static_cast<int>(v * 32767), -32768, 32767);
        b.push_back(static_cast<u8>(s));
        b.push_back(static_cast<u8>(s >> 8));
      } else {
        b.push_back(static_cast<u8>(std::clamp(static_cast<int>(128 + v * 127), 0, 255)));
      }
    }
  return b;
}

class SampleArchive : public testing::Test {
 protected:
  void Add(Archive& a, const std::string& name, const Bytes& data, const samples::SampleEntry& e) {
    FileFields f;
    f.name = name;
    f.method = 5;
    f.crc = samples::SampleEntryCrc(data, e);
    f.unpackedSize = data.size();
    a.File(f, samples::WriteSamples(data, e));
    want.push_back({name, data});
  }
  Files Want() const {
    Files f = want;
    std::sort(f.begin(), f.end());
    return f;
  }
  void ExpectExtracts(const Archive& a) {
    const std::string path = dir.Join("samples.vlr");
    WriteFile(path, a.Serialize());
    EXPECT_EQ(ExtractArchive(path, dir.Join("out")).run, kResultOk);
    EXPECT_TRUE(FilesBelow(dir.Join("out")) == Want());
    const auto x = Tool({"x", "-o", dir.Join("tool"), path});
    EXPECT_EQ(x.exitCode, 0) << x.out << x.err;
    EXPECT_TRUE(FilesBelow(dir.Join("tool")) == Want());
  }
  test::TempDir dir;
  Files want;
};

TEST_F(SampleArchive, EntriesOfTheIndependentWriterExtractByteForByte) {
  struct Case {
    const char* name;
    u32 bits, channels, frames, leading, trailing;
    bool plainStereo;
  } cases[] = {
      {"mono16.wav", 16, 1, 30000, 44, 0, false},
      {"stereo16.wav", 16, 2, 25000, 44, 5, false},
      {"plain-stereo16.wav", 16, 2, 9000, 0, 0, true},
      {"three16.raw", 16, 3, 7000, 0, 0, false},
      {"five16.raw", 16, 5, 5000, 10, 0, false},
      {"many16.raw", 16, 32, 700, 0, 2, false},
      {"one16.raw", 16, 1, 1, 0, 0, false},
      {"mono8.wav", 8, 1, 20000, 44, 0, false},
      {"stereo8.wav", 8, 2, 12000, 44, 1, false},
      {"three8.raw", 8, 3, 3000, 0, 0, false},
      {"many8.raw", 8, 32, 100, 3, 3, false},
      {"verbatim.bin", 16, 2, 0, 7, 9, false},
      {"empty.bin", 8, 1, 0, 0, 0, false},
  };
  Archive a;
  a.Add(MainBlock(0));
  u32 seed = 0;
  for (const Case& c : cases) {
    Bytes data(c.leading, 'L');
    Append(data, Signal(c.bits, c.channels, c.frames, seed));
    Append(data, Bytes(c.trailing, 'T'));
    // Each case twice, with the rotation of blocks and predictors shifted.
    for (u32 shift : {0u, 3u}) {
      samples::SampleEntry e;
      e.leading = c.leading;
      e.trailing = c.trailing;
      e.bits = c.bits;
      e.channels = c.channels;
      e.plainStereo = c.plainStereo;
      e.seed = seed++ + shift;
      Add(a, std::to_string(shift) + "-" + c.name, data, e);
    }
  }
  a.Add(EndBlock());
  ExpectExtracts(a);
}

TEST_F(SampleArchive, CorpusWavesThroughTheIndependentWriter) {
  Archive a;
  a.Add(MainBlock(0));
  const std::pair<const char*, std::pair<u32, u32>> waves[] = {
      {"speech16.wav", {16, 1}}, {"music16s.wav", {16, 2}}, {"speech8.wav", {8, 1}}, {"music8s.wav", {8, 2}}};
  for (const auto& [name, format] : waves) {
    Bytes data = test::ReadCorpus(name, 300000);
    if (data.size() < 1000) GTEST_SKIP() << "corpus not found";
    // The RIFF header (44 bytes in these files) verbatim, whole frames of samples, the
    // rest verbatim.
    samples::SampleEntry e;
    e.bits = format.first;
    e.channels = format.second;
    e.leading = 44;
    const u32 frame = e.channels * e.bits / 8;
    e.trailing = static_cast<u32>((data.size() - 44) % frame);
    Add(a, name, data, e);
  }
  a.Add(EndBlock());
  ExpectExtracts(a);
}

TEST_F(SampleArchive, ToolWritesPcmWavesWithMethodFive) {
  // A 16-bit stereo wave with a LIST chunk after the samples, and an 8-bit mono one.
  auto wave = [](u32 bits, u32 channels, const Bytes& samples, const Bytes& after) {
    Bytes w;
    auto put = [&w](u32 v, int n) {
      for (int i = 0; i < n; ++i) w.push_back(static_cast<u8>(v >> (8 * i)));
    };
    const u32 align = channels * bits / 8;
    Append(w, Bytes{'R', 'I', 'F', 'F'});
    put(static_cast<u32>(36 + samples.size() + after.size()), 4);
    Append(w, Bytes{'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(1, 2);
    put(channels, 2);
    put(22050, 4);
    put(22050 * align, 4);
    put(align, 2);
    put(bits, 2);
    Append(w, Bytes{'d', 'a', 't', 'a'});
    put(static_cast<u32>(samples.size()), 4);
    Append(w, samples);
    Append(w, after);
    return w;
  };
  const Bytes list = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
  const Bytes stereo = wave(16, 2, Signal(16, 2, 40000, 7), list);
  const Bytes mono8 = wave(8, 1, Signal(8, 1, 30000, 8), {});
  std::filesystem::create_directories(dir.Join("in"));
  WriteFile(dir.Join("in/stereo.wav"), stereo);
  WriteFile(dir.Join("in/mono8.wav"), mono8);
  // Method 5 for both with --samples=on; with --filters=auto where it is the smaller.
  auto methodOf = [](const std::string& listing, const std::string& name) {
    const std::size_t end = listing.find(" " + name);
    const std::size_t start = listing.rfind('\n', end);
    return listing.substr(start + 1, end - start - 1);
  };
  const std::string archive = dir.Join("tool.vlr");
  const auto a = Tool({"a", "-q", "--samples=on", "-C", dir.Join("in"), archive, "."});
  ASSERT_EQ(a.exitCode, 0) << a.out << a.err;
  const auto l = Tool({"l", archive});
  EXPECT_NE(methodOf(l.out, "mono8.wav").find(" samples "), std::string::npos) << l.out;
  EXPECT_NE(methodOf(l.out, "stereo.wav").find(" samples "), std::string::npos) << l.out;
  const auto autoArchive = Tool({"a", "-q", "--filters=auto", "-C", dir.Join("in"), dir.Join("auto.vlr"), "."});
  ASSERT_EQ(autoArchive.exitCode, 0) << autoArchive.out << autoArchive.err;
  const auto la = Tool({"l", dir.Join("auto.vlr")});
  EXPECT_NE(methodOf(la.out, "stereo.wav").find(" samples "), std::string::npos) << la.out;
  EXPECT_EQ(ExtractArchive(archive, dir.Join("out")).run, kResultOk);
  const Files expected = {{"mono8.wav", mono8}, {"stereo.wav", stereo}};
  EXPECT_TRUE(FilesBelow(dir.Join("out")) == expected);
  // About 9 bits of noise in every 16-bit sample, 3 in every 8-bit one.
  EXPECT_LT(std::filesystem::file_size(archive), (stereo.size() + mono8.size()) * 3 / 4);
}

}  // namespace
}  // namespace vlr::conf
