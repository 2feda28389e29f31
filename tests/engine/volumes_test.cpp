// Finding the archive in a file, volume names, split entries across volumes, and the
// failures of multi-volume archives.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/text.h"
#include "engine/reader_core.h"
#include "platform/platform.h"
#include "fixture.h"
#include "pack/lz/lz20_entry_encoder.h"

namespace vlr::test {
namespace {

using engine::EntryRecord;

constexpr u32 kVolumes = 0x08;
constexpr u32 kLast = 0x10;
constexpr u32 kContinues = 0x10;
constexpr u32 kContinued = 0x08;

// One part of a split stored entry: its block (flags, own packed size, CRC) and its bytes.
Bytes Part(const std::string& name, const Bytes& whole, std::size_t from, std::size_t to,
           u32 flags, u32 version = 20) {
  const Bytes data(whole.begin() + static_cast<std::ptrdiff_t>(from),
                   whole.begin() + static_cast<std::ptrdiff_t>(to));
  FileSpec f{.name = name, .flags = flags, .version = version, .crc = CrcOf(whole),
             .packed = data.size(), .unpacked = whole.size()};
  return Concat({FileBlock(f), data});
}

TEST(LocateArchive, FindsTheFirstValidMainBlockInTheWindow) {
  Bytes badMain = MainBlock();
  badMain[0] ^= 0xFF;  // identifier present, CRC wrong: passed over
  const Bytes first = Concat({MainBlock(), StoredFile("first", Pattern(3)), EndBlock()});
  const Bytes second = Concat({MainBlock(), StoredFile("second", Pattern(3)), EndBlock()});
  const Bytes main = MainBlock();
  struct Case {
    const char* what;
    Bytes file;
    ResultCode open;
    const char* entry;
  } cases[] = {
      {"after a program", Concat({Bytes(100000, 0x90), first}), kResultOk, "first"},
      {"bad CRC passed over", Concat({Bytes(50, 1), badMain, Bytes(7, 0), second}), kResultOk, "second"},
      {"lower offset wins", Concat({first, second}), kResultOk, "first"},
      {"shorter than 18 bytes", Bytes(main.begin(), main.begin() + 17), kResultNotArchive, nullptr},
      {"beyond 256 KiB", Concat({Bytes(262144 - 10, 0), first}), kResultNotArchive, nullptr},
      {"main block just inside", Concat({Bytes(262144 - 25, 0), MainBlock(), EndBlock()}), kResultOk,
       nullptr},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Harness h;
    std::vector<EntryRecord> r;
    ASSERT_EQ(h.List(WriteArchive(dir, "a.exe", c.file), &r), c.open) << c.what;
    if (c.open != kResultOk) continue;
    if (c.entry != nullptr) {
      ASSERT_EQ(r.size(), 1u) << c.what;
      EXPECT_STREQ(r[0].name, c.entry) << c.what;
    }
  }
}

TEST(NextVolumeName, NumbersTheExtensionWithAtLeastThreeDigits) {
  TempDir dir;
  engine::ReaderCore core;
  CopyText(core.st.archivePath, kPathSize, "C:\\out\\setup.exe");
  const struct {
    u32 changes;
    const char* path;
  } expected[] = {{1, "C:\\out\\setup.001"},   {9, "C:\\out\\setup.009"},
                  {10, "C:\\out\\setup.010"},  {99, "C:\\out\\setup.099"},
                  {100, "C:\\out\\setup.100"}, {1000, "C:\\out\\setup.1000"}};
  std::size_t next = 0;
  for (u32 k = 1; k <= 1000; ++k) {
    EXPECT_FALSE(core.NextVolumeName(false));  // missing, not asked: no code
    EXPECT_EQ(core.result, kResultOk);
    if (next < std::size(expected) && expected[next].changes == k) {
      EXPECT_STREQ(core.st.archivePath, expected[next].path);
      ++next;
    }
  }
  // A name without an extension gets the suffix appended.
  CopyText(core.st.archivePath, kPathSize, "C:\\out\\archive");
  core.st.volumeCounter = 0;
  core.NextVolumeName(false);
  EXPECT_STREQ(core.st.archivePath, "C:\\out\\archive.001");
}

struct SplitArchive {
  TempDir dir;
  Bytes whole = Pattern(200000, 3);
  Bytes after = Pattern(1000, 5);
  std::string first;
  u32 firstVersion = 20;  // the format version of the first part

  // Writes the entry split at the given offsets over as many volumes.
  void Write(const std::vector<std::size_t>& cuts, bool lastFlag = true) {
    std::vector<std::size_t> bounds{0};
    bounds.insert(bounds.end(), cuts.begin(), cuts.end());
    bounds.push_back(whole.size());
    const std::size_t n = bounds.size() - 1;
    for (std::size_t v = 0; v < n; ++v) {
      u32 flags = (v > 0 ? kContinued : 0) | (v + 1 < n ? kContinues : 0);
      Bytes volume = Concat({MainBlock(kVolumes | (v + 1 == n && lastFlag ? kLast : 0)),
                             Part("big.bin", whole, bounds[v], bounds[v + 1], flags,
                                  v == 0 ? firstVersion : 20)});
      if (v + 1 == n) Append(volume, StoredFile("after.txt", after));
      Append(volume, EndBlock());
      char name[32];
      if (v == 0) std::snprintf(name, sizeof name, "set.exe");
      else std::snprintf(name, sizeof name, "set.%03zu", v);
      const std::string path = WriteArchive(dir, name, volume);
      if (v == 0) first = path;
    }
  }
};

TEST(VolumeIdentities, AreLearntOnceAndProbedOnOnlyWhereTheRunHasCome) {
  TempDir dir;
  for (const char* name : {"set.exe", "set.001", "set.002", "set.004", "other"})
    WriteWholeFile(dir.Join(name), Bytes{1});
  const std::string first = Internal(dir.Join("set.exe"));
  const auto id = [&](const char* name) {
    plat::FileIdentity identity{};
    EXPECT_TRUE(plat::IdentityOf(Internal(dir.Join(name)).c_str(), &identity)) << name;
    return identity;
  };
  const plat::FileIdentity one = id("set.001");
  engine::VolumeIdentities volumes;
  EXPECT_EQ(volumes.Contains(first.c_str(), 0, id("set.exe")), 1);
  EXPECT_EQ(volumes.Contains(first.c_str(), 0, id("set.002")), 1);
  EXPECT_EQ(volumes.Contains(first.c_str(), 0, id("other")), 0);
  EXPECT_EQ(volumes.Contains(first.c_str(), 0, id("set.004")), 0) << "behind the missing .003";
  // What was learnt is not looked up again: a volume renamed since is still known.
  std::filesystem::rename(dir.Join("set.001"), dir.Join("moved"));
  EXPECT_EQ(volumes.Contains(first.c_str(), 2, one), 1);
  // The missing volume turns up; it counts once the run has come to it.
  WriteWholeFile(dir.Join("set.003"), Bytes{1});
  EXPECT_EQ(volumes.Contains(first.c_str(), 2, id("set.003")), 0);
  EXPECT_EQ(volumes.Contains(first.c_str(), 3, id("set.003")), 1);
  EXPECT_EQ(volumes.Contains(first.c_str(), 3, id("set.004")), 1);
}

TEST(SplitEntry, ExtractsAcrossVolumesWithTheLastPartsCrc) {
  // Cuts anywhere, at a read boundary of the stored copy, before the first byte (a first
  // part without data), and over three volumes.
  const std::vector<std::vector<std::size_t>> cases = {{12345}, {65536}, {0}, {1000, 150000}};
  for (const auto& cuts : cases) {
    SplitArchive a;
    a.Write(cuts);
    TempDir out;
    Harness h;
    h.answers.totals = true;
    ASSERT_EQ(h.Extract(a.first, out.path()), kResultOk) << cuts[0];
    EXPECT_EQ(ReadWholeFile(out.Join("big.bin")), a.whole) << cuts[0];
    EXPECT_EQ(ReadWholeFile(out.Join("after.txt")), a.after);
    // The split entry is begun once; its continuation is consumed while it is decoded.
    EXPECT_EQ(h.seen.begun, (std::vector<std::string>{"\\big.bin", "\\after.txt"}));
    // Counted once, at the start of the first volume; each later volume adds what is new.
    ASSERT_GE(h.seen.totals.size(), 2u);
    EXPECT_EQ(h.seen.totals[0], a.whole.size());
    EXPECT_EQ(h.seen.totals.back(), a.after.size());
    EXPECT_EQ(h.seen.totalsKinds[0], engine::kTotalsExtractVolumes);
  }
}

TEST(SplitEntry, WhoseFirstPartFailsUnderKeepGoingHasTheRestSkipped) {
  // The first part cannot be decoded (a format version this reader does not know); the
  // later parts are no entries of their own and must not replace what was kept.
  SplitArchive a;
  a.firstVersion = 12;
  a.Write({50000, 120000});
  TempDir out;
  Harness h;
  EXPECT_EQ(h.Extract(a.first, out.path(), [](engine::ExtractOptions& o) { o.keepGoing = 1; }),
            kResultOk);
  EXPECT_EQ(h.seen.begun, (std::vector<std::string>{"\\big.bin", "\\after.txt"}));
  EXPECT_EQ(h.seen.doneResults, (std::vector<ResultCode>{kResultUnsupported, kResultOk}));
  EXPECT_TRUE(ReadWholeFile(out.Join("big.bin")).empty()) << "what the failed entry left";
  EXPECT_EQ(ReadWholeFile(out.Join("after.txt")), a.after);
}

TEST(SplitEntry, IsListedOnceWithThePackedSizesOfAllParts) {
  SplitArchive a;
  a.Write({1000, 150000});
  Harness h;
  std::vector<EntryRecord> r;
  engine::ArchiveInfo info{};
  ASSERT_EQ(h.List(a.first, &r, &info), kResultOk);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_STREQ(r[0].name, "big.bin");
  EXPECT_EQ(r[0].packedSize, a.whole.size());
  EXPECT_EQ(info.multiVolume, 1u);
  EXPECT_EQ(info.fileCount, 2u);
  // List leaves the reader on the first volume: a second List sees the same.
  std::vector<EntryRecord> again;
  ASSERT_EQ(h.List(a.first, &again), kResultOk);
  EXPECT_EQ(again.size(), 2u);
}

TEST(SplitEntry, CompressedEntryEndsInItsLastPartEvenWithBytesItDoesNotNeed) {
  // A compressed stream, then bytes the decoder never needs; the entry goes on in the
  // next volume with more of them. The decoder stops when its output is complete, long
  // before the end of the first part; the entry still ends with its last part.
  Bytes text;
  for (int i = 0; i < 4000; ++i) AppendText(text, "line " + std::to_string(i % 37) + " of text\n");
  pack::Lz20EntryEncoder encoder(pack::PackSettings{});
  const u32 exponent = encoder.Prepare(text.data(), text.size(), text.size(), false);
  // Packed bytes of a compressed entry through the encoder, for a hand-made split.
  Bytes packed;
  pack::MemorySource source(text);
  pack::VectorSink sink(packed);
  ASSERT_TRUE(encoder.Encode(source, text.size(), false, sink));
  ASSERT_LT(packed.size(), 8000u);
  Bytes first = packed;
  first.resize(30000, 0);
  const u32 flags = exponent << 8;
  FileSpec one{.name = "t.txt", .flags = flags | kContinues, .method = encoder.Method(),
               .crc = 0, .packed = first.size(), .unpacked = text.size()};
  FileSpec two{.name = "t.txt", .flags = flags | kContinued, .method = encoder.Method(),
               .crc = CrcOf(text), .packed = 100, .unpacked = text.size()};
  TempDir dir, out;
  const std::string path = WriteArchive(
      dir, "c.vlr", Concat({MainBlock(kVolumes), FileBlock(one), first, EndBlock()}));
  WriteArchive(dir, "c.001", Concat({MainBlock(kVolumes | kLast), FileBlock(two), Bytes(100, 0),
                                     StoredFile("after", Pattern(9)), EndBlock()}));
  Harness h;
  ASSERT_EQ(h.Extract(path, out.path()), kResultOk);
  EXPECT_EQ(ReadWholeFile(out.Join("t.txt")), text);
  EXPECT_EQ(ReadWholeFile(out.Join("after")), Pattern(9));
  EXPECT_EQ(h.seen.begun, (std::vector<std::string>{"\\t.txt", "\\after"}));
}

TEST(MissingVolume, IsAskedForOrReported) {
  SplitArchive a;
  a.Write({5000});
  const std::string second = a.dir.Join("set.001");
  TempDir elsewhere;
  std::filesystem::rename(second, elsewhere.Join("set.001"));
  const std::string folder = Internal(elsewhere.path());

  struct Case {
    const char* what;
    std::function<i32(char*, u32)> answer;
    ResultCode result;
  } cases[] = {
      {"no callback", nullptr, kResultNoVolumePrompt},
      {"cancelled", [](char*, u32) { return 0; }, kResultUserAbort},
      {"found in the folder given",
       [&](char* path, u32) {
         CopyText(path, kPathSize, folder.c_str());
         return 1;
       },
       kResultOk},
  };
  for (const auto& c : cases) {
    TempDir out;
    Harness h;
    h.answers.nextVolume = c.answer;
    EXPECT_EQ(h.Extract(a.first, out.path()), c.result) << c.what;
    if (c.answer) {
      EXPECT_EQ(h.seen.volumeNumbers.front(), 2u) << c.what;
    }
    // A failed split entry leaves nothing behind.
    EXPECT_EQ(std::filesystem::exists(out.Join("big.bin")), c.result == kResultOk) << c.what;
  }
}

TEST(MissingVolume, PromptRepeatsWithTheSameNumberUntilFound) {
  SplitArchive a;
  a.Write({5000});
  TempDir elsewhere;
  std::filesystem::rename(a.dir.Join("set.001"), elsewhere.Join("set.001"));
  const std::string wrong = Internal(a.dir.path());
  const std::string right = Internal(elsewhere.path());
  TempDir out;
  Harness h;
  int asked = 0;
  h.answers.nextVolume = [&](char* path, u32) {
    CopyText(path, kPathSize, (++asked < 3 ? wrong : right).c_str());
    return 1;
  };
  EXPECT_EQ(h.Extract(a.first, out.path()), kResultOk);
  EXPECT_EQ(h.seen.volumeNumbers, (std::vector<u32>{2, 2, 2}));
}

TEST(MissingVolume, ListStopsQuietlyAtAMissingVolume) {
  SplitArchive a;
  a.Write({5000});
  std::filesystem::remove(a.dir.Join("set.001"));
  Harness h;
  std::vector<EntryRecord> r;
  EXPECT_EQ(h.List(a.first, &r), kResultOk);
  EXPECT_EQ(r.size(), 1u);
}

TEST(VolumeFailures, AreReportedWithTheirCodes) {
  const Bytes whole = Pattern(3000);
  const Bytes first = Concat({MainBlock(kVolumes), Part("big", whole, 0, 1000, kContinues), EndBlock()});
  struct Case {
    const char* what;
    Bytes second;
    ResultCode result;
  } cases[] = {
      {"no main block", Pattern(5000), kResultNotArchive},
      {"no continuation block", Concat({MainBlock(kVolumes | kLast), EndBlock()}), kResultBadData},
      // Whatever file block comes first is taken as the continuation; its data fails the CRC.
      {"another entry first",
       Concat({MainBlock(kVolumes | kLast), StoredFile("other", Pattern(2000)), EndBlock()}),
       kResultCrcError},
  };
  for (const auto& c : cases) {
    TempDir dir, out;
    const std::string path = WriteArchive(dir, "v.vlr", first);
    WriteArchive(dir, "v.001", c.second);
    Harness h;
    EXPECT_EQ(h.Extract(path, out.path()), c.result) << c.what;
    EXPECT_FALSE(std::filesystem::exists(out.Join("big"))) << c.what;
  }
}

TEST(VolumeFailures, ContinuationInTheFirstVolume) {
  TempDir dir, out;
  const Bytes whole = Pattern(100);
  const Bytes archive = Concat({MainBlock(), Part("c", whole, 50, 100, kContinued), EndBlock()});
  const std::string path = WriteArchive(dir, "c.vlr", archive);
  Harness h;
  EXPECT_EQ(h.Extract(path, out.path()), kResultContinuedEntry);
  std::vector<EntryRecord> r;
  EXPECT_EQ(h.List(path, &r), kResultContinuedEntry);
}

TEST(VolumeFailures, EntriesNamedLikeAVolumeNeverReplaceIt) {
  // Extracted into the archive's own folder, an entry named like the first or a later
  // volume would destroy the archive while it is being read.
  for (const char* name : {"set.001", "SET.002", "set.exe", "set.1000"}) {
    SplitArchive a;
    a.Write({5000});
    const Bytes volume = Concat({MainBlock(kVolumes), StoredFile(name, Pattern(30)),
                                 Part("big.bin", a.whole, 0, 5000, kContinues), EndBlock()});
    WriteWholeFile(a.first, volume);
    const Bytes second = ReadWholeFile(a.dir.Join("set.001"));
    Harness h;
    EXPECT_EQ(h.Extract(a.first, a.dir.path()), kResultTargetIsArchive) << name;
    EXPECT_EQ(ReadWholeFile(a.first), volume) << name;
    EXPECT_EQ(ReadWholeFile(a.dir.Join("set.001")), second) << name;
  }
  // Nor does a name in another folder that links to a later volume.
  {
    SplitArchive a;
    a.Write({5000});
    const Bytes volume = Concat({MainBlock(kVolumes), StoredFile("copy.bin", Pattern(30)),
                                 Part("big.bin", a.whole, 0, 5000, kContinues), EndBlock()});
    WriteWholeFile(a.first, volume);
    const Bytes second = ReadWholeFile(a.dir.Join("set.001"));
    TempDir out;
    std::filesystem::create_symlink(a.dir.Join("set.001"), out.Join("copy.bin"));
    Harness h;
    EXPECT_EQ(h.Extract(a.first, out.path()), kResultTargetIsArchive);
    EXPECT_EQ(ReadWholeFile(a.dir.Join("set.001")), second);
  }
  // Names that only look alike are extracted.
  for (const char* name : {"set.01", "set.abc", "sets.001", "set.001.txt"}) {
    SplitArchive a;
    a.Write({5000});
    WriteWholeFile(a.first, Concat({MainBlock(kVolumes), StoredFile(name, Pattern(30)),
                                    Part("big.bin", a.whole, 0, 5000, kContinues), EndBlock()}));
    TempDir out;
    Harness h;
    EXPECT_EQ(h.Extract(a.first, out.path()), kResultOk) << name;
  }
}

TEST(VolumeFailures, LastVolumeWithoutItsFlagMakesTheRunLookFurther) {
  SplitArchive a;
  a.Write({5000}, /*lastFlag=*/false);
  TempDir out;
  Harness h;
  EXPECT_EQ(h.Extract(a.first, out.path()), kResultNoVolumePrompt);
  // Everything of the volumes found was extracted.
  EXPECT_EQ(ReadWholeFile(out.Join("after.txt")), a.after);
}

}  // namespace
}  // namespace vlr::test
