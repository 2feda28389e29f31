// The extraction loop: folders, files, times and attributes, target paths, the overwrite
// question, test mode, solid archives, failures and what they leave behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/file.h"
#include "common/text.h"
#include "fixture.h"

namespace vlr::test {
namespace {

namespace fs = std::filesystem;
using engine::ExtractOptions;

// Looks up one extracted path through the engine's own FindEntry, so attributes and times come
// back in the form the engine uses. A failed lookup is a non-fatal failure: the record is still
// returned, and the caller's comparison then runs on it and fails or passes separately.
FindRecord Find(const std::string& posix) {
  FindRecord r{};
  EXPECT_TRUE(FindEntry(Internal(posix).c_str(), &r)) << posix;
  return r;
}

// Turns a packed DOS stamp into the UTC time expected on disk. The date is the high word and the
// time the low word: 0x3C8A5A10 splits into 0x3C8A and 0x5A10, the latter being 11:16:32. DOS
// stamps hold local time, hence the second conversion; without it the comparison would only hold
// in a zone at UTC.
FileTime DosAsUtc(u32 dos) {
  FileTime local = 0;
  EXPECT_TRUE(plat::DosToFileTime(static_cast<u16>(dos >> 16), static_cast<u16>(dos), &local));
  return plat::LocalToUtc(local);
}

// Every path below root, relative to it.
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> all;
  // The iterator yields folders as well as files, so expected lists must name both. It does not
  // descend into linked folders.
  for (const auto& e : fs::recursive_directory_iterator(root))
    all.push_back(fs::relative(e.path(), root).string());
  // Directory order is unspecified, so the list is sorted to compare equal to a literal one.
  // Expected lists must therefore be in byte order too.
  std::sort(all.begin(), all.end());
  return all;
}

// The read-only bit is the one that tells the two files apart: docs\a.txt is stored with 0x21 and
// must come out read-only, b.txt with 0x20 and must not.
TEST(Extract, FoldersFilesTimesAndAttributes) {
  TempDir dir, out;
  const Bytes a = Pattern(5000), b = Pattern(17, 4);
  // Built by hand rather than with StoredFile because the test needs a known time to compare with
  // after extraction.
  FileSpec bf{.name = "b.txt", .crc = CrcOf(b), .attributes = 0x20, .time = 0x3C8A5A10,
              .packed = b.size(), .unpacked = b.size()};
  // FileBlock gives the header alone, so the packed bytes must follow it as the next piece, while
  // StoredFile brings its own. No block describes "empty" itself; the engine has to create it on
  // the way to "empty\inner".
  const Bytes archive = Concat({MainBlock(), FolderBlock("docs"), StoredFile("docs\\a.txt", a, 0, 0x21),
                                FileBlock(bf), b, FolderBlock("empty\\inner", 0x11), EndBlock()});
  Harness h;
  ASSERT_EQ(h.Extract(WriteArchive(dir, "x.vlr", archive), out.path()), kResultOk);
  EXPECT_EQ(ReadWholeFile(out.Join("docs/a.txt")), a);
  EXPECT_EQ(ReadWholeFile(out.Join("b.txt")), b);
  EXPECT_TRUE(fs::is_directory(out.Join("empty/inner")));
  EXPECT_EQ(Find(out.Join("docs/a.txt")).attributes & kAttrReadOnly, kAttrReadOnly);
  EXPECT_EQ(Find(out.Join("b.txt")).attributes & kAttrReadOnly, 0u);
  EXPECT_EQ(Find(out.Join("b.txt")).writeTime, DosAsUtc(0x3C8A5A10));
  // Begin callbacks get the path with a leading backslash, and folders also a trailing one. The
  // implied parent "empty" gets no callback of its own, which is why there are four entries and
  // not five.
  EXPECT_EQ(h.seen.begun, (std::vector<std::string>{"\\docs\\", "\\docs\\a.txt", "\\b.txt",
                                                    "\\empty\\inner\\"}));
  EXPECT_EQ(h.seen.done.size(), 4u);
}

// Modes 0, 1 and 2 all carry the stored read-only bit over to the file; mode 7 leaves it off. A
// fresh folder for each mode keeps a read-only result from meeting the next run.
TEST(Extract, AttributeModes) {
  struct Case {
    u32 mode;
    bool readOnly;
  } cases[] = {{0, true}, {1, true}, {2, true}, {7, false}};
  for (const auto& c : cases) {
    TempDir dir, out;
    const Bytes archive = Concat({MainBlock(), StoredFile("f", Pattern(3), 0, 0x21), EndBlock()});
    Harness h;
    ASSERT_EQ(h.Extract(WriteArchive(dir, "x.vlr", archive), out.path(),
                        [&](ExtractOptions& o) { o.attributeMode = c.mode; }),
              kResultOk);
    EXPECT_EQ((Find(out.Join("f")).attributes & kAttrReadOnly) != 0, c.readOnly) << c.mode;
  }
}

TEST(Extract, TimesFromTheTimesSubBlockWhenAsked) {
  const Bytes data = Pattern(10);
  // Counted in 100-nanosecond steps, so the other two times passed to TimesBlock lie 100 and 50
  // seconds earlier. Three distinct values show that the third one ends up as the write time.
  const FileTime write = 133000000000000000ull;  // 2022, UTC
  FileSpec f{.name = "t", .flags = 0x8000, .crc = CrcOf(data), .packed = 10, .unpacked = 10};
  // The times block sits between the file header and its data.
  const Bytes archive =
      Concat({MainBlock(), FileBlock(f), TimesBlock(write - 1000000000, write - 500000000, write),
              data, EndBlock()});
  for (bool restore : {true, false}) {
    TempDir dir, out;
    Harness h;
    ASSERT_EQ(h.Extract(WriteArchive(dir, "x.vlr", archive), out.path(),
                        [&](ExtractOptions& o) { o.restoreTimes = restore; }),
              kResultOk);
    // With restoreTimes off, the times block is ignored and the DOS time in the file header
    // applies.
    EXPECT_EQ(Find(out.Join("t")).writeTime, restore ? write : DosAsUtc(f.time)) << restore;
  }
}

TEST(Extract, TargetPaths) {
  // The third name holds two characters that Windows forbids in file names; each becomes an
  // underscore, so "c|d?.txt" is expected as "c_d_.txt" in every case.
  const Bytes archive = Concat({MainBlock(), StoredFile("docs\\a.txt", Pattern(3)),
                                StoredFile("docs\\sub\\b.txt", Pattern(4)),
                                StoredFile("other\\c|d?.txt", Pattern(5)), EndBlock()});
  // The files lists include folders, since Tree reports them. Stripping "docs" also drops the
  // separator, so docs\sub\b.txt becomes sub/b.txt, while other\... does not start with the prefix
  // and keeps its whole path.
  struct Case {
    const char* what;
    std::function<void(ExtractOptions&)> adjust;
    std::vector<std::string> files;
  } cases[] = {
      {"stored paths", {}, {"docs", "docs/a.txt", "docs/sub", "docs/sub/b.txt", "other", "other/c_d_.txt"}},
      {"no paths", [](ExtractOptions& o) { o.usePaths = 0; }, {"a.txt", "b.txt", "c_d_.txt"}},
      {"prefix stripped",
       [](ExtractOptions& o) { CopyText(o.stripPrefix, kPathSize, "docs"); },
       {"a.txt", "other", "other/c_d_.txt", "sub", "sub/b.txt"}},
  };
  for (const auto& c : cases) {
    TempDir dir, out;
    Harness h;
    ASSERT_EQ(h.Extract(WriteArchive(dir, "x.vlr", archive), out.path(), c.adjust), kResultOk) << c.what;
    EXPECT_EQ(Tree(out.path()), c.files) << c.what;
  }
}

TEST(Extract, StrippingAPrefixNeverLeavesTheTarget) {
  // "ab...\x" is a clean name; cutting "ab" and the character after it leaves "..\x".
  TempDir dir, root;
  // The target is one level below the temporary root, so a file that climbed out with ".." would
  // land in root and show up in the tree compared below.
  fs::create_directory(root.Join("out"));
  const Bytes archive = Concat({MainBlock(), StoredFile("ab...\\x", Pattern(3)), EndBlock()});
  Harness h;
  ASSERT_EQ(h.Extract(WriteArchive(dir, "x.vlr", archive), root.Join("out"),
                      [](ExtractOptions& o) { CopyText(o.stripPrefix, kPathSize, "ab"); }),
            kResultOk);
  EXPECT_EQ(Tree(root.path()), (std::vector<std::string>{"out", "out/x"}));
}

// All names go into one archive and one run, which must end with kResultOk: a name that climbs, is
// absolute or is nothing but ".." is brought inside the target and does not stop the entries after
// it.
TEST(Extract, HostileNamesStayInsideTheTarget) {
  const char* names[] = {"..\\..\\evil1", "\\abs2",      "C:\\drive3",       "\\\\srv\\share\\unc4",
                         "a\\..\\..\\up5", "..",          "...\\dots6",       "../slash7",
                         "//srv/share/x8", "C:/colon9",   "..\\",             "\\..\\ten",
                         ".\\..\\eleven",  "dir\\..\\..\\twelve"};
  Bytes archive = MainBlock();
  for (const char* n : names) Append(archive, StoredFile(n, Pattern(2)));
  Append(archive, FolderBlock("..\\..\\evildir"));
  Append(archive, EndBlock());
  TempDir dir, root;
  // Two levels deep, because the names climb at most two levels above the target. "..\..\evil1"
  // would then land directly in root, where the tree walk sees it.
  fs::create_directories(root.Join("deep/out"));
  Harness h;
  ASSERT_EQ(h.Extract(WriteArchive(dir, "x.vlr", archive), root.Join("deep/out")), kResultOk);
  // The rfind call with position 0 is a starts-with test. "deep" is allowed by itself because it
  // is the target's parent, created above.
  for (const auto& p : Tree(root.path()))
    EXPECT_TRUE(p == "deep" || p.rfind("deep/out", 0) == 0) << "written outside: " << p;
  // The disk check alone would miss a path that goes up and comes back down, so the target paths
  // handed to the callbacks are checked as well.
  for (const auto& t : h.seen.targets) EXPECT_EQ(t.find("\\..\\"), std::string::npos) << t;
}

// Extracting into the archive's own folder makes the entry's target the file being read. The run
// has to stop before that file is opened for writing, so the archive is compared byte for byte and
// no begin callback may have been made.
TEST(Extract, EntryNamedLikeTheArchiveStopsTheRun) {
  TempDir dir;
  const Bytes archive = Concat({MainBlock(), StoredFile("x.vlr", Pattern(50)), EndBlock()});
  const std::string path = WriteArchive(dir, "x.vlr", archive);
  Harness h;
  EXPECT_EQ(h.Extract(path, dir.path()), kResultTargetIsArchive);
  EXPECT_EQ(ReadWholeFile(path), archive);
  EXPECT_TRUE(h.seen.begun.empty());
  // In test mode the same entry is decoded normally.
  EXPECT_EQ(h.Test(path), kResultOk);
}

TEST(Extract, EntryReachingTheArchiveThroughALinkStopsTheRun) {
  // The target folder already holds another name of the archive: a link to it, a hard
  // link, or a linked folder above the entry's name.
  for (const char* kind : {"symlink", "hardlink", "folderlink"}) {
    TempDir dir, out;
    // a.txt comes first to show that the run proceeds normally up to the entry that resolves to
    // the archive. In all three variants the target's path text differs from the archive's, so
    // comparing paths as strings would not find the match.
    const Bytes archive =
        Concat({MainBlock(), StoredFile("a.txt", Pattern(20)), StoredFile("d\\x.vlr", Pattern(50)),
                EndBlock()});
    const std::string path = WriteArchive(dir, "x.vlr", archive);
    fs::create_directories(out.Join("d"));
    if (std::string(kind) == "symlink") fs::create_symlink(path, out.Join("d/x.vlr"));
    else if (std::string(kind) == "hardlink") fs::create_hard_link(path, out.Join("d/x.vlr"));
    else {
      // The real folder must go before a link can take its name. The link leads to the archive's
      // folder, so d\x.vlr resolves to the archive itself.
      fs::remove(out.Join("d"));
      fs::create_directory_symlink(dir.path(), out.Join("d"));
    }
    Harness h;
    EXPECT_EQ(h.Extract(path, out.path()), kResultTargetIsArchive) << kind;
    EXPECT_EQ(ReadWholeFile(path), archive) << kind;
    EXPECT_EQ(h.seen.begun.size(), 1u) << kind;  // a.txt only
  }
}

// The answers are 0 to replace, 1 to keep, 2 to stop and 3 to replace under the existing name. The
// last three cases preset the answer "keep": if the engine asked after all, the old content would
// survive and the question count would be 1 instead of 0.
TEST(Extract, OverwriteAnswers) {
  const Bytes incoming = Pattern(40);
  const Bytes old{'o', 'l', 'd'};
  struct Case {
    const char* what;
    i32 answer;
    u32 overwriteMode;
    u32 silently;
    ResultCode result;
    bool replaced;
    int questions;
  } cases[] = {
      {"replace", 0, 0, 0, kResultOk, true, 1},
      {"keep", 1, 0, 0, kResultOk, false, 1},
      {"stop", 2, 0, 0, kResultUserAbort, false, 1},
      {"replace under the existing name", 3, 0, 0, kResultOk, true, 1},
      {"mode 1 replaces without asking", 1, 1, 0, kResultOk, true, 0},
      {"mode 2 replaces without asking", 1, 2, 0, kResultOk, true, 0},
      {"silently", 1, 0, 1, kResultOk, true, 0},
  };
  for (const auto& c : cases) {
    TempDir dir, out;
    const Bytes archive = Concat({MainBlock(), StoredFile("f.bin", incoming), EndBlock()});
    WriteWholeFile(out.Join("f.bin"), old);
    // Makes the old file read-only, so each replacing case also proves that the engine can
    // overwrite such a file.
    fs::permissions(out.Join("f.bin"), fs::perms::owner_write, fs::perm_options::remove);
    Harness h;
    h.answers.overwrite = [&](const FindRecord&, const FindRecord&) { return c.answer; };
    EXPECT_EQ(h.Extract(WriteArchive(dir, "x.vlr", archive), out.path(),
                        [&](ExtractOptions& o) {
                          o.overwriteMode = c.overwriteMode;
                          o.overwriteSilently = c.silently;
                        }),
              c.result)
        << c.what;
    EXPECT_EQ(ReadWholeFile(out.Join("f.bin")), c.replaced ? incoming : old) << c.what;
    EXPECT_EQ(h.seen.overwriteQuestions, c.questions) << c.what;
  }
}

TEST(Extract, OverwriteQuestionDescribesTheIncomingEntry) {
  TempDir dir, out;
  FileSpec f{.name = "sub\\f.bin", .crc = CrcOf(Pattern(40)), .attributes = 0x21,
             .time = 0x4142796A, .packed = 40, .unpacked = 40};
  const Bytes archive = Concat({MainBlock(), FileBlock(f), Pattern(40), EndBlock()});
  fs::create_directory(out.Join("sub"));
  // One byte long, so that the existing record (size 1) cannot be mistaken for the incoming one
  // (size 40).
  WriteWholeFile(out.Join("sub/f.bin"), {1});
  Harness h;
  h.answers.overwrite = [](const FindRecord& existing, const FindRecord&) {
    EXPECT_EQ(existing.sizeLow, 1u);
    return 1;
  };
  ASSERT_EQ(h.Extract(WriteArchive(dir, "x.vlr", archive), out.path()), kResultOk);
  const FindRecord& in = h.seen.lastIncoming;
  // The name in the question is the stored path with its folder, without the leading backslash
  // that the begin callback gets.
  EXPECT_STREQ(in.name, "sub\\f.bin");
  EXPECT_EQ(in.attributes, 0x21u);
  EXPECT_EQ(in.sizeLow, 40u);
  EXPECT_EQ(in.sizeHigh, 0u);
  EXPECT_EQ(in.writeTime, DosAsUtc(0x4142796A));
  // The header carries a single time and no times block follows, so that time stands in for all
  // three.
  EXPECT_EQ(in.creationTime, in.writeTime);
  EXPECT_EQ(in.accessTime, in.writeTime);
}

// Answering "keep" skips the writing but not the decoding, so the wrong CRC is still reported. The
// clean-up after a failed entry must then spare the file, because this run did not create it.
TEST(Extract, KeptFileIsStillCheckedAndNeverRemoved) {
  TempDir dir, out;
  FileSpec f{.name = "f", .crc = 1234, .packed = 3, .unpacked = 3};  // wrong CRC
  const Bytes archive = Concat({MainBlock(), FileBlock(f), Pattern(3), EndBlock()});
  WriteWholeFile(out.Join("f"), {'k', 'e', 'e', 'p'});
  Harness h;
  h.answers.overwrite = [](const FindRecord&, const FindRecord&) { return 1; };
  EXPECT_EQ(h.Extract(WriteArchive(dir, "x.vlr", archive), out.path()), kResultCrcError);
  EXPECT_EQ(ReadWholeFile(out.Join("f")), (Bytes{'k', 'e', 'e', 'p'}));
}

TEST(Extract, NoPathsMeetsTheSecondEntryOfTheSameName) {
  TempDir dir, out;
  const Bytes archive = Concat({MainBlock(), StoredFile("a\\same", Pattern(3)),
                                StoredFile("b\\same", Pattern(4, 2)), EndBlock()});
  Harness h;
  // The first entry meets an empty folder and raises no question; the second collides with it and
  // replaces it, leaving the four bytes of b\same.
  h.answers.overwrite = [](const FindRecord&, const FindRecord&) { return 0; };
  ASSERT_EQ(h.Extract(WriteArchive(dir, "x.vlr", archive), out.path(),
                      [](ExtractOptions& o) { o.usePaths = 0; }),
            kResultOk);
  EXPECT_EQ(h.seen.overwriteQuestions, 1);
  EXPECT_EQ(ReadWholeFile(out.Join("same")), Pattern(4, 2));
}

// Without keepGoing the run ends at the bad entry: its output is removed and "good" is never
// reached. With it, the damaged file stays, "good" is extracted and the run as a whole returns
// kResultOk.
TEST(Extract, FailedEntryLeavesNothingUnlessKeepGoing) {
  FileSpec bad{.name = "bad", .crc = 99, .packed = 100, .unpacked = 100};
  const Bytes archive = Concat({MainBlock(), FileBlock(bad), Pattern(100),
                                StoredFile("good", Pattern(8)), EndBlock()});
  for (bool keepGoing : {false, true}) {
    TempDir dir, out;
    Harness h;
    EXPECT_EQ(h.Extract(WriteArchive(dir, "x.vlr", archive), out.path(),
                        [&](ExtractOptions& o) { o.keepGoing = keepGoing; }),
              keepGoing ? kResultOk : kResultCrcError);
    EXPECT_EQ(fs::exists(out.Join("bad")), keepGoing);
    EXPECT_EQ(fs::exists(out.Join("good")), keepGoing);
    // The entry's own result is reported as a CRC error in both modes. With keepGoing this
    // callback is where the caller learns of the damage, since the final code does not show it.
    EXPECT_EQ(h.seen.doneResults.front(), kResultCrcError);
  }
}

// A zero from any of these callbacks ends the run with kResultUserAbort. What differs is the first
// file: stopping at its begin or during progress leaves nothing, while stopping at its done
// callback keeps it, as it is already complete.
TEST(Extract, CallbacksThatStop) {
  const Bytes archive = Concat({MainBlock(), StoredFile("one", Pattern(200000)),
                                StoredFile("two", Pattern(5)), EndBlock()});
  struct Case {
    const char* what;
    std::function<void(Answers&)> set;
    bool oneExists;
  } cases[] = {
      {"entry begin", [](Answers& a) { a.entryBegin = [] { return 0; }; }, false},
      {"progress", [](Answers& a) { a.progress = [](u32) { return 0; }; }, false},
      {"entry done", [](Answers& a) { a.entryDone = [] { return 0; }; }, true},
  };
  for (const auto& c : cases) {
    TempDir dir, out;
    Harness h;
    c.set(h.answers);
    EXPECT_EQ(h.Extract(WriteArchive(dir, "x.vlr", archive), out.path()), kResultUserAbort) << c.what;
    EXPECT_EQ(fs::exists(out.Join("one")), c.oneExists) << c.what;
    EXPECT_FALSE(fs::exists(out.Join("two"))) << c.what;
  }
}

// The two method 9 headers differ only in their CRC, and no data follows either. With 0 the CRC
// mismatch decides the result; with 0xFFFFFFFF, which matches when nothing was decoded, the
// unknown method is what gets reported.
TEST(Extract, UnsupportedEntries) {
  struct Case {
    const char* what;
    FileSpec spec;
    ResultCode result;
  } cases[] = {
      {"format version 12", {.name = "v", .version = 12, .crc = 0xFFFFFFFF}, kResultUnsupported},
      {"method 9", {.name = "m", .method = 9, .crc = 0}, kResultCrcError},
      {"method 9, empty", {.name = "m", .method = 9, .crc = 0xFFFFFFFF}, kResultMethodUnknown},
      // The harness installs no password prompt, so the key cannot be set up.
      {"encrypted, no password prompt", {.name = "e", .flags = 0x0002, .crc = 0xFFFFFFFF},
       kResultUserAbort},
  };
  for (const auto& c : cases) {
    TempDir dir, out;
    Harness h;
    const Bytes archive = Concat({MainBlock(), FileBlock(c.spec), EndBlock()});
    EXPECT_EQ(h.Extract(WriteArchive(dir, "x.vlr", archive), out.path()), c.result) << c.what;
    EXPECT_TRUE(Tree(out.path()).empty()) << c.what;
  }
}

TEST(TestRun, DecodesWithoutWritingAndStaysInTestMode) {
  TempDir dir, out;
  FileSpec bad{.name = "bad", .crc = 5, .packed = 3, .unpacked = 3};
  const Bytes good = Concat({MainBlock(), StoredFile("f", Pattern(70000)), EndBlock()});
  const Bytes broken = Concat({MainBlock(), FileBlock(bad), Pattern(3), EndBlock()});
  Harness h;
  h.answers.totals = true;
  EXPECT_EQ(h.Test(WriteArchive(dir, "g.vlr", good)), kResultOk);
  EXPECT_EQ(h.seen.totalsKinds, (std::vector<u32>{engine::kTotalsTest}));
  EXPECT_EQ(h.Test(WriteArchive(dir, "b.vlr", broken)), kResultCrcError);

  // Extract after Test without Close writes nothing.
  h.Install();
  // Calls the reader step by step because the harness's own Extract would not leave a Test in
  // force. The options name a real target folder, so a file would appear there if Extract dropped
  // test mode.
  h.reader.Open(Internal(dir.Join("g.vlr")).c_str());
  h.reader.Test();
  ExtractOptions o{};
  o.size = sizeof o;
  o.usePaths = 1;
  CopyText(o.targetFolder, kPathSize, Internal(out.path()).c_str());
  h.reader.SetOptions(engine::kOptionsExtract, &o);
  engine::ItemList* all = h.reader.NewList(engine::kListPatterns);
  h.reader.AddPattern(all, "*.*");
  h.reader.Extract(all, nullptr, nullptr);
  // Read before Close, which clears the code.
  EXPECT_EQ(h.reader.LastResult(), kResultOk);
  h.reader.FreeList(all);
  h.reader.Close();
  EXPECT_TRUE(Tree(out.path()).empty());
}

TEST(SolidArchive, EntriesBeforeTheSelectedOneAreDecodedWithoutOutput) {
  TempDir dir, out;
  // The first entry lacks the 0x04 flag that the later two carry, as there is nothing before it to
  // depend on.
  const Bytes archive = Concat({MainBlock(0x04), StoredFile("a", Pattern(10)),
                                StoredFile("b", Pattern(11), 0x04), StoredFile("c", Pattern(12), 0x04),
                                EndBlock()});
  const std::string path = WriteArchive(dir, "s.vlr", archive);
  Harness h;
  ASSERT_EQ(h.Extract(path, out.path(), {}, {"c"}), kResultOk);
  EXPECT_EQ(Tree(out.path()), (std::vector<std::string>{"c"}));
  // Begin and done callbacks are made for the skipped entries too, so a caller cannot take a
  // callback as a sign that a file was written. Begin names have the leading backslash, done names
  // do not.
  EXPECT_EQ(h.seen.begun, (std::vector<std::string>{"\\a", "\\b", "\\c"}));
  EXPECT_EQ(h.seen.done, (std::vector<std::string>{"a", "b", "c"}));
  // Not solid: entries that are not selected are passed over.
  const Bytes plain = Concat({MainBlock(), StoredFile("a", Pattern(10)), StoredFile("c", Pattern(12)),
                              EndBlock()});
  Harness p;
  TempDir out2;
  ASSERT_EQ(p.Extract(WriteArchive(dir, "p.vlr", plain), out2.path(), {}, {"c"}), kResultOk);
  EXPECT_EQ(p.seen.begun, (std::vector<std::string>{"\\c"}));
}

TEST(Options, WrongSizeIsRefusedAndChangesNothing) {
  TempDir dir, out, other;
  const Bytes archive = Concat({MainBlock(), StoredFile("f", Pattern(3)), EndBlock()});
  const std::string path = WriteArchive(dir, "x.vlr", archive);
  Harness h;
  h.Install();
  h.reader.Open(Internal(path).c_str());
  ExtractOptions o{};
  o.size = sizeof o;
  o.usePaths = 1;
  CopyText(o.targetFolder, kPathSize, Internal(out.path()).c_str());
  h.reader.SetOptions(engine::kOptionsExtract, &o);
  ASSERT_EQ(h.reader.LastResult(), kResultOk);
  ExtractOptions wrong = o;
  wrong.size = 1431;
  // Points to another folder, so that if the refused options were taken over even in part, files
  // would turn up there.
  CopyText(wrong.targetFolder, kPathSize, Internal(other.path()).c_str());
  h.reader.SetOptions(engine::kOptionsExtract, &wrong);
  EXPECT_EQ(h.reader.LastResult(), kResultBadArgument);
  // An unknown option kind is refused even though the structure itself is valid.
  h.reader.SetOptions(7, &o);
  EXPECT_EQ(h.reader.LastResult(), kResultBadArgument);
  EXPECT_EQ(h.reader.NewList(2), nullptr);
  EXPECT_EQ(h.reader.LastResult(), kResultBadArgument);
  h.reader.Close();
  // Close cleared the code; the options in force are still the first ones.
  h.reader.Open(Internal(path).c_str());
  h.reader.SetOptions(engine::kOptionsExtract, &o);
  // The refused call comes last on purpose: the extraction below must still use the options set
  // just before it.
  h.reader.SetOptions(engine::kOptionsExtract, &wrong);
  engine::ItemList* all = h.reader.NewList(engine::kListPatterns);
  // "*.*" also selects names without a dot, such as the "f" expected below.
  h.reader.AddPattern(all, "*.*");
  h.reader.Extract(all, nullptr, nullptr);
  h.reader.FreeList(all);
  h.reader.Close();
  EXPECT_TRUE(fs::exists(out.Join("f")));
  EXPECT_TRUE(Tree(other.path()).empty());
}

}  // namespace
}  // namespace vlr::test
