// Hostile archives the independent writer makes easily: names that try to leave the target
// folder, names equal to the archive, truncation at and inside every block, broken header
// CRCs, a continuation in the first volume, packed sizes beyond the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "conformance/archive_writer.h"
#include "conformance/engine_harness.h"
#include "conformance/lz_writer.h"
#include "support/temp_dir.h"

namespace vlr::conf {
namespace {

namespace fs = std::filesystem;

// Drive letters and network roots of the platform layer point into a folder of the test,
// so that a name that kept its root would show up there.
class Hostile : public testing::Test {
 protected:
  void SetUp() override {
    drive = dir.Join("drive_c");
    unc = dir.Join("unc");
    fs::create_directories(drive);
    fs::create_directories(unc);
    setenv("VLR_DRIVE_C", drive.c_str(), 1);
    setenv("VLR_UNC_ROOT", unc.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VLR_DRIVE_C");
    unsetenv("VLR_UNC_ROOT");
  }
  test::TempDir dir;
  std::string drive, unc;
};

TEST_F(Hostile, StoredNamesAreCleanedAndStayInsideTheTarget) {
  struct Case {
    std::string stored;
    std::string listed;  // cleaned name; empty: not an entry at all
    std::string onDisk;  // below the target; empty: not checked by name
  };
  const Case cases[] = {
      {"..\\..\\windows\\x.dll", "windows\\x.dll", "windows/x.dll"},
      {"a\\..\\b1", "a\\b1", "a/b1"},
      {".\\.\\f1", "f1", "f1"},
      {"\\.\\f2", ".\\f2", "f2"},
      {"C:\\dir\\c.txt", "dir\\c.txt", "dir/c.txt"},
      {"\\\\server\\share\\n.txt", "n.txt", "n.txt"},
      {"a..b\\c", "a..b\\c", "a..b/c"},
      {"x\\..\\..\\..\\..\\etc\\passwd", "x\\etc\\passwd", "x/etc/passwd"},
      {"/abs/slash.txt", "abs\\slash.txt", "abs/slash.txt"},
      {"q?u*e<s>t\"i|o\x01.txt", "q_u_e_s_t_i_o_.txt", "q_u_e_s_t_i_o_.txt"},
      {"..\\", "", ""},
      {"..hidden", "?", ""},
      {"....\\..\\up", "?", ""},
      // A name longer than 270 bytes is listed cut; it is not extracted under that cut name
      // (see safety_test.cpp).
  };
  Archive a;
  a.Add(MainBlock(0));
  for (const Case& c : cases) a.Stored(c.stored, ToBytes("payload of " + c.stored));
  a.Add(FolderBlock(0, 0x10, "dir2\\.."));
  a.Add(EndBlock());
  const std::string path = dir.Join("names.vlr");
  WriteFile(path, a.Serialize());

  const ListOutcome l = ListArchive(path);
  ASSERT_EQ(l.open, kResultOk);
  EXPECT_EQ(l.list, kResultOk);
  std::size_t k = 0;
  for (const Case& c : cases) {
    if (c.listed.empty()) continue;  // cleaned down to nothing: not an entry, not listed
    ASSERT_LT(k, l.entries.size());
    SCOPED_TRACE(c.stored);
    if (c.listed != "?") {
      EXPECT_STREQ(l.entries[k].record.name, c.listed.c_str());
    }
    EXPECT_EQ(l.entries[k].record.nameLength, std::min<std::size_t>(c.stored.size(), 270));
    ++k;
  }
  ASSERT_EQ(l.entries.size(), k + 1);
  EXPECT_STREQ(l.entries[k].record.name, "dir2\\");

  const std::string out = dir.Join("target/out");
  ASSERT_EQ(ExtractArchive(path, out).run, kResultOk);
  for (const Case& c : cases) {
    if (c.onDisk.empty()) continue;
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(test::ReadWholeFile(out + "/" + c.onDisk), ToBytes("payload of " + c.stored));
  }
  EXPECT_TRUE(fs::is_directory(out + "/dir2"));
  // Nothing beside or above the target, nothing on the mapped drive or network root.
  EXPECT_TRUE(FilesBelow(drive).empty());
  EXPECT_TRUE(FilesBelow(unc).empty());
  for (const auto& e : fs::directory_iterator(dir.Join("target")))
    EXPECT_EQ(e.path().filename(), "out");
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_TRUE(e.path().filename() == "names.vlr" || e.path().filename() == "target" ||
                e.path().filename() == "drive_c" || e.path().filename() == "unc")
        << e.path();
}

// A name whose characters a locale's charset turns into the byte of a backslash (the yen
// sign of code page 1252 in Shift-JIS) keeps that byte inside its name: it never becomes a
// separator with ".." parts that climb out of the target.
TEST_F(Hostile, NamesStayInsideTheTargetAfterTheLocaleConversion) {
  Archive a;
  a.Add(MainBlock(0));
  a.Stored("\xa5..\xa5..\xa5" "escape.txt", ToBytes("escaped"));
  a.Stored("sub\\\xa5..\xa5" "up.txt", ToBytes("up"));
  a.Add(EndBlock());
  const std::string path = dir.Join("yen.vlr");
  WriteFile(path, a.Serialize());
  const std::string out = dir.Join("t1/t2/out");
  const auto x = test::RunProgram(VLR_TOOL_BIN, {"x", "-o", out, path},
                                  {"LC_ALL=ja_JP.SHIFT_JIS", "LANG=", "VLR_ANSI_CP=1252"});
  EXPECT_EQ(x.exitCode, 0) << x.err;
  const auto inside = FilesBelow(out);
  ASSERT_EQ(inside.size(), 2u);
  EXPECT_EQ(inside[0].first.find('/') == std::string::npos ? inside[0].second : inside[1].second,
            ToBytes("escaped"));
  // Nothing above or beside the target.
  EXPECT_EQ(FilesBelow(dir.Join("t1")).size(), 2u);
  EXPECT_EQ(FilesBelow(dir.path()).size(), 3u);  // the two and the archive
}

TEST_F(Hostile, EntryNamedLikeTheArchiveStopsTheRun) {
  const std::string folder = dir.Join("self");
  const std::string path = folder + "/setup.vlr";
  Archive a;
  a.Add(MainBlock(0));
  a.Stored("first.txt", ToBytes("first"));
  a.Stored("SETUP.VLR", ToBytes("would replace the archive"));
  a.Stored("later.txt", ToBytes("later"));
  a.Add(EndBlock());
  const Bytes bytes = a.Serialize();
  WriteFile(path, bytes);
  const RunOutcome r = ExtractArchive(path, folder);
  EXPECT_EQ(r.run, kResultTargetIsArchive);
  EXPECT_EQ(test::ReadWholeFile(path), bytes);
  EXPECT_EQ(test::ReadWholeFile(folder + "/first.txt"), ToBytes("first"));
  EXPECT_FALSE(Exists(folder + "/later.txt"));
  // Testing the same archive decodes the entry normally.
  EXPECT_EQ(TestArchive(path).run, kResultOk);
  // The tool refuses the same way.
  const auto x = Tool({"x", "-o", folder, "--overwrite", "always", path});
  EXPECT_NE(x.exitCode, 0);
  EXPECT_EQ(test::ReadWholeFile(path), bytes);
}

// An archive of a few blocks and the outcome of cutting it at any offset.
struct Layout {
  Archive archive;
  Bytes bytes;
  std::vector<std::size_t> starts;
};

Layout SmallArchive() {
  Layout l;
  Archive& a = l.archive;
  a.Add(MainBlock(0));
  a.Stored("a.txt", SampleText(100, 1));
  {
    const Bytes text = SampleText(5000, 2);
    lz::Writer w(1u << 15);
    FileFields f;
    f.name = "b.txt";
    f.method = 3;
    f.crc = CrcRegister(text);
    f.unpackedSize = text.size();
    a.File(f, lz::CompressEntry(w, text, {}, false));
  }
  a.Add(FolderBlock(0, 0x10, "folder"));
  a.Stored("c.txt", {});
  a.Add(EndBlock());
  l.bytes = a.Serialize(nullptr, &l.starts);
  return l;
}

// Test result expected for the archive cut to `n` bytes.
ResultCode CutOutcome(const Layout& l, std::size_t n) {
  if (n < 25) return kResultNotArchive;
  const auto& p = l.archive.pieces;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const std::size_t start = l.starts[i], end = start + p[i].bytes.size();
    if (n >= end) continue;
    if (!p[i].header) return kResultCrcError;                   // packed data cut short
    if (n == start) {                                           // at a block boundary
      const bool dataFollows = i > 0 && p[i - 1].header && p[i - 1].bytes[2] == kTypeFile &&
                               Get32(&p[i - 1].bytes[25]) != 0;
      // A file header whose data is missing fails its entry; otherwise the blocks stop
      // before the end block, and the archive is reported as cut short.
      return dataFollows ? kResultCrcError : kResultFileAccess;
    }
    // A header cut anywhere, also one cut short of its size field, is damage: a truncated
    // archive must not read as a complete one.
    return kResultFileAccess;
  }
  return kResultOk;
}

std::vector<std::size_t> CutPoints(const Layout& l) {
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < l.archive.pieces.size(); ++i) {
    const std::size_t start = l.starts[i], size = l.archive.pieces[i].bytes.size();
    if (l.archive.pieces[i].header) {
      for (std::size_t k = 0; k < size; ++k) cuts.push_back(start + k);
    } else {
      for (std::size_t k : {std::size_t{0}, std::size_t{1}, size / 2, size - 1}) cuts.push_back(start + k);
    }
  }
  return cuts;
}

TEST_F(Hostile, TruncatedAtAndInsideEveryBlock) {
  const Layout l = SmallArchive();
  const std::string path = dir.Join("cut.vlr");
  std::size_t checked = 0;
  for (std::size_t n : CutPoints(l)) {
    const ResultCode want = CutOutcome(l, n);
    SCOPED_TRACE(testing::Message() << "cut at " << n << " of " << l.bytes.size());
    WriteFile(path, Bytes(l.bytes.begin(), l.bytes.begin() + static_cast<long>(n)));
    const RunOutcome r = TestArchive(path);
    EXPECT_EQ(r.open ? r.open : r.run, want);
    ++checked;
  }
  EXPECT_GT(checked, 60u);
  // A failed entry's partial output is removed.
  const std::size_t midB = l.starts[4] + l.archive.pieces[4].bytes.size() / 2;
  WriteFile(path, Bytes(l.bytes.begin(), l.bytes.begin() + static_cast<long>(midB)));
  const std::string out = dir.Join("out");
  EXPECT_EQ(ExtractArchive(path, out).run, kResultCrcError);
  EXPECT_TRUE(Exists(out + "/a.txt"));
  EXPECT_FALSE(Exists(out + "/b.txt"));
}

TEST_F(Hostile, BrokenHeaderCrcs) {
  const Layout l = SmallArchive();
  const std::string path = dir.Join("crc.vlr");
  for (std::size_t i = 0; i < l.archive.pieces.size(); ++i) {
    if (!l.archive.pieces[i].header) continue;
    // The CRC itself, the type, the flags, and the last byte unless that is the size field
    // (a size past the end of the file only ends the reading).
    const std::size_t size = l.archive.pieces[i].bytes.size();
    std::vector<std::size_t> where = {0, 2, 3};
    if (size > 7) where.push_back(size - 1);
    for (std::size_t at : where) {
      SCOPED_TRACE(testing::Message() << "header " << i << " byte " << at);
      Bytes b = l.bytes;
      b[l.starts[i] + at] ^= 0x10;
      WriteFile(path, b);
      const RunOutcome r = TestArchive(path);
      // The main block is then not found at all; any other header is invalid data.
      EXPECT_EQ(r.open ? r.open : r.run, i == 0 ? kResultNotArchive : kResultBadData);
    }
  }
  // A main block that fails its CRC is passed over: a second copy further on is found.
  Bytes twice = l.bytes;
  twice[3] ^= 1;
  Bytes joined(twice.begin(), twice.begin() + 25);
  Append(joined, l.bytes);
  WriteFile(path, joined);
  EXPECT_EQ(TestArchive(path).run, kResultOk);
  const auto t = Tool({"t", path});
  EXPECT_EQ(t.exitCode, 0) << t.out << t.err;
  Bytes bad = l.bytes;
  bad[l.starts[1] + 7] ^= 0x10;
  WriteFile(path, bad);
  EXPECT_EQ(Tool({"t", path}).exitCode, 4);
}

TEST_F(Hostile, MainBlockOnlyWithinTheFirst256KiB) {
  // The search window is the first 262,144 bytes and the main block must fit in it.
  Archive a;
  a.Add(MainBlock(0));
  a.Stored("found.txt", ToBytes("inside the window"));
  a.Add(EndBlock());
  const Bytes archive = a.Serialize();
  for (std::size_t start : {std::size_t{262144 - 25}, std::size_t{262144 - 24}}) {
    SCOPED_TRACE(start);
    Bytes file(start, 0);
    Append(file, archive);
    const std::string path = dir.Join("far.bin");
    WriteFile(path, file);
    const RunOutcome r = TestArchive(path);
    EXPECT_EQ(r.open, start == 262144 - 25 ? kResultOk : kResultNotArchive);
  }
  // A file of 17 bytes holds no archive.
  WriteFile(dir.Join("tiny.bin"), Bytes(archive.begin(), archive.begin() + 17));
  EXPECT_EQ(TestArchive(dir.Join("tiny.bin")).open, kResultNotArchive);
  EXPECT_EQ(Tool({"t", dir.Join("tiny.bin")}).exitCode, 3);
}

TEST_F(Hostile, ContinuationInTheFirstVolume) {
  for (bool first : {true, false}) {
    SCOPED_TRACE(first ? "as the first entry" : "after another entry");
    Archive a;
    a.Add(MainBlock(0));
    if (!first) a.Stored("ok.txt", ToBytes("fine"));
    a.Stored("part.txt", ToBytes("second half"), kFileFromPrevious);
    a.Add(EndBlock());
    const std::string path = dir.Join("cont.vlr");
    WriteFile(path, a.Serialize());
    const RunOutcome r = TestArchive(path);
    EXPECT_EQ(r.open ? r.open : r.run, kResultContinuedEntry);
    const ListOutcome l = ListArchive(path);
    EXPECT_EQ(l.open ? l.open : l.list, kResultContinuedEntry);
  }
}

TEST_F(Hostile, PackedSizesBeyondTheFile) {
  struct Case {
    const char* name;
    u64 packed;
    bool wide;
    u8 method;
  };
  const Case cases[] = {{"stored, 32-bit size past the end", 1u << 30, false, 0},
                        {"stored, 64-bit size past the end", 1ull << 40, true, 0},
                        {"compressed, size past the end", 1u << 30, false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = SampleText(3000, 5);
    FileFields f;
    f.name = "big.txt";
    f.wide = c.wide;
    f.method = c.method;
    f.crc = CrcRegister(data);
    f.unpackedSize = data.size();
    f.packedSize = c.packed;
    lz::Writer w(1u << 15);
    Archive a;
    a.Add(MainBlock(0));
    a.File(f, c.method ? lz::CompressEntry(w, data, {}, false) : data);
    a.Add(EndBlock());
    const std::string path = dir.Join("beyond.vlr");
    WriteFile(path, a.Serialize());
    // The data itself is complete, so it may decode; what follows it is never read as a
    // block, and the run ends with the archive cut short.
    const RunOutcome r = TestArchive(path);
    EXPECT_EQ(r.open, kResultOk);
    EXPECT_TRUE(r.run == kResultFileAccess || r.run == kResultCrcError) << r.run;
    const ListOutcome l = ListArchive(path);
    ASSERT_EQ(l.entries.size(), 1u);
    EXPECT_EQ(l.entries[0].record.packedSize, c.packed);
  }
  // Data shorter than the unpacked size with the packed size past the end: CRC error.
  FileFields f;
  f.name = "short.txt";
  f.crc = 0x12345678;
  f.unpackedSize = 100000;
  f.packedSize = 1u << 30;
  Archive a;
  a.Add(MainBlock(0));
  a.File(f, SampleText(1000, 6));
  const std::string path = dir.Join("short.vlr");
  WriteFile(path, a.Serialize());
  EXPECT_EQ(TestArchive(path).run, kResultCrcError);
  const std::string out = dir.Join("out");
  EXPECT_EQ(ExtractArchive(path, out).run, kResultCrcError);
  EXPECT_FALSE(Exists(out + "/short.txt"));
}

}  // namespace
}  // namespace vlr::conf
