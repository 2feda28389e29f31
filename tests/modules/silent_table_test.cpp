// The silent flow end to end, one table for both modules: each self-extracting file is
// made from the same archive and settings with the Linux module (run directly) and with
// the Windows module (run under Wine), and must end with the same exit code and files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/sfx_archive.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vlr::test {
namespace {

namespace fs = std::filesystem;

// The value of the test parameter; it selects the module file, the form of the target path and the
// way the result is started.
enum class Module { Linux, Win32 };

std::string FileText(const std::string& path) {
  auto bytes = ReadWholeFile(path);
  return {bytes.begin(), bytes.end()};
}

// prepare is a plain function pointer, so the table's lambdas cannot capture: the row's folder and
// the module reach them as arguments.
struct Case {
  const char* name;
  void (*prepare)(SfxArchiveSpec* spec, const std::string& dir, Module module);
  int exitCode;
  bool extracted;  // docs\readme.txt and big.bin are in the target folder afterwards
};

// Under Wine the settings need a Windows path, while the checks after the run go on using the
// POSIX path of the same folder.
std::string Target(const std::string& posix, Module module) {
  return module == Module::Win32 ? WinePath(posix) : Internal(posix);
}

// The exit code and the files are judged apart: a missing program gives 8 although the extraction
// before it is complete, so that row still expects the files.
const Case kCases[] = {
    {"plain", [](SfxArchiveSpec*, const std::string&, Module) {}, 0, true},
    {"signed", [](SfxArchiveSpec* s, const std::string&, Module) { s->sign = true; }, 0, true},
    {"volumes",
     [](SfxArchiveSpec* s, const std::string&, Module) { s->archiveVolumeSize = 1500; }, 0,
     true},
    {"missing program",
     [](SfxArchiveSpec* s, const std::string&, Module) { s->settings.runCommand = "none.exe"; },
     8, true},
    {"target below a file",
     [](SfxArchiveSpec* s, const std::string& dir, Module m) {
       // A regular file stands where a parent folder would be needed, so "file/out" cannot be
       // created.
       WriteWholeFile(dir + "/file", {1});
       s->settings.targetFolder = Target(dir + "/file/out", m);
     },
     5, false},
};

class SilentModule : public ::testing::TestWithParam<Module> {
 protected:
  void SetUp() override {
    VLR_REQUIRE_SFX_MODULE();
    // Asked for the Win32 parameter alone, so the Linux runs do not depend on Wine.
    if (GetParam() == Module::Win32) VLR_REQUIRE_WINE();
  }
  // Called once per table row on the same fixture; create_directories accepts a folder that
  // already exists. The Linux module gets its TMPDIR inside the test's own folder.
  ProgramRun Start(const std::string& file) {
    fs::create_directories(dir.Join("tmp"));
    if (GetParam() == Module::Win32) return RunUnderWine(file, {});
    return RunProgram(file, {}, {"TMPDIR=" + dir.Join("tmp")});
  }
  TempDir dir;
};

TEST_P(SilentModule, TableOfRuns) {
  const Module module = GetParam();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // All rows share one fixture object and so one temporary folder; a subfolder per row keeps
    // their files apart. Names such as "missing program" also put a space into the paths.
    const std::string root = dir.Join(c.name);
    fs::create_directories(root);
    SfxArchiveSpec spec;
    spec.language = ReadWholeFile(std::string(VLR_SOURCE_DIR) + "/lang/en.ini");
    spec.settings.silent = 1;
    spec.settings.targetFolder = Target(root + "/out", module);
    spec.items = {{"docs\\", ""}, {"docs\\readme.txt", "read me\r\n"},
                  {"big.bin", std::string(4000, 'b')}};
    if (module == Module::Win32) spec.module = WindowsModulePath();
    // Runs after the defaults are set, so a row can override them, and before the file is written
    // from the spec.
    c.prepare(&spec, root, module);
    const std::string file = root + "/setup.exe";
    // A failure here ends the whole table, while the EXPECT checks below let the later rows run.
    ASSERT_TRUE(WriteSfxArchive(file, spec));
    ProgramRun run = Start(file);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    // Wine may print messages of its own, so silence is checked for the Linux module only.
    if (module == Module::Linux) {
      EXPECT_EQ(run.out + run.err, "") << "silent mode shows nothing";
    }
    if (c.extracted) {
      EXPECT_EQ(FileText(root + "/out/docs/readme.txt"), "read me\r\n");
      EXPECT_EQ(FileText(root + "/out/big.bin"), std::string(4000, 'b'));
    } else {
      EXPECT_FALSE(fs::exists(root + "/out"));
    }
  }
}

TEST_P(SilentModule, DamagedDataEndsWithItsCodeAndKeepsNoFile) {
  SfxArchiveSpec spec;
  spec.language = ReadWholeFile(std::string(VLR_SOURCE_DIR) + "/lang/en.ini");
  spec.settings.silent = 1;
  spec.settings.targetFolder = Target(dir.Join("out"), GetParam());
  spec.items = {{"readme.txt", "read me\r\n"}};
  if (GetParam() == Module::Win32) spec.module = WindowsModulePath();
  const std::string file = dir.Join("damaged.exe");
  ASSERT_TRUE(WriteSfxArchive(file, spec));
  auto bytes = ReadWholeFile(file);
  const std::string all(bytes.begin(), bytes.end());
  // Relies on the text lying uncompressed in the file. The last match is taken because the archive
  // follows the module, and swapping one byte for another leaves sizes and offsets as they were.
  bytes[all.rfind("read me")] = 'R';  // the stored data no longer matches its CRC
  WriteWholeFile(file, bytes);
  EXPECT_EQ(Start(file).exitCode, 4);
}

// The suffix makes names such as Modules/SilentModule.TableOfRuns/Linux, so one module can be
// picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Modules, SilentModule, ::testing::Values(Module::Linux, Module::Win32),
                         [](const ::testing::TestParamInfo<Module>& param) {
                           return param.param == Module::Linux ? "Linux" : "Win32";
                         });

}  // namespace
}  // namespace vlr::test

namespace vlr::test {
namespace {

// What only the Windows module does: special folders from the shell, and the program
// after extraction started through the shell's "open" verb in the target folder.
class WindowsRules : public ::testing::Test {
 protected:
  void SetUp() override {
    VLR_REQUIRE_SFX_MODULE();
    VLR_REQUIRE_WINE();
    spec.language = ReadWholeFile(std::string(VLR_SOURCE_DIR) + "/lang/en.ini");
    spec.module = WindowsModulePath();
    spec.settings.silent = 1;
    spec.items = {{"docs\\readme.txt", "read me\r\n"}};
  }
  // The one path below the prefix's user folders that ends with tail; empty when none.
  static std::string FindBelowUsers(const std::string& tail) {
    const fs::path users = fs::path(VLR_BINARY_DIR) / "wineprefix/drive_c/users";
    // Searches the whole tree, so the caller need not know the user's folder name. The iterator
    // throws if the users folder does not exist.
    for (const auto& entry : fs::recursive_directory_iterator(
             users, fs::directory_options::skip_permission_denied)) {
      const std::string path = entry.path().string();
      // The length test comes first because the unsigned subtraction would wrap for a path shorter
      // than the tail.
      if (path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0)
        return path;
    }
    return "";
  }
  TempDir dir;
  SfxArchiveSpec spec;
};

TEST_F(WindowsRules, SpecialFolderMacrosComeFromTheShell) {
  // The target lies in the Wine prefix, outside the temporary folder, so it borrows that folder's
  // name to stay distinct: "/tmp/abc/" would give "vlr-abc".
  const std::string name = "vlr-" + fs::path(dir.Join("")).parent_path().filename().string();
  spec.settings.targetFolder = "%AppData%\\" + name;
  ASSERT_TRUE(WriteSfxArchive(dir.Join("setup.exe"), spec));
  ASSERT_EQ(RunUnderWine(dir.Join("setup.exe"), {}).exitCode, 0);
  const std::string found = FindBelowUsers("/AppData/Roaming/" + name + "/docs/readme.txt");
  ASSERT_FALSE(found.empty()) << "%AppData% is the user's roaming application data folder";
  EXPECT_EQ(FileText(found), "read me\r\n");
  // Two steps up from docs/readme.txt is the folder named above; TempDir does not cover it, so it
  // is removed here.
  fs::remove_all(fs::path(found).parent_path().parent_path());
}

TEST_F(WindowsRules, TheProgramIsOpenedInTheTargetFolderWithItsParameters) {
  // The relative output name shows which folder the program was started in. With no space before
  // ">", echo adds no trailing blank to the line.
  spec.items.push_back({"run.bat", "@echo %1 %2> started.txt\r\n"});
  spec.settings.targetFolder = WinePath(dir.Join("out"));
  spec.settings.runCommand = "run.bat|first second";
  ASSERT_TRUE(WriteSfxArchive(dir.Join("setup.exe"), spec));
  ASSERT_EQ(RunUnderWine(dir.Join("setup.exe"), {}).exitCode, 0);
  std::string text;
  // The module can exit before the batch file has written, so this polls for about 10 seconds (100
  // times 0.1). It waits for text, not just for the file, because the redirection creates the file
  // empty first.
  for (int i = 0; i < 100 && text.empty(); ++i) {
    text = fs::exists(dir.Join("out/started.txt")) ? FileText(dir.Join("out/started.txt")) : "";
    if (text.empty()) RunProgram("/bin/sleep", {"0.1"});
  }
  EXPECT_EQ(text, "first second\r\n");
}

}  // namespace
}  // namespace vlr::test
