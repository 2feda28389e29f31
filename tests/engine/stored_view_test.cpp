// Stored entries are written from mapped views of the archive where they can be, through
// the read buffer otherwise. Both ways must give the same files, entry results and
// progress reports: for several entries, a cut archive, an entry split over volumes, an
// encrypted entry (which always takes the read buffer), a read error, and an archive
// shortened while it is being extracted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "common/crypto_format.h"
#include "engine/reader_core.h"
#include "fixture.h"
#include "pack/encrypt.h"

namespace vlr::test {
namespace {

constexpr std::size_t kStep = 1u << 20;  // the stored copy's step
constexpr u32 kVolumes = 0x08, kLast = 0x10, kContinues = 0x10, kContinued = 0x08;

// Bytes that never repeat at a step's distance (Pattern does), so that a step taken from
// the wrong place shows.
Bytes Noise(std::size_t n, u32 seed) {
  Bytes b(n);
  u32 x = seed * 0x9E3779B9u + 1;
  for (auto& byte : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<u8>(x >> 24);
  }
  return b;
}

// What one extraction left behind.
struct Outcome {
  ResultCode result;
  std::vector<std::string> done;
  std::vector<ResultCode> doneResults;
  std::vector<std::pair<u32, u32>> progress;
  std::map<std::string, Bytes> files;
  u64 viewed;  // packed bytes served by views
};

using Prepare = std::function<void(Harness&)>;

// Extracts with or without views; failed entries keep what they wrote, so that partial
// output is compared too.
Outcome ExtractWith(bool views, const std::string& archive, const Prepare& prepare) {
  TempDir out;
  Harness h;
  h.reader.Core().packedViews = views;
  if (prepare) prepare(h);
  Outcome o;
  o.result = h.Extract(archive, out.path(), [](engine::ExtractOptions& x) { x.keepGoing = 1; });
  o.done = h.seen.done;
  o.doneResults = h.seen.doneResults;
  o.progress = h.seen.progress;
  for (const auto& e : std::filesystem::recursive_directory_iterator(out.path()))
    if (e.is_regular_file())
      o.files[e.path().lexically_relative(out.path()).string()] = ReadWholeFile(e.path().string());
  o.viewed = h.reader.Core().viewedBytes;
  return o;
}

// Runs both ways and expects the same outcome; returns the one with views. `writeAgain`
// restores the archive before the second run when the first one changed it.
Outcome ExpectSameBothWays(const std::string& what, const std::string& archive,
                           const Prepare& prepare = {},
                           const std::function<void()>& writeAgain = {}) {
  const Outcome read = ExtractWith(false, archive, prepare);
  if (writeAgain) writeAgain();
  const Outcome view = ExtractWith(true, archive, prepare);
  EXPECT_EQ(read.viewed, 0u) << what;
  EXPECT_EQ(view.result, read.result) << what;
  EXPECT_EQ(view.done, read.done) << what;
  EXPECT_EQ(view.doneResults, read.doneResults) << what;
  EXPECT_EQ(view.progress, read.progress) << what;
  EXPECT_EQ(view.files.size(), read.files.size()) << what;
  for (const auto& [name, bytes] : read.files) {
    const auto it = view.files.find(name);
    EXPECT_TRUE(it != view.files.end() && it->second == bytes) << what << ": " << name;
  }
  return view;
}

std::vector<Bytes> SeveralSizes() {
  std::vector<Bytes> data;
  u8 seed = 1;
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, kStep - 1, kStep, kStep + 1, 2 * kStep + kStep / 2})
    data.push_back(Noise(n, seed++));
  return data;
}

Bytes ArchiveOf(const std::vector<Bytes>& data) {
  Bytes a = MainBlock();
  Append(a, FolderBlock("dir"));
  for (std::size_t i = 0; i < data.size(); ++i)
    Append(a, StoredFile("dir\\f" + std::to_string(i), data[i]));
  Append(a, EndBlock());
  return a;
}

TEST(StoredViews, SeveralEntriesAreExtractedAlikeFromViews) {
  TempDir dir;
  const std::vector<Bytes> data = SeveralSizes();
  const std::string archive = WriteArchive(dir, "a.vlr", ArchiveOf(data));
  Outcome o = ExpectSameBothWays("several", archive);
  EXPECT_EQ(o.result, kResultOk);
  for (std::size_t i = 0; i < data.size(); ++i)
    EXPECT_TRUE(o.files["dir/f" + std::to_string(i)] == data[i]) << i;
  u64 total = 0;
  for (const auto& d : data) total += d.size();
  EXPECT_EQ(o.viewed, total);
}

TEST(StoredViews, CutArchiveEndsEveryWayAtTheSameByte) {
  const std::vector<Bytes> data = SeveralSizes();
  const Bytes whole = ArchiveOf(data);
  const std::size_t lastData = whole.size() - EndBlock().size() - data.back().size();
  // Inside the second step of the last entry, at its step boundary, one byte into it,
  // and in the middle of its block header.
  for (std::size_t cut : {lastData + kStep + 12345, lastData + kStep, lastData + 1, lastData - 10}) {
    TempDir dir;
    const std::string archive =
        WriteArchive(dir, "a.vlr", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    Outcome o = ExpectSameBothWays("cut at " + std::to_string(cut), archive);
    EXPECT_GT(o.viewed, 0u);
    ASSERT_FALSE(o.doneResults.empty());
  }
}

TEST(StoredViews, SplitEntryIsViewedInEachVolumeAndReadAcrossTheChange) {
  const Bytes whole = Noise(3 * kStep + 100, 9);
  const Bytes after = Noise(5000, 4);
  // Cuts within a step, at a step boundary (the read then reaches the part's end and
  // crosses over), before the first byte, and over three volumes.
  const std::vector<std::vector<std::size_t>> cases = {
      {kStep + kStep / 3}, {kStep}, {0}, {kStep / 2, 2 * kStep + 7}};
  for (const auto& cuts : cases) {
    TempDir dir;
    std::vector<std::size_t> bounds{0};
    bounds.insert(bounds.end(), cuts.begin(), cuts.end());
    bounds.push_back(whole.size());
    std::string first;
    for (std::size_t v = 0; v + 1 < bounds.size(); ++v) {
      const bool last = v + 2 == bounds.size();
      const Bytes part(whole.begin() + static_cast<std::ptrdiff_t>(bounds[v]),
                       whole.begin() + static_cast<std::ptrdiff_t>(bounds[v + 1]));
      FileSpec f{.name = "big.bin", .flags = (v > 0 ? kContinued : 0) | (last ? 0 : kContinues),
                 .crc = CrcOf(whole), .packed = part.size(), .unpacked = whole.size()};
      Bytes volume = Concat({MainBlock(kVolumes | (last ? kLast : 0)), FileBlock(f), part});
      if (last) Append(volume, StoredFile("after.txt", after));
      Append(volume, EndBlock());
      char name[16];
      std::snprintf(name, sizeof name, v == 0 ? "set.exe" : "set.%03zu", v);
      const std::string path = WriteArchive(dir, name, volume);
      if (v == 0) first = path;
    }
    Outcome o = ExpectSameBothWays("split at " + std::to_string(cuts[0]), first);
    EXPECT_EQ(o.result, kResultOk);
    EXPECT_TRUE(o.files["big.bin"] == whole);
    EXPECT_TRUE(o.files["after.txt"] == after);
    EXPECT_GT(o.viewed, 0u);
    EXPECT_LT(o.viewed, whole.size() + after.size());  // the change of volume is read
  }
}

TEST(StoredViews, EncryptedEntryAlwaysTakesTheReadBuffer) {
  const Bytes plain = Noise(kStep + 1000, 6);
  Bytes packed = plain;
  packed.resize((plain.size() + 15) & ~std::size_t{15}, 0);
  pack::EntryEncryptor cipher;
  ASSERT_TRUE(cipher.Setup(format::kEncryptionAes128, "secret"));
  cipher.Encrypt(packed.data(), packed.size());
  FileSpec f{.name = "locked.bin", .flags = format::kFileFlagAes128, .crc = CrcOf(plain),
             .packed = packed.size(), .unpacked = plain.size()};
  const Bytes plainAfter = Noise(3000, 8);
  TempDir dir;
  const std::string archive = WriteArchive(
      dir, "a.vlr",
      Concat({MainBlock(), FileBlock(f), packed, StoredFile("open.bin", plainAfter), EndBlock()}));
  Outcome o = ExpectSameBothWays("encrypted", archive, [](Harness& h) {
    // Asked again only after a wrong CRC; a third time means the entry never decrypts.
    h.answers.filePassword = [asked = 0](const char*, char* out) mutable {
      std::strcpy(out, "secret");
      return ++asked <= 2 ? 1 : 0;
    };
  });
  EXPECT_EQ(o.result, kResultOk);
  EXPECT_TRUE(o.files["locked.bin"] == plain);
  EXPECT_EQ(o.viewed, plainAfter.size());  // only the entry after it
}

// The archive handle stops reading after the first step: its descriptor is replaced by
// one of an empty file open for writing only.
TEST(StoredViews, ReadErrorEndsTheEntryAlike) {
  const std::vector<Bytes> data = {Noise(3 * kStep, 2), Noise(100, 3)};
  TempDir dir;
  const std::string archive = WriteArchive(dir, "a.vlr", ArchiveOf(data));
  const std::string broken = dir.Join("broken");
  Outcome o = ExpectSameBothWays("read error", archive, [&](Harness& h) {
    engine::ReaderCore* core = &h.reader.Core();
    h.answers.progress = [core, broken, reports = 0](u32) mutable {
      if (++reports == 1) {
        const int fd = ::open(broken.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_GE(::dup2(fd, static_cast<int>(core->st.archiveFile)), 0);
        ::close(fd);
      }
      return 1;
    };
  });
  ASSERT_GE(o.doneResults.size(), 2u) << ::testing::PrintToString(o.done);
  EXPECT_EQ(o.doneResults[1], kResultCrcError) << o.done[1];
  EXPECT_EQ(o.files["dir/f0"].size(), kStep);  // the first step, written before the error
  EXPECT_EQ(o.viewed, kStep);
}

TEST(StoredViews, ArchiveShortenedDuringTheExtractionEndsAlike) {
  const std::vector<Bytes> data = {Noise(3 * kStep, 2), Noise(100, 3)};
  const Bytes whole = ArchiveOf(data);
  TempDir dir;
  const std::string archive = WriteArchive(dir, "a.vlr", whole);
  const std::size_t dataStart = MainBlock().size() + FolderBlock("dir").size() +
                                FileBlock({.name = "dir\\f0"}).size();
  Outcome o = ExpectSameBothWays(
      "shortened", archive,
      [&](Harness& h) {
        h.answers.progress = [&, reports = 0](u32) mutable {
          // Another program cuts the archive inside the entry's third step.
          if (++reports == 1) {
            EXPECT_EQ(::truncate(archive.c_str(), dataStart + 2 * kStep + 99), 0);
          }
          return 1;
        };
      },
      [&] { WriteWholeFile(archive, whole); });
  ASSERT_GE(o.doneResults.size(), 2u) << ::testing::PrintToString(o.done);
  EXPECT_EQ(o.doneResults[1], kResultCrcError) << o.done[1];
  EXPECT_EQ(o.files["dir/f0"].size(), 2 * kStep + 99);
}

}  // namespace
}  // namespace vlr::test
