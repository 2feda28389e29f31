// Compressed archives through the real programs: vlr a at several levels, with filters,
// multimedia blocks, solid groups and volumes, then vlr t and vlr x, and a silent
// self-extracting file, each giving back every file byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "pack_support.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vlr::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<u8>;

// Runs the built command-line program as a child process and judges it by exit code, error text
// and the files it leaves. Each test builds a fresh source tree in a temporary directory and keeps
// archives and output beside that tree, not inside it, so they are never packed themselves.
// Packing must succeed before the archive is tested or extracted; then two path-to-content maps,
// of the source and of the result, are compared.
ProgramRun Vlr(const std::vector<std::string>& args) { return RunProgram(VLR_TOOL_BIN, args); }

// Keys are paths relative to root, so trees in different places compare equal. A directory enters
// with empty bytes, so a missing one still makes the maps differ.
std::map<std::string, Bytes> Snapshot(const std::string& root) {
  std::map<std::string, Bytes> all;
  for (const auto& e : fs::recursive_directory_iterator(root))
    all[fs::relative(e.path(), root).string()] =
        e.is_directory() ? Bytes{} : ReadWholeFile(e.path().string());
  return all;
}

// Appends the low n bytes of v, lowest first: 22050 (0x5622) with n = 4 gives 22 56 00 00. n must
// not exceed 4, the width of v.
void Le(Bytes& b, u32 v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<u8>(v >> (8 * i)));
}

// A tree with one file of each kind the packer treats apart.
struct Tree {
  TempDir dir;
  // Initialised from dir, so dir must stay declared before it.
  std::string root = dir.Join("src");
  Tree() {
    fs::create_directories(root + "/bin");
    fs::create_directories(root + "/media");
    WriteWholeFile(root + "/readme.txt", TextLike(60000, 40));
    WriteWholeFile(root + "/readme2.txt", TextLike(30000, 40));  // repeats the first: solid
    WriteWholeFile(root + "/noise.bin", RandomBytes(20000, 41));
    WriteWholeFile(root + "/empty", {});
    Bytes exe = X86Like(70000, 42);
    // Clears the header area so that only the fields set below are non-zero there. Byte 60 points
    // to the PE signature at 0x80, and the machine field after it reads 0x014C, 32-bit x86.
    std::fill(exe.begin(), exe.begin() + 0x100, 0);
    exe[0] = 'M', exe[1] = 'Z', exe[60] = 0x80, exe[0x80] = 'P', exe[0x81] = 'E';
    exe[0x84] = 0x4C, exe[0x85] = 0x01;
    WriteWholeFile(root + "/bin/tool.exe", exe);
    const Bytes samples = Samples8(50000, 2);
    Bytes wav = {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its own 8-byte chunk head: 44 header bytes - 8 = 36, plus the
    // samples.
    Le(wav, 36 + static_cast<u32>(samples.size()), 4);
    for (char c : std::string("WAVEfmt ")) wav.push_back(static_cast<u8>(c));
    // PCM, two channels, 22050 frames a second; at 8 bits a frame is 2 bytes, hence 44100 bytes a
    // second.
    Le(wav, 16, 4), Le(wav, 1, 2), Le(wav, 2, 2), Le(wav, 22050, 4), Le(wav, 44100, 4);
    Le(wav, 2, 2), Le(wav, 8, 2);
    for (char c : std::string("data")) wav.push_back(static_cast<u8>(c));
    Le(wav, static_cast<u32>(samples.size()), 4);
    wav.insert(wav.end(), samples.begin(), samples.end());
    WriteWholeFile(root + "/media/tone.wav", wav);
    const Bytes pixels = RgbImage(64, 80);
    Bytes bmp = {'B', 'M'};
    // Pixels start at 54, after the 14-byte file header and 40-byte info header. A row is 64 * 3 =
    // 192 bytes, a multiple of 4, so it needs no padding.
    Le(bmp, 54 + static_cast<u32>(pixels.size()), 4), Le(bmp, 0, 4), Le(bmp, 54, 4);
    Le(bmp, 40, 4), Le(bmp, 64, 4), Le(bmp, 80, 4), Le(bmp, 1, 2), Le(bmp, 24, 2);
    for (int i = 0; i < 6; ++i) Le(bmp, 0, 4);
    bmp.insert(bmp.end(), pixels.begin(), pixels.end());
    WriteWholeFile(root + "/media/picture.bmp", bmp);
  }
};

// Compares the whole stem, so a1 does not also count a10.
u64 TotalSize(const std::string& dir, const std::string& stem) {
  u64 total = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().stem() == stem) total += fs::file_size(e.path());
  return total;
}

TEST(PackTool, CompressedArchivesExtractByteForByte) {
  Tree t;
  const std::vector<std::vector<std::string>> variants = {
      {"-m1"}, {"-m5"}, {"-m9"}, {"--solid"}, {"--filters=auto", "--solid", "-m3"},
      {"--media=8,2,2", "--x86=off"}, {"--delta=0,2,44"}, {"--dictionary", "0", "-m6"},
      {"--solid", "--volume-size", "20k"},
      {"--solid", "--encrypt", "aes256", "--password-file", "PW"},  // packed, then encrypted
      {"--method=7"}, {"--method=7", "--solid", "-m3", "--filters=auto"},
      {"--method=7", "--solid", "--volume-size", "20k"},
  };
  const std::string pw = t.dir.Join("pw.txt");
  WriteWholeFile(pw, {'s', 'e', 'c', 'r', 'e', 't', '\n'});
  // The uncompressed archive is the yardstick for the size check on every variant.
  ASSERT_EQ(Vlr({"a", "-q", "-m0", "-C", t.root, t.dir.Join("stored.vlr"), "."}).exitCode, 0);
  const u64 stored = TotalSize(t.dir.path(), "stored");
  int n = 0;
  for (const auto& v : variants) {
    const std::string name = "a" + std::to_string(n++);
    std::vector<std::string> args = {"a", "-q", "-C", t.root};
    std::vector<std::string> read;  // options vlr t and x need
    for (const std::string& o : v) args.push_back(o == "PW" ? pw : o);
    // Only the last option is looked at, so a variant with a password must end in PW.
    if (v.back() == "PW") read = {"--password-file", pw};
    args.push_back(t.dir.Join(name + ".vlr"));
    args.push_back(".");
    const ProgramRun a = Vlr(args);
    ASSERT_EQ(a.exitCode, 0) << v[0] << ": " << a.err;
    EXPECT_LT(TotalSize(t.dir.path(), name), stored * 3 / 4) << v[0];
    std::vector<std::string> targs = {"t", "-q"};
    targs.insert(targs.end(), read.begin(), read.end());
    targs.push_back(t.dir.Join(name + ".vlr"));
    const ProgramRun test = Vlr(targs);
    EXPECT_EQ(test.exitCode, 0) << v[0] << ": " << test.out << test.err;
    // A new directory for each variant, so files from an earlier one cannot hide a missing file.
    const std::string out = t.dir.Join("out" + name);
    std::vector<std::string> xargs = {"x", "-q", "-o", out};
    xargs.insert(xargs.end(), read.begin(), read.end());
    xargs.push_back(t.dir.Join(name + ".vlr"));
    const ProgramRun x = Vlr(xargs);
    // Stops here on failure, because Snapshot throws if the output directory does not exist.
    ASSERT_EQ(x.exitCode, 0) << v[0] << ": " << x.err;
    EXPECT_EQ(Snapshot(out), Snapshot(t.root)) << v[0];
  }
}

TEST(PackTool, BadPackOptionsAreRefused) {
  Tree t;
  for (const char* bad : {"--delta=7", "--rgb=0", "--media=12,1,1", "--x86=sometimes"}) {
    const ProgramRun a = Vlr({"a", "-q", bad, "-C", t.root, t.dir.Join("bad.vlr"), "."});
    EXPECT_EQ(a.exitCode, 2) << bad;
    EXPECT_NE(a.err.find("takes"), std::string::npos) << a.err;
  }
}

TEST(PackTool, SilentSelfExtractingFileWithCompressedSolidEntries) {
  VLR_REQUIRE_SFX_MODULE();
  Tree t;
  const std::string sfx = t.dir.Join("setup.exe");
  const ProgramRun a =
      Vlr({"a", "-q", "--sfx", "--lang", std::string(VLR_SOURCE_DIR) + "/lang/en.ini",
           "--module", VLR_SFX_BIN, "--silent", "--target", "%Temp%\\vlr-pack", "--",
           "--solid", "--filters=auto", "-m7", "-C", t.root, sfx, "."});
  ASSERT_EQ(a.exitCode, 0) << a.err;
  TempDir temp;
  ASSERT_EQ(chmod(sfx.c_str(), 0755), 0);
  // TMPDIR decides where %Temp% in the target leads, so the tree is expected in vlr-pack below
  // this directory.
  const ProgramRun run = RunProgram(sfx, {}, {"TMPDIR=" + temp.path()});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(Snapshot(temp.Join("vlr-pack")), Snapshot(t.root));
}

}  // namespace
}  // namespace vlr::test
