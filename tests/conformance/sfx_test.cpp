// Self-extracting files put together by hand: the real module padded to 50000 bytes, a data
// block of our own (header, Windows-1252 language text, settings record field by field) and
// an archive or the first volume of one. The module runs silently in a child process with
// its temporary folder and drive letters pointing into the test's folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "conformance/archive_writer.h"
#include "conformance/engine_harness.h"
#include "conformance/environment.h"
#include "conformance/lz_writer.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vlr::conf {
namespace {

namespace fs = std::filesystem;

Bytes Module() {
  const Bytes m = test::ReadWholeFile(VLR_SFX_BIN);
  if (m.empty()) ADD_FAILURE() << "no module at " << VLR_SFX_BIN;
  return m;
}

struct Content {
  Bytes text = SampleText(30000, 1);
  Bytes code = Noise(2).Fill(5000);
  Bytes note = ToBytes("read me\r\n");
  std::vector<std::pair<std::string, Bytes>> Files(const std::string& prefix = "") const {
    return {{prefix + "bin/code.bin", code}, {prefix + "docs/text.txt", text}, {prefix + "note.txt", note}};
  }
};

// The entries of Content: a folder, an LZ entry with the x86 filter, a stored one, and one
// compressed without a filter.
Archive ContentArchive(const Content& c, u16 mainFlags = 0) {
  Archive a;
  a.Add(MainBlock(mainFlags));
  a.Add(FolderBlock(0, 0x10, "docs"));
  lz::Writer w(1u << 16);
  {
    FileFields f;
    f.name = "docs\\text.txt";
    f.method = 1;
    f.flags = DictionaryBits(1);
    f.crc = CrcRegister(c.text);
    f.unpackedSize = c.text.size();
    a.File(f, lz::CompressEntry(w, c.text, {}, false));
  }
  {
    lz::FilterParams x86;
    x86.flags = 2;
    lz::EntryPlan plan;
    plan.filter = &x86;
    FileFields f;
    f.name = "bin\\code.bin";
    f.method = 4;
    f.filterHeader = 1;
    f.flags = DictionaryBits(1);
    f.crc = CrcRegister(c.code);
    f.unpackedSize = c.code.size();
    a.File(f, lz::CompressEntry(w, c.code, plan, false));
  }
  a.Stored("note.txt", c.note);
  return a;
}

class SfxRun : public testing::Test {
 protected:
  void SetUp() override {
    // A module built with sanitizers is far too large for its archive to start within the
    // first 256 KiB; such builds cannot make self-extracting files at all.
    VLR_REQUIRE_SFX_MODULE();
    tmp = dir.Join("tmp");
    drive = dir.Join("drive_c");
    fs::create_directories(tmp);
    fs::create_directories(drive);
  }
  // Writes the file as an executable and runs it with no terminal.
  test::ProgramRun Run(const std::string& path, const Bytes& file) {
    WriteFile(path, file);
    fs::permissions(path, fs::perms::owner_all);
    return test::RunProgram(path, {}, {"TMPDIR=" + tmp, "VLR_DRIVE_C=" + drive, TimeZoneEnv(),
                                       "LC_ALL=C.UTF-8", "VLR_SFX_DUMP="});
  }
  bool TempFolderClean() const {
    for (const auto& e : fs::directory_iterator(tmp))
      if (e.path().extension() == ".~cx") return false;
    return true;
  }
  test::TempDir dir;
  std::string tmp, drive;
};

TEST_F(SfxRun, SilentIntoMacroAndPlainFolders) {
  const Content c;
  Archive a = ContentArchive(c);
  a.Add(EndBlock());
  struct Case {
    const char* target;
    std::string where;  // POSIX folder the files must land in
  };
  const Case cases[] = {{"%Temp%\\conformance out", tmp + "/conformance out"},
                        {"C:\\dest\\deeper", drive + "/dest/deeper"},
                        {"", dir.Join("run")}};  // empty: the folder of the file itself
  for (const Case& k : cases) {
    SCOPED_TRACE(k.target);
    SfxSettingsFields s;
    s.silent = 1;
    s.targetFolder = k.target;
    const Bytes file = SelfExtractor(Module(), DataBlock(LanguageText(), s), a.Serialize());
    const auto run = Run(dir.Join("run/setup.exe"), file);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    auto got = FilesBelow(k.where);
    std::erase_if(got, [](const auto& f) { return f.first == "setup.exe"; });
    EXPECT_EQ(got, c.Files());
    EXPECT_TRUE(fs::is_directory(k.where + "/docs"));
    EXPECT_TRUE(TempFolderClean());
  }
}

TEST_F(SfxRun, FirstVolumeInsideTheProgram) {
  // setup.exe holds the module, the data block and the first volume; setup.001 and
  // setup.002 lie beside it. The split entry starts in the program file.
  const Content c;
  const Bytes big = SampleText(200000, 7);  // parts larger than one 64 KiB read
  auto part = [&](Archive& v, std::size_t from, std::size_t n, u16 flags) {
    FileFields f;
    f.name = "split.txt";
    f.flags = flags;
    f.crc = CrcRegister(big);
    f.unpackedSize = big.size();
    v.File(f, Bytes(big.begin() + static_cast<long>(from), big.begin() + static_cast<long>(from + n)));
  };
  Archive v1 = ContentArchive(c, kMainVolumes);
  part(v1, 0, 70001, kFileToNext);
  v1.Add(EndBlock());
  Archive v2;
  v2.Add(MainBlock(kMainVolumes));
  part(v2, 70001, 80002, kFileToNext | kFileFromPrevious);
  v2.Add(EndBlock());
  Archive v3;
  v3.Add(MainBlock(kMainVolumes | kMainLastVolume));
  part(v3, 150003, 49997, kFileFromPrevious);
  v3.Add(EndBlock());
  WriteFile(dir.Join("run/setup.001"), v2.Serialize());
  WriteFile(dir.Join("run/setup.002"), v3.Serialize());
  SfxSettingsFields s;
  s.targetFolder = "%Temp%\\vol";
  const auto run = Run(dir.Join("run/setup.exe"),
                       SelfExtractor(Module(), DataBlock(LanguageText(), s), v1.Serialize()));
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  auto want = c.Files();
  want.push_back({"split.txt", big});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(FilesBelow(tmp + "/vol"), want);

  // The tool and the reader find the archive inside the program file too.
  const auto x = Tool({"x", "-o", dir.Join("tool"), dir.Join("run/setup.exe")});
  EXPECT_EQ(x.exitCode, 0) << x.out << x.err;
  EXPECT_EQ(FilesBelow(dir.Join("tool")), want);
  const ListOutcome l = ListArchive(dir.Join("run/setup.exe"));
  EXPECT_EQ(l.list, kResultOk);
  EXPECT_EQ(l.info.multiVolume, 1u);
  EXPECT_EQ(l.info.fileCount, 4u);
}

TEST_F(SfxRun, FailuresEndWithTheirExitCodes) {
  const Content c;
  SfxSettingsFields s;
  s.targetFolder = "%Temp%\\fail";
  const Bytes block = DataBlock(LanguageText(), s);
  struct Case {
    const char* name;
    Bytes archive;
    int exitCode;
  };
  Archive good = ContentArchive(c);
  good.Add(EndBlock());
  Bytes damaged = good.Serialize();
  damaged[damaged.size() - 7 - 3] ^= 0x55;  // inside the stored note's data: its CRC fails
  Archive badHeader = ContentArchive(c);
  badHeader.pieces[1].bytes[8] ^= 1;  // the folder block's CRC no longer matches
  // An encrypted entry: the password prompt has no terminal and answers stop.
  Archive encrypted;
  encrypted.Add(MainBlock(0));
  FileFields f;
  f.name = "secret.txt";
  f.flags = kFileAes128;
  f.crc = CrcRegister(c.note);
  f.unpackedSize = c.note.size();
  encrypted.File(f, EncryptEntry(1, "pw", c.note));
  encrypted.Add(EndBlock());
  const Case cases[] = {
      {"encrypted entry, nobody to ask", encrypted.Serialize(), 9},
      {"no archive after the data block", {}, 3},
      {"data CRC error", damaged, 4},
      {"header CRC error", badHeader.Serialize(), 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto run = Run(dir.Join("run/setup.exe"), SelfExtractor(Module(), block, k.archive));
    EXPECT_EQ(run.exitCode, k.exitCode) << run.out << run.err;
    EXPECT_TRUE(TempFolderClean());
  }
  EXPECT_FALSE(Exists(tmp + "/fail/secret.txt"));  // the cancelled entry left nothing
  // A data block that starts before offset 50000 is not found: the early error -1.
  if (Module().size() + 18 < 50000) {
    Bytes tooEarly = Module();
    Append(tooEarly, block);
    Append(tooEarly, good.Serialize());
    const auto run = Run(dir.Join("run/early.exe"), tooEarly);
    EXPECT_EQ(run.exitCode, 255) << run.out << run.err;
  }
}

}  // namespace
}  // namespace vlr::conf
