// What extraction must never do, whatever the archive or the target folder holds: write
// through a link, write under a cut name or path, or leave a half-written file under the
// name of a complete one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "fixture.h"

namespace vlr::test {
namespace {

namespace fs = std::filesystem;

Bytes ReadOrEmpty(const std::string& path) {
  return fs::exists(path) ? ReadWholeFile(path) : Bytes{};
}

// Links that stand in the target folder before the run, or are planted during it, never
// lead a write (or an attribute change) outside the target folder.
TEST(Safety, LinksInTheTargetAreNeverFollowed) {
  struct Case {
    const char* what;
    std::vector<std::string> names;          // stored entries, in order
    std::function<void(const std::string& out, const std::string& outside)> before;
    // Planted at the second entry's begin (a link that appears between two entries).
    std::function<void(const std::string& out, const std::string& outside)> between;
    ResultCode expected;
    std::vector<std::string> regularFiles;   // below out, each with its entry's data
  };
  const Case cases[] = {
      {"link to a file",
       {"x.txt"},
       [](const std::string& out, const std::string& outside) {
         fs::create_symlink(outside + "/victim", out + "/x.txt");
       },
       {}, kResultOk, {"x.txt"}},
      {"dangling link",
       {"d.txt"},
       [](const std::string& out, const std::string& outside) {
         fs::create_symlink(outside + "/not-there", out + "/d.txt");
       },
       {}, kResultOk, {"d.txt"}},
      {"link to a folder",
       {"sub\\x"},
       [](const std::string& out, const std::string& outside) {
         fs::create_symlink(outside, out + "/sub");
       },
       {}, kResultFileAccess, {}},
      {"link to a folder, deeper",
       {"a\\sub\\x"},
       [](const std::string& out, const std::string& outside) {
         fs::create_directories(out + "/a");
         fs::create_symlink(outside, out + "/a/sub");
       },
       {}, kResultFileAccess, {}},
      {"planted between two entries",
       {"p\\one", "p\\two"},
       {},
       [](const std::string& out, const std::string& outside) {
         fs::rename(out + "/p", out + "/p-moved");
         fs::create_symlink(outside, out + "/p");
       },
       kResultFileAccess, {"p-moved/one"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, out, outside;
    const Bytes victim = {'v', 'i', 'c', 't', 'i', 'm'};
    WriteWholeFile(outside.Join("victim"), victim);
    ::chmod(outside.Join("victim").c_str(), 0444);
    Bytes archive = MainBlock();
    for (std::size_t i = 0; i < c.names.size(); ++i)
      Append(archive, StoredFile(c.names[i], Pattern(100 + i, static_cast<u8>(i))));
    Append(archive, EndBlock());
    if (c.before) c.before(out.path(), outside.path());
    Harness h;
    h.answers.overwrite = [](const FindRecord&, const FindRecord&) { return 0; };
    int begun = 0;
    h.answers.entryBegin = [&] {
      if (++begun == 2 && c.between) c.between(out.path(), outside.path());
      return 1;
    };
    EXPECT_EQ(h.Extract(WriteArchive(dir, "x.vlr", archive), out.path()), c.expected);
    // Outside: the victim as it was, read-only still, and nothing else.
    EXPECT_EQ(ReadWholeFile(outside.Join("victim")), victim);
    struct stat st {};
    ASSERT_EQ(::stat(outside.Join("victim").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(outside.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"victim"});
    for (const std::string& f : c.regularFiles) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out.Join(f)))) << f;
      const std::size_t i = f.find("two") != std::string::npos ? 1 : 0;
      EXPECT_EQ(ReadOrEmpty(out.Join(f)), Pattern(100 + i, static_cast<u8>(i))) << f;
    }
  }
}

// With "never", an existing link is left alone, and the entry is not written anywhere.
TEST(Safety, KeptLinkIsNotWrittenThrough) {
  TempDir dir, out, outside;
  fs::create_symlink(outside.Join("victim"), out.Join("x.txt"));
  Harness h;
  h.answers.overwrite = [](const FindRecord&, const FindRecord&) { return 1; };
  const Bytes archive = Concat({MainBlock(), StoredFile("x.txt", Pattern(10)), EndBlock()});
  EXPECT_EQ(h.Extract(WriteArchive(dir, "x.vlr", archive), out.path()), kResultOk);
  EXPECT_TRUE(fs::is_symlink(out.Join("x.txt")));
  EXPECT_FALSE(fs::exists(outside.Join("victim")));
}

// No target path and no stored name is ever cut: an entry whose path does not fit fails
// with 28002, reported for that entry, and nothing is written under a shorter name.
TEST(Safety, PathsThatDoNotFitFailTheEntry) {
  TempDir dir, root;
  // A target folder of about 240 characters in its internal form.
  std::string deep = root.path();
  while (Internal(deep).size() < 230) deep += "/" + std::string(20, 'd');
  fs::create_directories(deep);
  const std::size_t room = kPathSize - 1 - Internal(deep).size() - 1;  // for the name
  struct Case {
    const char* what;
    std::string name;
    ResultCode expected;
  } cases[] = {
      {"name that fits exactly", std::string(room - 4, 'A') + ".txt", kResultOk},
      {"one byte more", std::string(room - 7, 'A') + ".exe.txt", kResultFileAccess},
      {"stored name over 270 bytes", std::string(300, 'n'), kResultFileAccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(deep);
    fs::create_directories(deep);
    const std::string target = c.name.size() > 270 ? root.path() : deep;
    const Bytes archive = Concat({MainBlock(), StoredFile(c.name, Pattern(10)), EndBlock()});
    Harness h;
    h.answers.entryDone = [] { return 1; };
    EXPECT_EQ(h.Extract(WriteArchive(dir, "x.vlr", archive), target), c.expected);
    ASSERT_EQ(h.seen.doneResults.size(), 1u);
    EXPECT_EQ(h.seen.doneResults[0], c.expected);
    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator(target))
      if (e.is_regular_file()) written.push_back(e.path().filename());
    if (c.expected == kResultOk) {
      EXPECT_EQ(written, std::vector<std::string>{c.name});
    } else {
      EXPECT_TRUE(written.empty()) << written.front();
    }
  }
}

// Data that escapes its checksum: an entry counts as complete only with exactly its listed
// size written and its CRC compared; a short read, a stored entry whose packed size falls
// short of its size, or a part that still continues when the archive ends all fail.
TEST(Safety, EveryEntryIsCheckedAtItsListedSize) {
  const Bytes data = Pattern(8);
  const auto entry = [&](u32 flags, u64 packed, u64 unpacked) {
    FileSpec f{.name = "e.bin", .flags = flags, .crc = CrcOf(data), .packed = packed,
               .unpacked = unpacked};
    return FileBlock(f);
  };
  struct Case {
    const char* what;
    Bytes archive;
    ResultCode expected;
  } cases[] = {
      {"continuing, its data runs into the end of the file",
       Concat({MainBlock(), entry(0x10, 100, 8), data}), kResultCrcError},
      // No volume to go on in: invalid data.
      {"continuing, the archive ends with the end block",
       Concat({MainBlock(), entry(0x10, 8, 8), data, EndBlock()}), kResultBadData},
      {"stored, packed size short of the listed size",
       Concat({MainBlock(), entry(0, 8, 1000000), data, EndBlock()}), kResultCrcError},
      {"stored, cut short by the end of the file",
       Concat({MainBlock(), entry(0, 100, 100), data}), kResultCrcError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, out;
    const std::string path = WriteArchive(dir, "x.vlr", c.archive);
    Harness t;
    EXPECT_EQ(t.Test(path), c.expected);
    Harness x;
    EXPECT_EQ(x.Extract(path, out.path()), c.expected);
    EXPECT_TRUE(fs::is_empty(out.path()));
  }
}

// Listing and extraction walk the same volumes: a volume marked last (or an archive without
// volumes) ends the walk even for an entry that claims to continue, so extraction never
// reaches entries the listing does not show.
TEST(Safety, ExtractionStopsWhereTheListingStops) {
  constexpr u32 kVolumes = 0x08, kLast = 0x10;
  const Bytes whole = Pattern(300);
  FileSpec first{.name = "split", .flags = 0x10, .crc = CrcOf(whole), .packed = 100,
                 .unpacked = whole.size()};
  FileSpec rest{.name = "split", .flags = 0x08, .crc = CrcOf(whole), .packed = 200,
                .unpacked = whole.size()};
  const Bytes tail(whole.begin() + 100, whole.end());
  for (const u32 mainFlags : {kVolumes | kLast, 0u}) {
    SCOPED_TRACE(mainFlags);
    TempDir dir, out;
    const std::string path = WriteArchive(
        dir, "v.vlr",
        Concat({MainBlock(mainFlags), FileBlock(first), Bytes(whole.begin(), whole.begin() + 100),
                EndBlock()}));
    WriteArchive(dir, "v.001", Concat({MainBlock(kVolumes | kLast), FileBlock(rest), tail,
                                       StoredFile("hidden", Pattern(5)), EndBlock()}));
    Harness l;
    std::vector<engine::EntryRecord> listed;
    EXPECT_EQ(l.List(path, &listed), kResultOk);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_STREQ(listed[0].name, "split");
    Harness x;
    EXPECT_NE(x.Extract(path, out.path()), kResultOk);
    EXPECT_TRUE(fs::is_empty(out.path()));
  }
}

// A signal during extraction ends the run as a stop (28001) instead of the process: the
// file being written goes with its temporary name, the file it was to replace stays as it
// was, and the process goes on (here: the test itself).
TEST(Safety, SignalDuringExtractionStopsTheRunAndKeepsTheOldFile) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    TempDir dir, out;
    const Bytes old = {'o', 'l', 'd'};
    WriteWholeFile(out.Join("big.bin"), old);
    const Bytes archive = Concat({MainBlock(), StoredFile("first", Pattern(10)),
                                  StoredFile("big.bin", Pattern(3 << 20, 5)), EndBlock()});
    Harness h;
    h.answers.overwrite = [](const FindRecord&, const FindRecord&) { return 0; };
    int reports = 0;
    h.answers.progress = [&](u32) {
      if (++reports == 2) ::raise(signal);  // within big.bin, after its first step
      return 1;
    };
    EXPECT_EQ(h.Extract(WriteArchive(dir, "x.vlr", archive), out.path()), kResultUserAbort);
    EXPECT_EQ(ReadWholeFile(out.Join("big.bin")), old);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big.bin", "first"}));
  }
  // Outside a run a stop signal is what it was before.
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace vlr::test
