// Selection by patterns and filters, List with its archive information, the onTotals count.
#include <gtest/gtest.h>

#include "fixture.h"

namespace vlr::test {
namespace {

using engine::EntryRecord;
using engine::SelectionFilter;

// Keeps the order and any duplicates of the listing, so comparing the result with a vector checks
// the order of the entries as well.
std::vector<std::string> Names(const std::vector<EntryRecord>& r) {
  std::vector<std::string> n;
  for (const auto& e : r) n.emplace_back(e.name);
  return n;
}

// Keeps one archive on disk for several selections. dir must stay declared before path: members
// are initialized in declaration order, and path is made by writing into dir.
struct Listing {
  TempDir dir;
  std::string path;
  explicit Listing(const Bytes& archive) : path(WriteArchive(dir, "l.vlr", archive)) {}
  // Each call opens the archive anew with its own harness, so no selection can affect the next. A
  // listing that fails is reported here, and the names found so far are still returned.
  std::vector<std::string> Select(const std::vector<std::string>& patterns,
                                  const SelectionFilter* filter = nullptr,
                                  const std::vector<std::string>& exclusions = {}) {
    Harness h;
    std::vector<EntryRecord> r;
    EXPECT_EQ(h.List(path, &r, nullptr, patterns, filter, exclusions), kResultOk);
    return Names(r);
  }
};

// The files are empty because selection looks at names alone. Expected names follow archive order,
// not pattern order: readme before ab.txt in the patterns still yields AB.TXT first. Letter case
// is ignored in matching but kept in the listed name, and the folder docs is listed with a
// trailing backslash.
TEST(Selection, Patterns) {
  Listing l(Concat({MainBlock(), StoredFile("DOCS\\A.TXT", {}), StoredFile("docs\\sub\\b.txt", {}),
                    StoredFile("a.txt", {}), StoredFile("AB.TXT", {}), StoredFile("readme", {}),
                    FolderBlock("docs"), EndBlock()}));
  // A question mark stands for exactly one character: DOCS\A?.TXT needs one between A and the dot,
  // so A.TXT does not match, while DOCS\?.TXT does match it. The pattern *.* also takes names
  // without a dot, such as readme.
  struct Case {
    std::vector<std::string> patterns;
    std::vector<std::string> selected;
  } cases[] = {
      {{"*.*"}, {"DOCS\\A.TXT", "docs\\sub\\b.txt", "a.txt", "AB.TXT", "readme", "docs\\"}},
      {{"*"}, {"DOCS\\A.TXT", "docs\\sub\\b.txt", "a.txt", "AB.TXT", "readme", "docs\\"}},
      {{"*.TXT"}, {"DOCS\\A.TXT", "docs\\sub\\b.txt", "a.txt", "AB.TXT"}},  // every folder
      {{"docs\\*.txt"}, {"DOCS\\A.TXT", "docs\\sub\\b.txt"}},              // DOCS and below
      {{"DOCS\\A?.TXT"}, {}},                                               // only in DOCS
      {{"DOCS\\?.TXT"}, {"DOCS\\A.TXT"}},
      {{"A.TXT"}, {"a.txt"}},  // an empty folder part must equal the entry's
      {{"?"}, {}},
      {{"r*"}, {"readme"}},
      {{"/"}, {}},
      {{"readme", "ab.txt"}, {"AB.TXT", "readme"}},
  };
  for (const auto& c : cases) EXPECT_EQ(l.Select(c.patterns), c.selected) << c.patterns[0];
  EXPECT_EQ(l.Select({"*.*"}, nullptr, {"*.TXT", "docs\\"}), (std::vector<std::string>{"readme"}));
}

// The three entries differ in time, size and attributes. Their packed size is 0, so the next
// header follows directly and the listed sizes need no data behind them.
TEST(Selection, Filters) {
  FileSpec early{.name = "early", .attributes = 0x21, .time = 0x30000000, .packed = 0, .unpacked = 10};
  FileSpec middle{.name = "middle", .attributes = 0x20, .time = 0x40000000, .packed = 0, .unpacked = 100};
  FileSpec late{.name = "late", .attributes = 0x03, .time = 0x50000000, .packed = 0, .unpacked = 1000};
  Listing l(Concat({MainBlock(), FileBlock(early), FileBlock(middle), FileBlock(late), EndBlock()}));
  // Both time limits and both size limits are set to the exact values of middle. Since middle is
  // missing from each one-sided result below, the comparisons must be strict.
  auto filter = [](u32 tests) {
    SelectionFilter f{};
    f.tests = tests;
    f.t1 = 0x40000000;
    f.t2 = 0x40000000;
    f.s1 = 100;
    f.s2 = 100;
    return f;
  };
  // Test bits combine with "and": 0x06 asks for a time both below and above 0x40000000, which no
  // entry can meet. With no bits set the limits are ignored.
  struct Case {
    const char* what;
    SelectionFilter f;
    std::vector<std::string> selected;
  } cases[] = {
      {"time before T1", filter(0x02), {"early"}},
      {"time after T2", filter(0x04), {"late"}},
      {"before and after at once", filter(0x06), {}},
      {"size below S1", filter(0x10), {"early"}},
      {"size above S2", filter(0x20), {"late"}},
      {"no test bits", filter(0), {"early", "middle", "late"}},
  };
  for (const auto& c : cases) EXPECT_EQ(l.Select({"*.*"}, &c.f), c.selected) << c.what;
  // The limits are now the values of early and late themselves. Both fall out because an entry
  // equal to a limit is not between, and only middle, at 0x40000000 and 100, lies inside.
  SelectionFilter between = filter(0x08 | 0x40);
  between.t1 = 0x30000000;
  between.t2 = 0x50000000;
  between.s1 = 10;
  between.s2 = 1000;
  EXPECT_EQ(l.Select({"*.*"}, &between), (std::vector<std::string>{"middle"}));
  // Attributes 0x21 and 0x03 share bit 0x01, so early and late pass; adding the hidden switch also
  // requires 0x02, which only late has.
  SelectionFilter readOnly = filter(0x01);
  readOnly.attributeSwitches[1] = 1;  // read-only required
  EXPECT_EQ(l.Select({"*.*"}, &readOnly), (std::vector<std::string>{"early", "late"}));
  readOnly.attributeSwitches[3] = 1;  // and hidden
  EXPECT_EQ(l.Select({"*.*"}, &readOnly), (std::vector<std::string>{"late"}));
}

TEST(List, PatternThatSelectsNothingStillReadsEveryBlock) {
  // A damaged block at the end is met although nothing is selected.
  Bytes damaged = StoredFile("z", Pattern(3));
  // Changes the low byte of the stored header CRC and nothing else, so the block no longer matches
  // its checksum.
  damaged[0] ^= 0x55;
  Listing l(Concat({MainBlock(), StoredFile("a", Pattern(3)), damaged}));
  Harness h;
  std::vector<EntryRecord> r;
  // Calls the harness directly, because Listing::Select expects kResultOk. The pattern "/" matches
  // no entry, so the error can only come from reading on to the damaged block.
  EXPECT_EQ(h.List(l.path, &r, nullptr, {"/"}), kResultBadData);
  EXPECT_TRUE(r.empty());
}

TEST(List, ArchiveInformation) {
  // Totals are summed over both files: packed 30 + 50 = 80, unpacked 120 + 80 = 200, and the ratio
  // is 80 * 100 / 200 = 40. Each Pattern must be as long as the packed size before it, or the
  // reader would look for the next header in the wrong place. The second comment block stands
  // between the header of new and its data.
  const Bytes mixed = Concat(
      {MainBlock(0x04 | 0x20), CommentBlock({'c'}),
       FileBlock({.name = "old", .version = 11, .packed = 30, .unpacked = 120, .infoByte = 7}),
       Pattern(30),
       FileBlock({.name = "new", .flags = 0x1000 | 0x20, .packed = 50, .unpacked = 80, .infoByte = 9}),
       CommentBlock({'e'}), Pattern(50), FolderBlock("dir"), EndBlock()});
  const Bytes bigDictionary = Concat(
      {MainBlock(), FileBlock({.name = "d", .flags = 0x0800, .version = 11}), EndBlock()});
  // The file has the same 0x0800 flag that gives 8192 KiB in bigDictionary, yet 32 is expected:
  // the dictionary size goes by the first entry, here a folder.
  const Bytes folderFirst = Concat(
      {MainBlock(), FolderBlock("f"), FileBlock({.name = "x", .flags = 0x0800}), EndBlock()});
  // Fields of expect that a case does not name are zero and are compared as zero. The two
  // bigDictionary cases differ only in the pattern: with nothing selected the dictionary size is
  // still found, but version and infoByte no longer come from the file.
  struct Case {
    const char* what;
    Bytes archive;
    std::vector<std::string> patterns;
    engine::ArchiveInfo expect;
  } cases[] = {
      {"empty archive", Concat({MainBlock(), EndBlock()}), {"*.*"},
       {.majorVersion = 1, .minorVersion = 1, .dictionaryKiB = 32, .infoByte = 3}},
      {"versions 11 and 20, comments, encryption, solid", mixed, {"*.*"},
       {.newFormat = 1, .majorVersion = 2, .minorVersion = 0, .dictionaryKiB = 32, .comments = 3,
        .encryption = 4, .solid = 1, .infoByte = 9, .fileCount = 2, .packedTotal = 80,
        .unpackedTotal = 200, .ratio = 40}},
      {"8192 KiB dictionary, a version 11 file", bigDictionary, {"*.*"},
       {.newFormat = 1, .majorVersion = 1, .minorVersion = 1, .dictionaryKiB = 8192,
        .infoByte = 20, .fileCount = 1}},
      {"8192 KiB dictionary, no file listed", bigDictionary, {"/"},
       {.newFormat = 1, .majorVersion = 2, .minorVersion = 0, .dictionaryKiB = 8192, .infoByte = 3}},
      {"the first entry is a folder", folderFirst, {"*.*"},
       {.newFormat = 1, .majorVersion = 2, .minorVersion = 0, .dictionaryKiB = 32, .infoByte = 20,
        .fileCount = 1}},
  };
  for (const auto& c : cases) {
    Listing l(c.archive);
    Harness h;
    std::vector<EntryRecord> r;
    engine::ArchiveInfo info{};
    // ASSERT ends the whole test at a failed listing, since the fields compared below would then
    // mean nothing.
    ASSERT_EQ(h.List(l.path, &r, &info, c.patterns), kResultOk) << c.what;
    const auto& e = c.expect;
    EXPECT_EQ(info.newFormat, e.newFormat) << c.what;
    EXPECT_EQ(info.majorVersion, e.majorVersion) << c.what;
    EXPECT_EQ(info.minorVersion, e.minorVersion) << c.what;
    EXPECT_EQ(info.dictionaryKiB, e.dictionaryKiB) << c.what;
    EXPECT_EQ(info.comments, e.comments) << c.what;
    EXPECT_EQ(info.encryption, e.encryption) << c.what;
    EXPECT_EQ(info.solid, e.solid) << c.what;
    EXPECT_EQ(info.infoByte, e.infoByte) << c.what;
    EXPECT_EQ(info.fileCount, e.fileCount) << c.what;
    EXPECT_EQ(info.packedTotal, e.packedTotal) << c.what;
    EXPECT_EQ(info.unpackedTotal, e.unpackedTotal) << c.what;
    EXPECT_EQ(info.ratio, e.ratio) << c.what;
    // These three are zero in every case, so they are checked against constants and not listed in
    // the table.
    EXPECT_EQ(info.multiVolume, 0u) << c.what;
    EXPECT_EQ(info.encryptedHeaders, 0u) << c.what;
    EXPECT_EQ(info.verified, 0u) << c.what;
  }
}

// Only the text files match, so the sum is 100 + 7 = 107, without the 1000 bytes of b.bin.
// Comparing whole vectors also proves that the callback ran exactly once.
TEST(Totals, CountsTheSelectedEntriesOfTheVolume) {
  TempDir dir, out;
  const Bytes archive = Concat({MainBlock(), StoredFile("a.txt", Pattern(100)),
                                StoredFile("b.bin", Pattern(1000)), StoredFile("c.txt", Pattern(7)),
                                FolderBlock("d"), EndBlock()});
  Harness h;
  // Has to be set before Extract, which installs the totals callback only on request.
  h.answers.totals = true;
  ASSERT_EQ(h.Extract(WriteArchive(dir, "t.vlr", archive), out.path(), {}, {"*.txt"}), kResultOk);
  EXPECT_EQ(h.seen.totals, (std::vector<u64>{107}));
  EXPECT_EQ(h.seen.totalsKinds, (std::vector<u32>{engine::kTotalsExtract}));
}

}  // namespace
}  // namespace vlr::test
