// Unix metadata through the real program: modes and symbolic links survive vlr a and
// vlr x, special files are left out, links that lead out of the target are not made, and
// nothing is written through a link that extraction made.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
}  // namespace vlr::test
