// vlr a, l, t and x through the real program: round trips with every feature, split
// volumes, self-extracting files, archives built byte by byte, exit codes, the overwrite
// policies, the archive protecting itself, and a full disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "../engine/fixture.h"
#include "support/run_program.h"

namespace vlr::test {
namespace {

namespace fs = std::filesystem;

// Runs the real executable with these arguments and returns its exit code, standard output and
// standard error, so the tests judge the tool only by what a user would see.
ProgramRun Vlr(const std::vector<std::string>& args) { return RunProgram(VLR_TOOL_BIN, args); }

// Every file and folder below root with its contents ("" for folders).
std::map<std::string, Bytes> Snapshot(const std::string& root) {
  std::map<std::string, Bytes> all;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Keys are relative to root, so snapshots of the source tree and of an extracted copy compare
    // equal although they lie in different folders.
    const std::string rel = fs::relative(e.path(), root).string();
    // A folder must not be read as a file, so it gets empty bytes. An empty file gets the same
    // value: equal snapshots prove equal names and contents, not equal entry kinds.
    all[rel] = e.is_directory() ? Bytes{} : ReadWholeFile(e.path().string());
  }
  return all;
}

void WriteText(const std::string& path, const std::string& text) {
  // Binary mode keeps line ends as given. The temporary stream closes at the end of this
  // statement, so the file is complete when the function returns.
  std::ofstream(path, std::ios::binary) << text;
}

// A source tree with folders, an empty folder, an empty file, a read-only file and data
// large enough to span volumes.
struct Source {
  // Has to stay declared before root: members are initialized in declaration order, and the
  // constructor builds root from dir.
  TempDir dir;
  std::string root;
  Source() : root(dir.Join("src")) {
    fs::create_directories(root + "/docs/sub");
    fs::create_directories(root + "/empty");
    WriteText(root + "/a.txt", "hello\n");
    // Together with c.bin this makes 270,000 bytes. Stored without compression, that is more than
    // four 64 KiB volumes can hold (4 * 65,536 = 262,144), which the volume checks rely on.
    WriteWholeFile(root + "/docs/big.bin", Pattern(200000));
    WriteWholeFile(root + "/docs/sub/c.bin", Pattern(70000, 3));
    WriteText(root + "/docs/zero", "");
    WriteText(root + "/readonly.txt", "keep me\n");
    // Removes the write bit for owner, group and others and leaves the read bits alone, so the
    // file can still be packed and compared.
    fs::permissions(root + "/readonly.txt", fs::perms::owner_write | fs::perms::group_write |
                                                fs::perms::others_write, fs::perm_options::remove);
  }
};

i64 WriteTimeOf(const std::string& path) {
  // Zeroed first, so that after a failed stat the function still returns a defined value, 0. The
  // failure is recorded with EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  // Only whole seconds are compared; any fraction the file system keeps is dropped.
  return st.st_mtim.tv_sec;
}

TEST(VlrTool, RoundTripWithEveryFeature) {
  Source s;
  // The entry comment is given as name=text, with the name as it is stored in the archive. The
  // final "." packs everything below the folder named by -C.
  const std::string archive = s.dir.Join("all.vlr");
  // Stored (-m0), so that the entries are large enough to span volumes.
  ProgramRun a = Vlr({"a", "-q", "-m0", "-C", s.root, "--times", "--solid", "--dictionary", "5",
                      "--comment", "Archive \xc3\xa4", "--comment-encoding", "utf16",
                      "--entry-comment", "docs/big.bin=Big one", "--volume-size", "64k", archive, "."});
  // Everything below reads this archive, so the test stops here on failure instead of reporting a
  // string of follow-up errors.
  ASSERT_EQ(a.exitCode, 0) << a.err;
  EXPECT_TRUE(fs::exists(s.dir.Join("all.001")));
  EXPECT_TRUE(fs::exists(s.dir.Join("all.003")));
  for (const char* v : {"all.vlr", "all.001", "all.002", "all.003"})
    EXPECT_LE(fs::file_size(s.dir.Join(v)), 65536u) << v;

  ProgramRun l = Vlr({"l", archive});
  ASSERT_EQ(l.exitCode, 0) << l.err;
  // "5 files" counts a.txt, big.bin, c.bin, zero and readonly.txt; the three folders are not part
  // of it. "dictionary 1024 KiB" is how the listing shows --dictionary 5.
  for (const char* expected : {"Archive \xc3\xa4", "Big one", "docs/big.bin", "docs/sub/",
                               "empty/", "solid", "volumes", "dictionary 1024 KiB", "5 files"})
    EXPECT_NE(l.out.find(expected), std::string::npos) << expected << "\n" << l.out;
  EXPECT_EQ(Vlr({"t", "-q", archive}).exitCode, 0);

  const std::string out = s.dir.Join("out");
  ProgramRun x = Vlr({"x", "-q", "--times", "-o", out, archive});
  ASSERT_EQ(x.exitCode, 0) << x.err;
  EXPECT_EQ(Snapshot(out), Snapshot(s.root));
  // Extraction was given --times as well, so the seconds must match exactly, odd ones included.
  // Without the times record only even seconds survive, as the DOS times test shows.
  EXPECT_EQ(WriteTimeOf(out + "/docs/big.bin"), WriteTimeOf(s.root + "/docs/big.bin"));
  EXPECT_EQ(fs::status(out + "/readonly.txt").permissions() & fs::perms::owner_write, fs::perms::none);
  // The counterpart of the check above: an ordinary file must stay writable, so marking every
  // extracted file read-only would not pass.
  EXPECT_NE(fs::status(out + "/a.txt").permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST(VlrTool, CommentEncodings) {
  Source s;
  // The comments go in as UTF-8 and must come out of the listing as the same UTF-8 bytes,
  // whichever encoding the archive holds them in. The characters used here have to exist in both
  // the ANSI and the OEM page.
  for (const char* encoding : {"ansi", "oem", "utf16"}) {
    const std::string archive = s.dir.Join(std::string(encoding) + ".vlr");
    ASSERT_EQ(Vlr({"a", "-q", "-C", s.root, "--comment", "gr\xc3\xbc\xc3\x9f", "--comment-encoding",
                   encoding, "--entry-comment", "a.txt=\xc3\xa9t\xc3\xa9", archive, "a.txt"})
                  .exitCode,
              0)
        << encoding;
    ProgramRun l = Vlr({"l", archive});
    EXPECT_NE(l.out.find("gr\xc3\xbc\xc3\x9f"), std::string::npos) << encoding << l.out;
    EXPECT_NE(l.out.find("\xc3\xa9t\xc3\xa9"), std::string::npos) << encoding << l.out;
  }
  // A character the OEM page cannot hold is refused rather than changed.
  EXPECT_EQ(Vlr({"a", "-q", "-C", s.root, "--comment", "\xe2\x82\xac", "--comment-encoding", "oem",
                 s.dir.Join("euro.vlr"), "a.txt"})
                .exitCode,
            2);
}

TEST(VlrTool, DosTimesWithoutTheTimesRecord) {
  Source s;
  const std::string archive = s.dir.Join("dos.vlr");
  // Packed without --times, so only the two-second DOS time is there to restore. The expected
  // value is rounded by integer division: a source time of 1,001 gives 1,001 / 2 * 2 = 1,000,
  // while 1,000 stays as it is. The test therefore holds for odd and even source seconds.
  ASSERT_EQ(Vlr({"a", "-q", "-C", s.root, archive, "a.txt"}).exitCode, 0);
  const std::string out = s.dir.Join("out");
  ASSERT_EQ(Vlr({"x", "-q", "-o", out, archive}).exitCode, 0);
  // DOS times keep even seconds.
  EXPECT_EQ(WriteTimeOf(out + "/a.txt"), WriteTimeOf(s.root + "/a.txt") / 2 * 2);
}

TEST(VlrTool, SelfExtractingFileInOneStep) {
  VLR_REQUIRE_SFX_MODULE();
  Source s;
  const std::string sfx = s.dir.Join("setup.exe");
  // The first volume holds the module and a part of the archive; the rest goes on.
  const std::string volumeSize = std::to_string(fs::file_size(VLR_SFX_BIN) / 1024 + 100) + "k";
  // The options between --sfx and "--" set up the self-extracting module; those after it are
  // ordinary packing options. The volume size follows the module's size: a module of 300,000 bytes
  // gives 300,000 / 1,024 + 100 = 392k. That leaves roughly 100 KiB of the first volume for the
  // archive, too little for 270,000 stored bytes, so a second volume must appear.
  ProgramRun a = Vlr({"a", "-q", "--sfx", "--lang", std::string(VLR_SOURCE_DIR) + "/lang/en.ini",
                      "--module", VLR_SFX_BIN, "--silent", "--target", "%Temp%\\vlr-test", "--",
                      "-m0", "--volume-size", volumeSize, "--times", "--solid", "--dictionary", "9",
                      "--comment", "sfx", "--entry-comment", "a.txt=first", "-C", s.root, sfx, "."});
  ASSERT_EQ(a.exitCode, 0) << a.err;
  // The module and its data block come first; the archive follows within the first 256 KiB.
  const Bytes head = ReadWholeFile(sfx);
  const Bytes module = ReadWholeFile(VLR_SFX_BIN);
  // Guards the comparison below, which reads module.size() bytes from head and would run past its
  // end if the file were shorter.
  ASSERT_GT(head.size(), module.size());
  EXPECT_TRUE(std::equal(module.begin(), module.end(), head.begin()));
  EXPECT_TRUE(fs::exists(s.dir.Join("setup.001")));
  ProgramRun l = Vlr({"l", sfx});
  ASSERT_EQ(l.exitCode, 0) << l.err;
  EXPECT_NE(l.out.find("docs/sub/c.bin"), std::string::npos);
  const std::string out = s.dir.Join("out");
  ASSERT_EQ(Vlr({"x", "-q", "-o", out, sfx}).exitCode, 0);
  EXPECT_EQ(Snapshot(out), Snapshot(s.root));

  // Run silently, the file extracts itself into its macro target, volumes included.
  TempDir temp;
  // The file is about to be started as a program, which needs the execute bit whatever mode it was
  // created with.
  ASSERT_EQ(chmod(sfx.c_str(), 0755), 0);
  // TMPDIR decides what %Temp% in the target stands for, so the extraction lands in this test's
  // own folder and not in the machine's shared one.
  ProgramRun run = RunProgram(sfx, {}, {"TMPDIR=" + temp.path()});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(Snapshot(temp.Join("vlr-test")), Snapshot(s.root));
}

TEST(VlrTool, ExtractsArchivesBuiltFromTheLayouts) {
  TempDir dir;
  const Bytes data = Pattern(3000);
  // The backslash in the name separates folder and file, so the entry has to land in
  // folder/file.bin. Attributes 0x21 are the DOS read-only bit 0x01 plus the archive bit 0x20; the
  // first is what takes away the write permission checked at the end.
  FileSpec readOnly{.name = "folder\\file.bin", .crc = CrcOf(data), .attributes = 0x21,
                    .packed = data.size(), .unpacked = data.size()};
  // The 1,000 leading bytes make the reader search for the start of the archive instead of
  // expecting it at offset 0. The file's data follows its header block directly, and the main
  // block carries 0x20 because a comment block comes after it.
  const std::string archive = WriteArchive(
      dir, "hand.vlr",
      Concat({Bytes(1000, 0x4D), MainBlock(0x20), CommentBlock({'h', 'i'}), FolderBlock("folder"),
              FileBlock(readOnly), data, StoredFile("top.txt", {'t', 'o', 'p'}), EndBlock()}));
  const std::string out = dir.Join("out");
  ProgramRun x = Vlr({"x", "-q", "-o", out, archive});
  ASSERT_EQ(x.exitCode, 0) << x.err;
  EXPECT_EQ(ReadWholeFile(out + "/folder/file.bin"), data);
  EXPECT_EQ(ReadWholeFile(out + "/top.txt"), (Bytes{'t', 'o', 'p'}));
  EXPECT_EQ(fs::status(out + "/folder/file.bin").permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST(VlrTool, ExitCodesFollowTheResult) {
  TempDir dir;
  const Bytes data = Pattern(100);
  // The header promises a CRC of 1, which the data does not have, so the mismatch shows only after
  // all 100 bytes have been read.
  FileSpec badCrc{.name = "f", .crc = 1, .packed = 100, .unpacked = 100};
  FileSpec continued{.name = "c", .flags = 0x08, .crc = CrcOf(data), .packed = 100, .unpacked = 100};
  struct Case {
    const char* what;
    Bytes file;
    int code;
  } cases[] = {
      {"good", Concat({MainBlock(), StoredFile("f", data), EndBlock()}), 0},
      {"not an archive", Pattern(5000), 3},
      {"checksum error", Concat({MainBlock(), FileBlock(badCrc), data, EndBlock()}), 4},
      {"damaged header", Concat({MainBlock(), Bytes{1, 2, 0x44, 0, 0, 40, 0}, Bytes(33, 0)}), 4},
      {"method unknown",
       Concat({MainBlock(), FileBlock({.name = "m", .method = 9, .crc = 0xFFFFFFFF}), EndBlock()}), 4},
      {"continued entry in the first volume",
       Concat({MainBlock(), FileBlock(continued), data, EndBlock()}), 8},
      {"missing volume",
       Concat({MainBlock(0x08), FileBlock({.name = "v", .flags = 0x10, .packed = 0, .unpacked = 5}),
               EndBlock()}),
       8},
  };
  for (const auto& c : cases) {
    const std::string path = WriteArchive(dir, "e.vlr", c.file);
    // The archive path is reused by every case, but each gets its own output folder, so files from
    // an earlier case cannot hide or fake a result.
    const std::string out = dir.Join(std::string("out-") + c.what);
    // Testing and extracting have to agree on the code, so a script can rely on t to predict what
    // x will report.
    EXPECT_EQ(Vlr({"t", "-q", path}).exitCode, c.code) << c.what;
    EXPECT_EQ(Vlr({"x", "-q", "-o", out, path}).exitCode, c.code) << c.what;
    // A run may fail before it creates the output folder, so a missing folder is accepted. If it
    // exists, it must be empty: a failed entry leaves no partial file.
    if (c.code != 0 && fs::exists(out)) {
      EXPECT_TRUE(fs::is_empty(out)) << c.what;
    }
  }
  EXPECT_EQ(Vlr({"x", dir.Join("missing.vlr")}).exitCode, 5);
  // e.vlr still exists from the last case, so code 2 comes from the unknown option and not from a
  // missing file.
  EXPECT_EQ(Vlr({"x", "--bogus", dir.Join("e.vlr")}).exitCode, 2);
}

TEST(VlrTool, KeepGoingReportsEveryFailedEntryAndEndsWithTheWorstCode) {
  TempDir dir;
  const Bytes data = Pattern(100);
  FileSpec badCrc{.name = "bad.bin", .crc = 1, .packed = 100, .unpacked = 100};
  // The version is what this reader does not support; it gives code 8, against 4 for the checksum
  // error. The good entry stands between the two bad ones, so its file proves that the run went on
  // after the first failure.
  FileSpec unknown{.name = "odd.bin", .version = 12, .crc = 0xFFFFFFFF};
  const std::string path = WriteArchive(
      dir, "k.vlr",
      Concat({MainBlock(), FileBlock(badCrc), data, StoredFile("good.txt", data), FileBlock(unknown),
              EndBlock()}));
  const std::string out = dir.Join("out");
  const ProgramRun run = Vlr({"x", "-q", "--keep-going", "-o", out, path});
  EXPECT_EQ(run.exitCode, 8) << "the higher of 4 and 8: " << run.err;
  EXPECT_NE(run.err.find("vlr x: bad.bin: checksum error"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("vlr x: odd.bin: not supported by this reader"), std::string::npos)
      << run.err;
  EXPECT_EQ(ReadWholeFile(out + "/good.txt"), data);
  // Without --keep-going a checksum error leaves the output folder empty, as the exit code test
  // checks; with it the damaged file stays.
  EXPECT_TRUE(fs::exists(out + "/bad.bin")) << "kept, as asked";

  // Without failures the run is quiet and ends with 0.
  const std::string clean = WriteArchive(dir, "c.vlr",
                                         Concat({MainBlock(), StoredFile("a", data), EndBlock()}));
  const ProgramRun ok = Vlr({"x", "-q", "--keep-going", "-o", dir.Join("out2"), clean});
  EXPECT_EQ(ok.exitCode, 0);
  EXPECT_EQ(ok.err, "");
}

TEST(VlrTool, DecodersOutOfMemoryEndWithSevenAndRemoveTheFailedEntry) {
  VLR_REQUIRE_ALLOCATION_SHIM();
  // Each buffer of the decoders is refused alone, by its size: the stored copy's buffer
  // (1 MiB and 16 bytes of cipher room), the tables Init makes (64 KiB each) and the window
  // with its filter buffer (1 MiB each for --dictionary 5).
  TempDir dir;
  // 200,004 bytes in all, packed twice so that both the stored copy and the decoder with its
  // window are exercised.
  WriteText(dir.Join("a.txt"), std::string(200000, 'a') + "end\n");
  const std::string stored = dir.Join("s.vlr"), packed = dir.Join("p.vlr");
  ASSERT_EQ(Vlr({"a", "-q", "-m0", "-C", dir.path(), stored, "a.txt"}).exitCode, 0);
  ASSERT_EQ(Vlr({"a", "-q", "-m3", "--dictionary", "5", "-C", dir.path(), packed, "a.txt"}).exitCode,
            0);
  const struct {
    const char* what;
    std::string archive;
    const char* size;
  } cases[] = {
      {"stored copy's buffer", stored, "1048592"},
      {"decoder tables", packed, "65536"},
      {"window", packed, "1048576"},
  };
  for (const auto& c : cases) {
    const std::string out = dir.Join(std::string("out-") + c.size);
    // The lower and upper limits are the same number, so only requests of exactly that size fail
    // and all others succeed. If a buffer's size changes in the decoders, the number in the table
    // has to change with it, or nothing is refused and the run ends with 0.
    const std::vector<std::string> env = {"LD_PRELOAD=" VLR_FAILING_MALLOC,
                                          std::string("VLR_FAIL_ALLOC_FROM=") + c.size,
                                          std::string("VLR_FAIL_ALLOC_UPTO=") + c.size};
    for (const char* command : {"t", "x"}) {
      std::vector<std::string> args = {command, "-q", "-v", c.archive};
      // Inserted right after the command word, giving x -o out -q -v archive. Only x takes an
      // output folder.
      if (command[0] == 'x') args.insert(args.begin() + 1, {"-o", out});
      const ProgramRun run = RunProgram(VLR_TOOL_BIN, args, env);
      EXPECT_EQ(run.exitCode, 7) << c.what << ", " << command << ": " << run.err;
      EXPECT_NE(run.err.find("out of memory (28003)"), std::string::npos) << c.what << run.err;
    }
    // Holds for the t run too, which writes no files; the check is about what x leaves behind.
    EXPECT_FALSE(fs::exists(out + "/a.txt")) << c.what << ": the failed entry is removed";
    // The same run with memory to spare.
    EXPECT_EQ(Vlr({"t", "-q", c.archive}).exitCode, 0) << c.what;
  }
}

// l, t and x share their archive, pattern, --exclude, -q and --password-file handling, and
// each takes only its own part of it.
TEST(VlrTool, ReadingCommandsTakeOnlyTheirArguments) {
  TempDir dir;
  const std::string archive = WriteArchive(
      dir, "r.vlr", Concat({MainBlock(), StoredFile("a.txt", {'a'}), StoredFile("b.bin", {'b'}), EndBlock()}));
  // The failing cases pair each command with an argument it lacks or does not take. The same
  // switch can be right for one command and wrong for another: --exclude belongs to l and x but
  // not to t, -q to t and x but not to l.
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* message;  // on stderr; "" when the run succeeds
  } cases[] = {
      {{"l"}, 2, "vlr l: no archive given"},
      {{"t", "-q"}, 2, "vlr t: no archive given"},
      {{"x", "--exclude"}, 2, "vlr x: --exclude needs a value"},
      {{"l", archive, "--exclude"}, 2, "vlr l: --exclude needs a value"},
      {{"t", "--exclude", "*.bin", archive}, 2, "vlr t: unknown option --exclude"},
      {{"l", "-q", archive}, 2, "vlr l: unknown option -q"},
      {{"t", archive, "*.txt"}, 2, "vlr t: only one archive may be given"},
      {{"x", archive, "--password-file"}, 2, "vlr x: --password-file needs a value"},
      {{"t", "--quiet", archive}, 0, ""},
      {{"x", "-q", "-o", dir.Join("out"), "--exclude", "*.bin", archive, "*"}, 0, ""},
  };
  for (const Case& c : cases) {
    const ProgramRun run = Vlr(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args[0] << " " << c.args.size() << "\n" << run.err;
    // An empty text would be found in any output, so the succeeding cases are judged by their exit
    // code alone.
    if (*c.message != '\0') {
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
  }
  // The exclusion and the patterns reached the extraction, the quiet switch the output.
  EXPECT_TRUE(fs::exists(dir.Join("out/a.txt")));
  // Depends on the last case of the table, which extracted into out with *.bin excluded.
  EXPECT_FALSE(fs::exists(dir.Join("out/b.bin")));
  const ProgramRun listed = Vlr({"l", "--exclude", "a*", archive, "*"});
  EXPECT_EQ(listed.out.find("a.txt"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("b.bin"), std::string::npos) << listed.out;
  EXPECT_EQ(Vlr({"t", "-q", archive}).out.find("testing"), std::string::npos);
  // Shows that the word does appear without -q, so the check above cannot pass merely because the
  // wording changed.
  EXPECT_NE(Vlr({"t", archive}).out.find("testing"), std::string::npos);
}

TEST(VlrTool, OverwritePolicies) {
  TempDir dir;
  const std::string archive =
      WriteArchive(dir, "o.vlr", Concat({MainBlock(), StoredFile("f.txt", {'n', 'e', 'w'}), EndBlock()}));
  struct Case {
    const char* policy;
    int code;
    const char* content;
  } cases[] = {{"never", 0, "old"}, {"always", 0, "new"}, {"ask", 9, "old"}};
  for (const auto& c : cases) {
    const std::string out = dir.Join(std::string("out-") + c.policy);
    fs::create_directory(out);
    // The name is already taken before extraction starts, so each policy has to decide. Keeping
    // the old file under "never" counts as success and ends with 0.
    WriteText(out + "/f.txt", "old");
    // Asking needs a terminal; without one the question is answered with a stop.
    EXPECT_EQ(Vlr({"x", "-q", "--overwrite", c.policy, "-o", out, archive}).exitCode, c.code) << c.policy;
    const Bytes got = ReadWholeFile(out + "/f.txt");
    EXPECT_EQ(std::string(got.begin(), got.end()), c.content) << c.policy;
  }
}

TEST(VlrTool, EntryNamedLikeTheArchiveCannotReplaceIt) {
  TempDir dir;
  // The folder must exist for sub/.. to resolve; the path then leads back to the archive's own
  // folder. A plain comparison of path texts would not see that the entry self.vlr and the open
  // archive are the same file.
  fs::create_directory(dir.Join("sub"));
  const Bytes bytes = Concat({MainBlock(), StoredFile("self.vlr", Pattern(64)), EndBlock()});
  const std::string archive = WriteArchive(dir, "self.vlr", bytes);
  // The target folder is written differently from the archive's folder.
  ProgramRun x = Vlr({"x", "-o", dir.Join("sub/.."), archive});
  EXPECT_EQ(x.exitCode, 8) << x.err;
  EXPECT_NE(x.err.find("overwrite the archive"), std::string::npos) << x.err;
  EXPECT_EQ(ReadWholeFile(archive), bytes);
}

TEST(VlrTool, FullDiskEndsWithExitCodeSixAndNoPartialFile) {
  TempDir dir;
  const std::string archive =
      WriteArchive(dir, "big.vlr", Concat({MainBlock(), StoredFile("big", Pattern(500000)), EndBlock()}));
  // The shell ignores XFSZ, and an ignored signal stays ignored across exec, so the tool sees a
  // failed write once "big" passes 100,000 of its 500,000 bytes. After -c, the arguments following
  // the script fill $0, $1 and $2: the tool, the output folder and the archive.
  const std::string out = dir.Join("out");
  // Every file may grow to 100,000 bytes; further writes fail short instead of killing.
  ProgramRun x = RunProgram("/bin/sh", {"-c", "trap '' XFSZ; exec prlimit --fsize=100000 \"$0\" x -q -o \"$1\" \"$2\"",
                                        VLR_TOOL_BIN, out, archive});
  EXPECT_EQ(x.exitCode, 6) << x.err;
  EXPECT_FALSE(fs::exists(out + "/big"));
}

TEST(VlrTool, AddRefusesPathsOutsideTheBase) {
  Source s;
  // The last path starts inside the base and climbs out only when resolved: docs/.. is the base,
  // and the next .. leaves it. Looking at the first component alone would let it through.
  for (const char* bad : {"../x", "/etc/passwd", "docs/../../x"})
    EXPECT_EQ(Vlr({"a", "-q", "-C", s.root, s.dir.Join("bad.vlr"), bad}).exitCode, 2) << bad;
  EXPECT_FALSE(fs::exists(s.dir.Join("bad.vlr")));
  // The archive being written inside the tree does not add itself or its volumes.
  const std::string inside = s.root + "/self.vlr";
  ASSERT_EQ(Vlr({"a", "-q", "-C", s.root, "--volume-size", "100k", inside, "."}).exitCode, 0);
  // The second run matters most: the tree now holds the finished output of the first, which -f
  // allows to be replaced and which must not be packed as an ordinary file.
  ASSERT_EQ(Vlr({"a", "-qf", "-C", s.root, "--volume-size", "100k", inside, "."}).exitCode, 0);
  ProgramRun l = Vlr({"l", inside});
  // Named once, in the heading.
  EXPECT_EQ(l.out.find("self."), l.out.rfind("self.")) << l.out;
}

// Names and comments reach the terminal with their control characters escaped: an archive
// can neither retitle the window, clear the screen nor move the cursor.
TEST(VlrTool, ControlCharactersOfNamesAndCommentsAreShownEscaped) {
  TempDir dir;
  // Two terminal sequences: ESC ]0; up to BEL sets the window title, and ESC [2J clears the
  // screen. The entry name below uses ESC [1A, which moves the cursor up a line.
  const std::string comment = "\x1b]0;pwned\x07\x1b[2J";
  Bytes commentBytes(comment.begin(), comment.end());
  const std::string archive = WriteArchive(
      dir, "esc.vlr",
      Concat({MainBlock(0x20), CommentBlock(commentBytes), StoredFile("\x1b[1Aup", Pattern(4)),
              EndBlock()}));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"l", archive},
        std::vector<std::string>{"x", "-o", dir.Join("out"), archive}}) {
    // x runs without -q here because it has to print the entry name for the check to mean
    // anything. Both output streams are searched, since either may reach the terminal.
    const ProgramRun run = Vlr(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string all = run.out + run.err;
    EXPECT_EQ(all.find('\x1b'), std::string::npos) << args[0] << ": " << all;
    EXPECT_EQ(all.find('\x07'), std::string::npos) << args[0];
    // The doubled backslash looks for the four visible characters \x1b, not the control byte:
    // names are escaped, not dropped.
    EXPECT_NE(all.find("\\x1b[1Aup"), std::string::npos) << args[0] << ": " << all;
  }
  EXPECT_NE(Vlr({"l", archive}).out.find("\\x1b]0;pwned\\x07\\x1b[2J"), std::string::npos);
}

}  // namespace
}  // namespace vlr::test

namespace vlr::test {
namespace {

// The unnamed namespace is reopened within the same source file, so Source, Vlr and Snapshot from
// above are in reach.
TEST(VlrTool, Format11ArchivesExtractThroughTheModuleAndRefuseWhatTheyCannotHold) {
  VLR_REQUIRE_SFX_MODULE();
  Source s;
  const std::string sfx = s.dir.Join("old.exe");
  ProgramRun a = Vlr({"a", "-q", "--format", "11", "--solid", "--sfx", "--lang",
                      std::string(VLR_SOURCE_DIR) + "/lang/en.ini", "--module", VLR_SFX_BIN,
                      "--silent", "--target", "%Temp%\\vlr-old", "--", "-C", s.root, sfx, "."});
  ASSERT_EQ(a.exitCode, 0) << a.err;
  ProgramRun l = Vlr({"l", sfx});
  ASSERT_EQ(l.exitCode, 0) << l.err;
  EXPECT_NE(l.out.find("v11"), std::string::npos) << l.out;
  // No entry may be marked with the newer version, or a reader limited to format 11 could not be
  // expected to handle the whole archive.
  EXPECT_EQ(l.out.find("v20"), std::string::npos) << l.out;
  TempDir temp;
  ASSERT_EQ(chmod(sfx.c_str(), 0755), 0);
  ProgramRun run = RunProgram(sfx, {}, {"TMPDIR=" + temp.path()});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(Snapshot(temp.Join("vlr-old")), Snapshot(s.root));

  // Each set is tried alone, so one refusal cannot cover for another. A set may hold an option and
  // its separate value, as --dictionary does.
  const std::vector<std::string> refused[] = {
      {"--method=7"}, {"--method=6"}, {"--rgb=100"}, {"--delta=2"}, {"--dictionary", "8"}, {"--samples=on"},
  };
  for (const auto& extra : refused) {
    std::vector<std::string> args{"a", "-q", "--format", "11"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-C", s.root, s.dir.Join("r.vlr"), "."});
    ProgramRun r = Vlr(args);
    EXPECT_EQ(r.exitCode, 2) << extra[0];
    // Code 2 also stands for an unknown option, so the message has to name --format 11 to show
    // that the combination was the reason.
    EXPECT_NE(r.err.find("--format 11"), std::string::npos) << r.err;
    // The refusal has to come before any output is created; this also lets all the sets share one
    // archive name.
    EXPECT_FALSE(fs::exists(s.dir.Join("r.vlr"))) << extra[0];
  }
  EXPECT_EQ(Vlr({"a", "-q", "--format", "12", "-C", s.root, s.dir.Join("r.vlr"), "."}).exitCode, 2);
}

}  // namespace
}  // namespace vlr::test
