// Unix metadata through the real program: modes and symbolic links survive vlr a and
// vlr x, special files are left out, links that lead out of the target are not made, and
// nothing is written through a link that extraction made.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../engine/fixture.h"
#include "support/run_program.h"

namespace vlr::test {
namespace {

namespace fs = std::filesystem;

ProgramRun Vlr(const std::vector<std::string>& args) { return RunProgram(VLR_TOOL_BIN, args); }

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

std::string LinkOf(const std::string& path) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(path, ec);
  return ec ? std::string("(not a link)") : target.string();
}

// A tree with an executable, a private file, a folder of its own mode, links of every
// kind and a FIFO.
struct UnixTree {
  TempDir dir;
  std::string src = dir.Join("src");
  UnixTree() {
    fs::create_directories(src + "/d/e");
    WriteText(src + "/run.sh", "#!/bin/sh\necho hi\n");
    ::chmod((src + "/run.sh").c_str(), 0755);
    WriteText(src + "/d/secret.txt", "secret\n");
    ::chmod((src + "/d/secret.txt").c_str(), 0600);
    ::chmod((src + "/d/e").c_str(), 0750);
    fs::create_symlink("d/secret.txt", src + "/to-file");
    fs::create_symlink("d", src + "/to-folder");
    fs::create_symlink("nowhere", src + "/dangling");
    fs::create_symlink("../secret.txt", src + "/d/e/up-inside");
    fs::create_symlink("/etc/passwd", src + "/absolute");
    fs::create_symlink("../../outside", src + "/d/climbs-out");
    ::mkfifo((src + "/fifo").c_str(), 0644);
  }
};

TEST(VlrUnix, ModesAndLinksRoundTrip) {
  UnixTree t;
  const std::string archive = t.dir.Join("u.vlr");
  // With the times too: the entries' sub-blocks form a chain.
  ProgramRun a = Vlr({"a", "-q", "--times", "-C", t.src, archive, "."});
  ASSERT_EQ(a.exitCode, 0) << a.err;
  EXPECT_NE(a.err.find("fifo (not a file or folder)"), std::string::npos) << a.err;
  EXPECT_NE(a.err.find(t.src + "/fifo"), std::string::npos) << "native path: " << a.err;
  // Links are listed as entries without data; the link to a folder is no folder.
  const ProgramRun l = Vlr({"l", archive});
  EXPECT_NE(l.out.find("to-folder"), std::string::npos) << l.out;
  EXPECT_EQ(l.out.find("to-folder/"), std::string::npos) << l.out;

  ::umask(022);
  const std::string out = t.dir.Join("out");
  const ProgramRun x = Vlr({"x", "-q", "-o", out, archive});
  // Two links lead out of the target: reported, not made, and the run's exit code says so.
  EXPECT_EQ(x.exitCode, 8) << x.err;
  EXPECT_NE(x.err.find("absolute: a symbolic link leading out"), std::string::npos) << x.err;
  EXPECT_NE(x.err.find("d/climbs-out: a symbolic link leading out"), std::string::npos) << x.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(out + "/absolute")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(out + "/d/climbs-out")));

  struct Case {
    const char* path;
    mode_t mode;         // type and permission bits expected
    const char* target;  // for links
  } cases[] = {
      {"run.sh", S_IFREG | 0755, nullptr},
      {"d/secret.txt", S_IFREG | 0600, nullptr},
      {"d/e", S_IFDIR | 0750, nullptr},
      {"to-file", S_IFLNK, "d/secret.txt"},
      {"to-folder", S_IFLNK, "d"},
      {"dangling", S_IFLNK, "nowhere"},
      {"d/e/up-inside", S_IFLNK, "../secret.txt"},
  };
  for (const Case& c : cases) {
    const std::string p = out + "/" + c.path;
    const mode_t m = ModeOf(p);
    if (c.target != nullptr) {
      EXPECT_TRUE(S_ISLNK(m)) << c.path;
      EXPECT_EQ(LinkOf(p), c.target) << c.path;
    } else {
      EXPECT_EQ(m & (S_IFMT | 07777), c.mode) << c.path << std::oct << " " << m;
    }
  }
  EXPECT_EQ(std::ifstream(out + "/d/e/up-inside").rdbuf() != nullptr, true);
  EXPECT_FALSE(fs::exists(out + "/fifo"));

  // Allowed on request; without modes, links become empty files and bits stay default.
  const std::string all = t.dir.Join("all");
  EXPECT_EQ(Vlr({"x", "-q", "--outside-links", "-o", all, archive}).exitCode, 0);
  EXPECT_EQ(LinkOf(all + "/absolute"), "/etc/passwd");
  const std::string plain = t.dir.Join("plain");
  EXPECT_EQ(Vlr({"x", "-q", "--no-modes", "-o", plain, archive}).exitCode, 0);
  EXPECT_TRUE(S_ISREG(ModeOf(plain + "/to-file")));
  EXPECT_EQ(fs::file_size(plain + "/to-file"), 0u);
}

// The umask limits what is restored, and set-id bits come back only when asked for.
TEST(VlrUnix, UmaskAndSpecialBits) {
  TempDir dir;
  const std::string src = dir.Join("src");
  fs::create_directories(src);
  WriteText(src + "/tool", "x");
  ASSERT_EQ(::chmod((src + "/tool").c_str(), 04777), 0);
  const std::string archive = dir.Join("s.vlr");
  ASSERT_EQ(Vlr({"a", "-q", "-C", src, archive, "."}).exitCode, 0);
  const mode_t old = ::umask(027);
  EXPECT_EQ(Vlr({"x", "-q", "-o", dir.Join("a"), archive}).exitCode, 0);
  EXPECT_EQ(Vlr({"x", "-q", "--special-bits", "-o", dir.Join("b"), archive}).exitCode, 0);
  ::umask(old);
  EXPECT_EQ(ModeOf(dir.Join("a/tool")) & 07777, 0750u);
  EXPECT_EQ(ModeOf(dir.Join("b/tool")) & 07777, 04750u);
}

// --dereference stores what a link to a file points to; links to folders are then left out.
TEST(VlrUnix, DereferenceStoresTheFiles) {
  UnixTree t;
  const std::string archive = t.dir.Join("d.vlr");
  const ProgramRun a = Vlr({"a", "-q", "--dereference", "-C", t.src, archive, "."});
  ASSERT_EQ(a.exitCode, 0) << a.err;
  EXPECT_NE(a.err.find("leaving out the link"), std::string::npos) << a.err;
  const std::string out = t.dir.Join("out");
  ASSERT_EQ(Vlr({"x", "-q", "-o", out, archive}).exitCode, 0);
  EXPECT_TRUE(S_ISREG(ModeOf(out + "/to-file")));
  EXPECT_EQ(ModeOf(out + "/to-file") & 0777, 0600u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(out + "/to-folder")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(out + "/dangling")));
}

// A link made by the run is never written through: an archive that holds a link to a
// folder inside the target and then a file below that link fails that file, and the
// folder the link points to receives nothing.
TEST(VlrUnix, NothingIsWrittenThroughALinkTheRunMade) {
  TempDir dir;
  const std::string src = dir.Join("src");
  fs::create_directories(src + "/real");
  fs::create_symlink("real", src + "/via");
  const std::string first = dir.Join("link.vlr");
  ASSERT_EQ(Vlr({"a", "-q", "-C", src, first, "."}).exitCode, 0);
  // A second archive with a real folder "via" holding a file: extracted on top of the
  // first, its file would go through the link into real/.
  const std::string src2 = dir.Join("src2");
  fs::create_directories(src2 + "/via");
  WriteText(src2 + "/via/planted.txt", "planted");
  const std::string second = dir.Join("file.vlr");
  ASSERT_EQ(Vlr({"a", "-q", "-C", src2, second, "."}).exitCode, 0);
  const std::string out = dir.Join("out");
  ASSERT_EQ(Vlr({"x", "-q", "-o", out, first}).exitCode, 0);
  ASSERT_EQ(LinkOf(out + "/via"), "real");
  const ProgramRun x = Vlr({"x", "-q", "--overwrite", "always", "-o", out, second});
  EXPECT_NE(x.exitCode, 0) << x.err;
  EXPECT_FALSE(fs::exists(out + "/real/planted.txt"));
  EXPECT_EQ(LinkOf(out + "/via"), "real");
}

// The self-extracting module restores modes and makes links as vlr x does.
TEST(VlrUnix, SelfExtractingFileRestoresModesAndLinks) {
  VLR_REQUIRE_SFX_MODULE();
  UnixTree t;
  const std::string sfx = t.dir.Join("setup");
  const std::string target = t.dir.Join("installed");
  ProgramRun a = Vlr({"a", "-q", "--sfx", "--lang", "en", "--silent", "--target", target, "--",
                      "-C", t.src, sfx, "."});
  ASSERT_EQ(a.exitCode, 0) << a.err;
  const ProgramRun run = RunProgram(sfx, {});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ModeOf(target + "/run.sh") & 0777, 0755u);
  EXPECT_EQ(ModeOf(target + "/d/secret.txt") & 0777, 0600u);
  EXPECT_EQ(LinkOf(target + "/to-file"), "d/secret.txt");
  EXPECT_FALSE(fs::exists(fs::symlink_status(target + "/absolute")));
}

// A file with several hard links is stored once; extraction gives it all its names again.
TEST(VlrUnix, HardLinksAreStoredOnce) {
  TempDir dir;
  const std::string src = dir.Join("src");
  fs::create_directories(src + "/sub");
  WriteWholeFile(src + "/a.bin", Pattern(100000));
  fs::create_hard_link(src + "/a.bin", src + "/b.bin");
  fs::create_hard_link(src + "/a.bin", src + "/sub/c.bin");
  const std::string archive = dir.Join("h.vlr");
  ASSERT_EQ(Vlr({"a", "-q", "-m0", "-C", src, archive, "."}).exitCode, 0);
  EXPECT_LT(fs::file_size(archive), 150000u) << "the data is in the archive once";
  const std::string out = dir.Join("out");
  ASSERT_EQ(Vlr({"x", "-q", "-o", out, archive}).exitCode, 0);
  struct stat a {}, b {}, c {};
  ASSERT_EQ(::stat((out + "/a.bin").c_str(), &a), 0);
  ASSERT_EQ(::stat((out + "/b.bin").c_str(), &b), 0);
  ASSERT_EQ(::stat((out + "/sub/c.bin").c_str(), &c), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_ino, c.st_ino);
  EXPECT_EQ(a.st_nlink, 3u);
  EXPECT_EQ(ReadWholeFile(out + "/sub/c.bin"), Pattern(100000));
  // A second name alone has nothing to link to: that entry fails, nothing is made.
  const std::string alone = dir.Join("alone");
  EXPECT_EQ(Vlr({"x", "-q", "-o", alone, archive, "sub/c.bin"}).exitCode, 5);
  EXPECT_FALSE(fs::exists(alone + "/sub/c.bin"));
}

// Runs the command line in the background of a shell and, once a file shows up in the
// folder watched (the run is then under way), sends it the signal; gives the command's
// exit code.
int InterruptedExitCode(const std::string& command, const char* signal, const std::string& watch,
                        int before = 0) {
  const std::string script = command + " >/dev/null 2>&1 & pid=$!; n=0; "
                             "while [ $(ls -A '" + watch + "' | wc -l) -le " + std::to_string(before) +
                             " ] && [ $n -lt 20000 ]; do n=$((n+1)); done; kill -" + signal +
                             " $pid; wait $pid; exit $?";
  const ProgramRun run = RunProgram("/bin/sh", {"-c", script});
  return run.exitCode;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A stop signal during vlr a ends it with exit 9 and leaves nothing behind: no archive
// under its name, no temporary file, and an archive being replaced (-f) stays as it was.
TEST(VlrUnix, InterruptedPackingLeavesNothing) {
  TempDir dir;
  const std::string src = dir.Join("src");
  fs::create_directories(src);
  {
    // Data that takes a while to pack.
    std::ofstream f(src + "/big.bin", std::ios::binary);
    u32 x = 12345;
    std::string block(1 << 20, '\0');
    for (int m = 0; m < 32; ++m) {
      for (auto& c : block) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>((x >> 24) & 0x3F);
      }
      f << block;
    }
  }
  // Each run writes into a folder of its own; the watch sees its temporary archive.
  for (const char* signal : {"INT", "TERM", "HUP"}) {
    const std::string out = dir.Join(std::string("out-") + signal);
    fs::create_directories(out);
    const std::string command = "exec '" + std::string(VLR_TOOL_BIN) + "' a -q -m5 -C '" + src +
                                "' '" + out + "/new.vlr' big.bin";
    EXPECT_EQ(InterruptedExitCode(command, signal, out), 9) << signal;
    const std::vector<std::string> left = FilesIn(out);
    EXPECT_TRUE(left.empty()) << signal << " " << (left.empty() ? "" : left.front());
  }
  const std::string out = dir.Join("replace");
  fs::create_directories(out);
  const std::string old = out + "/kept.vlr";
  WriteText(old, "old archive");
  const std::string command = "exec '" + std::string(VLR_TOOL_BIN) + "' a -q -f -m5 -C '" + src +
                              "' '" + old + "' big.bin";
  // The signal comes once the temporary archive stands beside the old one.
  EXPECT_EQ(InterruptedExitCode(command, "INT", out, 1), 9);
  EXPECT_EQ(FilesIn(out), std::vector<std::string>{"kept.vlr"});
  const Bytes kept = ReadWholeFile(old);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "old archive");
}

// A stop signal during vlr x ends it with exit 9; the file being written is not left
// under its name or a temporary one.
TEST(VlrUnix, InterruptedExtractionLeavesNoPartialFile) {
  TempDir dir;
  const std::string src = dir.Join("src");
  fs::create_directories(src);
  WriteWholeFile(src + "/big.bin", Pattern(96 << 20));
  const std::string archive = dir.Join("x.vlr");
  ASSERT_EQ(Vlr({"a", "-q", "-m0", "-C", src, archive, "."}).exitCode, 0);
  const std::string out = dir.Join("out");
  fs::create_directories(out);
  // The signal comes once the file being written shows up under its temporary name.
  const std::string command = "exec '" + std::string(VLR_TOOL_BIN) + "' x -q -o '" + out + "' '" +
                              archive + "'";
  const int code = InterruptedExitCode(command, "INT", out);
  if (code == 0) GTEST_SKIP() << "the extraction ended before the signal came";
  EXPECT_EQ(code, 9);
  EXPECT_TRUE(FilesIn(out).empty()) << FilesIn(out).size();
}

}  // namespace
}  // namespace vlr::test
