// The real programs: `vlr sfx` assembles a self-extracting file, and the module started
// from it loads every message and setting, or ends with its early error code and text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include "common/sfx_format.h"
#include "pack/sfx_block.h"
#include "shell/data_block.h"
#include "support/run_program.h"
#include "support/sfx_archive.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"

namespace vlr::test {
namespace {

namespace fs = std::filesystem;

// The tests' module (the shipped one with the state dump); kShipped is the shipped one.
const std::string kModule = VLR_SFX_DIAG_BIN;
const std::string kShipped = VLR_SFX_BIN;
const std::string kTool = VLR_TOOL_BIN;
const std::string kGerman = std::string(VLR_SOURCE_DIR) + "/lang/de.ini";

// The add option keeps the permissions the file already has; plain replacement would leave the
// owner with execute permission alone, and the file could not be read back.
void MakeExecutable(const std::string& path) {
  fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
}

// Reads the module's dump into name -> value, undoing its escapes.
std::map<std::string, std::string> ReadDump(const std::string& path) {
  auto bytes = ReadWholeFile(path);
  std::map<std::string, std::string> values;
  std::string line;
  // A raw newline always ends an entry, so line breaks inside a value have to arrive escaped. Text
  // after the last newline is dropped.
  for (u8 b : bytes) {
    if (b != '\n') {
      line += static_cast<char>(b);
      continue;
    }
    // The first equals sign separates name and value, so a value such as "/S /D=x" keeps its own.
    std::size_t eq = line.find('=');
    std::string value;
    for (std::size_t i = eq + 1; i < line.size(); ++i) {
      // A backslash takes the next character with it: r, n and t become control characters and
      // anything else stands for itself, so a doubled backslash gives one. A single backslash at
      // the end of the line is kept.
      if (line[i] == '\\' && i + 1 < line.size()) {
        char e = line[++i];
        value += e == 'r' ? '\r' : e == 'n' ? '\n' : e == 't' ? '\t' : e;
      } else {
        value += line[i];
      }
    }
    values[line.substr(0, eq)] = value;
    line.clear();
  }
  return values;
}

// Built assembles setup.exe in the test's folder, Start runs a file with its temp folder below the
// same place, and Dump does such a run and parses what the module wrote. The helpers check with
// EXPECT, so a failed step is recorded and the test goes on.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { VLR_REQUIRE_SFX_MODULE(); }
  // Runs vlr sfx with args and the output path; returns the run.
  ProgramRun Sfx(std::vector<std::string> args, const std::string& output) {
    // The default module goes in front of the caller's arguments. A test that passes its own
    // --module therefore adds a second, later one, and the test with the oversized module relies
    // on the later one being used.
    args.insert(args.begin(), {"sfx", "--module", kModule});
    args.push_back(output);
    // The tests pass UTF-8 arguments and expect Windows-1252 in the module, so the tool runs under
    // a UTF-8 locale.
    return RunProgram(kTool, args, {"LC_ALL=de_DE.UTF-8"});
  }
  std::string Built(const std::vector<std::string>& args) {
    std::string out = dir.Join("setup.exe");
    ProgramRun run = Sfx(args, out);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(::access(out.c_str(), X_OK), 0) << "vlr sfx leaves its output runnable";
    return out;
  }
  ProgramRun Start(const std::string& file, const std::vector<std::string>& args = {},
                   std::vector<std::string> env = {}) {
    // With the temp folder inside the test's own folder, a test can check that a run leaves
    // nothing behind. The list is taken by value because it is extended here.
    env.push_back("TMPDIR=" + dir.Join("tmp"));
    fs::create_directories(dir.Join("tmp"));
    return RunProgram(file, args, env);
  }
  std::map<std::string, std::string> Dump(const std::string& file,
                                          const std::vector<std::string>& args = {}) {
    std::string dump = dir.Join("dump.txt");
    // A dump from an earlier run is removed first; otherwise a module that wrote none would pass
    // with the old values when a test dumps twice.
    fs::remove(dump);
    ProgramRun run = Start(file, args, {"VLR_SFX_DUMP=" + dump});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return ReadDump(dump);
  }
  // A self-extracting file assembled in-process from the real module.
  std::string Assembled(const std::vector<u8>& block) {
    std::vector<u8> module = ReadWholeFile(kModule);
    std::vector<u8> file;
    std::string error;
    EXPECT_TRUE(pack::AssembleSfx(module, block, &file, &error)) << error;
    std::string path = dir.Join("made.exe");
    WriteWholeFile(path, file);
    MakeExecutable(path);
    return path;
  }

  // It belongs to the base class, so it already exists when the constructor of a derived fixture
  // builds paths from it.
  TempDir dir;
};

TEST_F(ModuleTest, EveryMessageAndSettingReachesTheModule) {
  // The intro text literal is split after \x9F because the following e would otherwise be read as
  // one more hex digit.
  std::string file = Built({"--lang", kGerman, "--intro-caption", "Willkommen", "--intro-text",
                            "Gr\xC3\xBC\xC3\x9F" "e\nZeile 2", "--intro-style", "2", "--about",
                            "Paket 1.0", "--target", "C:\\Temp", "--run", "setup.exe|/S /D=x",
                            "--overwrite", "--silent", "--mode2-command", "m2.exe|-q",
                            "--mode2-command2", "second"});
  auto dump = Dump(file);

  // The expected messages come from the same language file through the shell's own loader, and
  // each index is compared with the dump.
  shell::LanguageTable expected{};
  ASSERT_EQ(shell::LoadLanguageTable(Internal(kGerman).c_str(), &expected), 1);
  for (int i = 0; i < sfx::kMessageCount; ++i) {
    EXPECT_EQ(dump["message." + std::to_string(i)], expected.text[i]) << "message " << i;
  }
  // The loop above reads texts owned by the table, so it is released only after the last
  // comparison.
  shell::FreeLanguageTable(&expected);
  // The loop uses the shell's loader for its expectations, so a few literal texts check the result
  // independently of that loader.
  EXPECT_EQ(dump["message.0"], "OK");
  EXPECT_EQ(dump["message.44"], "Fehler (%u) in %s.");
  EXPECT_EQ(dump["message.14"],
            "Klicken Sie bitte auf die Schaltfl\xE4" "che 'Entpacken',\r\num alle Dateien dieses "
            "Archives zu extrahieren.");

  EXPECT_EQ(dump["mode"], "0");
  EXPECT_EQ(dump["reserved1"], "0");
  EXPECT_EQ(dump["reserved2"], "0");
  EXPECT_EQ(dump["introCaption"], "Willkommen");
  EXPECT_EQ(dump["introText"], "Gr\xFC\xDF" "e\nZeile 2") << "taken into Windows-1252";
  EXPECT_EQ(dump["introStyle"], "2");
  EXPECT_EQ(dump["aboutText"], "Paket 1.0");
  EXPECT_EQ(dump["targetFolder"], "C:\\Temp");
  // The value "setup.exe|/S /D=x" is split at the bar: the program goes to one setting, its
  // parameters to another.
  EXPECT_EQ(dump["runCommand"], "setup.exe");
  EXPECT_EQ(dump["runParameters"], "/S /D=x");
  EXPECT_EQ(dump["overwriteOption"], "1");
  EXPECT_EQ(dump["silent"], "1");
  EXPECT_EQ(dump["reserved3"], "");
  EXPECT_EQ(dump["mode2Command"], "m2.exe|-q") << "mode 0 leaves the mode-2 commands alone";
  EXPECT_EQ(dump["mode2Command2"], "second");
  EXPECT_EQ(dump["reserved4"], "");
  EXPECT_EQ(dump["reserved5"], "0");
  EXPECT_EQ(dump["reserved6"], "0");
  EXPECT_EQ(dump["overwriteAll"], "1");
  EXPECT_EQ(dump["checkAtStart"], "1");
  // An intro was given here, so it is still to be shown; the mode 2 test gives none and expects 0.
  EXPECT_EQ(dump["introPending"], "1");
  EXPECT_EQ(dump["ownPath"], Internal(file));
}

TEST_F(ModuleTest, ModeTwoAndDefaultsThroughTheTool) {
  std::string file = Built({"--lang", std::string(VLR_SOURCE_DIR) + "/lang/en.ini", "--mode", "2",
                            "--target", "%Programs%\\App", "--mode2-command", "m2.exe|-q"});
  auto dump = Dump(file);
  EXPECT_EQ(dump["message.0"], "OK");
  EXPECT_EQ(dump["message.49"], "Target folder:");
  EXPECT_EQ(dump["mode"], "2");
  EXPECT_EQ(dump["targetFolder"], "%Programs%\\App") << "taken literally in mode 2";
  // In mode 2 the command is split at the bar: "m2.exe|-q" leaves m2.exe here and puts -q into the
  // run parameters. The second command was not given and takes the value of the first.
  EXPECT_EQ(dump["mode2Command"], "m2.exe");
  EXPECT_EQ(dump["mode2Command2"], "m2.exe");
  EXPECT_EQ(dump["runParameters"], "-q");
  // This is 1 although --overwrite was not passed.
  EXPECT_EQ(dump["overwriteAll"], "1");
  EXPECT_EQ(dump["introPending"], "0");
  EXPECT_EQ(dump["introStyle"], "0");
}

TEST_F(ModuleTest, TheCommandLineHasNoEffect) {
  std::string file = Built({"--lang", kGerman, "--target", "C:\\Temp"});
  auto plain = Dump(file);
  auto withArgs = Dump(file, {"-s", "-y", "--help", "C:\\other", "/D=x"});
  // The whole maps are compared, the module's own path included, so both runs have to start the
  // same file.
  EXPECT_EQ(plain, withArgs);
  // Two empty dumps would be equal as well, so the comparison counts only if something was read.
  EXPECT_FALSE(plain.empty());
}

TEST_F(ModuleTest, TheShippedModuleHasNoDump) {
  const std::vector<u8> shipped = ReadWholeFile(kShipped);
  const std::string variable = "VLR_SFX_DUMP";
  // Code that looks up the variable needs its name, so the name must not occur anywhere in the
  // bytes of the shipped module.
  EXPECT_EQ(std::search(shipped.begin(), shipped.end(), variable.begin(), variable.end()),
            shipped.end());
  // An inherited variable neither stops the installer nor touches the file it names.
  SfxArchiveSpec spec;
  spec.language = ReadWholeFile(std::string(VLR_SOURCE_DIR) + "/lang/en.ini");
  spec.settings.targetFolder = Internal(dir.Join("out"));
  spec.settings.silent = 1;
  spec.items = {{"a.txt", "a"}};
  const std::string file = dir.Join("setup.run");
  ASSERT_TRUE(WriteSfxArchive(file, spec));
  // The named file exists beforehand with one known byte, so creating, emptying or overwriting it
  // would show in the last check.
  WriteWholeFile(dir.Join("kept"), {'k'});
  ProgramRun run = Start(file, {}, {"VLR_SFX_DUMP=" + dir.Join("kept")});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(fs::exists(dir.Join("out/a.txt")));
  EXPECT_EQ(ReadWholeFile(dir.Join("kept")), std::vector<u8>{'k'});
}

TEST_F(ModuleTest, ToolPadsTheModuleAndPlacesTheBlockAfterIt) {
  std::string file = Built({"--lang", kGerman});
  auto bytes = ReadWholeFile(file);
  auto module = ReadWholeFile(kModule);
  // The block starts at 50000 at the earliest: a module of 30000 bytes is followed by 20000 zeros,
  // while one of 60000 bytes is followed by the block at once.
  std::size_t blockAt = module.size() < 50000 ? 50000 : module.size();
  // The block has 18 bytes before its language text. The size is asserted first because the checks
  // below index past that point.
  ASSERT_GT(bytes.size(), blockAt + 18);
  EXPECT_TRUE(std::equal(module.begin(), module.end(), bytes.begin()));
  for (std::size_t i = module.size(); i < blockAt; ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(std::string(bytes.begin() + blockAt, bytes.begin() + blockAt + 6), "VL5SFX");
  auto lang = ReadWholeFile(kGerman);
  // The language file has to be in the block byte for byte, line ends and code page included.
  EXPECT_TRUE(std::equal(lang.begin(), lang.end(), bytes.begin() + blockAt + 18));
  // An archive appended to this file starts at its end, and its main block still has to lie within
  // the window.
  EXPECT_LE(bytes.size() + sfx::kMainBlockSize, sfx::kArchiveWindow);
}

TEST_F(ModuleTest, ToolRefusesWhatTheModuleCouldNotUse) {
  std::string big = dir.Join("big-module");
  // This module leaves 1000 bytes below 262144, too few for the language block and the start of an
  // archive.
  WriteWholeFile(big, std::vector<u8>(262144 - 1000, 0x90));
  ProgramRun run = Sfx({"--lang", kGerman, "--module", big}, dir.Join("out.exe"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("too large"), std::string::npos) << run.err;
  // A refused run must not leave a half-made output behind.
  EXPECT_FALSE(fs::exists(dir.Join("out.exe")));

  std::string lang = dir.Join("bad.ini");
  // The language text is made without a usable entry for key 73, and the error has to name that
  // key.
  WriteWholeFile(lang, MakeLanguageText({{73, nullptr}}));
  run = Sfx({"--lang", lang}, dir.Join("out.exe"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("[data] key 73"), std::string::npos) << run.err;

  // Message 34 needs four text placeholders; two are refused here, before a module is ever built
  // with them.
  WriteWholeFile(lang, MakeLanguageText({{34, "%s %s"}}));
  run = Sfx({"--lang", lang}, dir.Join("out.exe"));
  EXPECT_NE(run.err.find("four %s"), std::string::npos) << run.err;

  // The caption may have 255 characters, so 256 is the shortest one that is refused.
  run = Sfx({"--lang", kGerman, "--intro-caption", std::string(256, 'c')}, dir.Join("out.exe"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("at most 255"), std::string::npos) << run.err;

  run = Sfx({}, dir.Join("out.exe"));
  EXPECT_NE(run.err.find("--lang"), std::string::npos) << run.err;
  // The mode has to be a number; a word is an error and does not fall back to a default mode.
  run = Sfx({"--lang", kGerman, "--mode", "two"}, dir.Join("out.exe"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_FALSE(fs::exists(dir.Join("out.exe")));
}

TEST(SfxAssembly, RefusesAModuleThatPushesTheArchivePastTheWindow) {
  std::vector<u8> block(1000, 1);
  std::vector<u8> out;
  std::string error;
  // The largest module that fits has 262144 - 25 - 1000 = 261119 bytes. With the block the file is
  // 262119 long, and the 25 bytes left for the archive end exactly at the limit. One byte more is
  // refused.
  std::size_t fits = 262144 - 25 - block.size();
  EXPECT_TRUE(pack::AssembleSfx(std::vector<u8>(fits, 2), block, &out, &error));
  EXPECT_EQ(out.size() + 25, 262144u);
  EXPECT_FALSE(pack::AssembleSfx(std::vector<u8>(fits + 1, 2), block, &out, &error));
  EXPECT_NE(error.find("262144"), std::string::npos);
  // A small module is padded with zeros up to 50000.
  ASSERT_TRUE(pack::AssembleSfx(std::vector<u8>(10, 2), block, &out, &error));
  // Padding to 50000 plus the 1000-byte block gives 51000. The four bytes checked next lie on
  // either side of both borders: module to padding at 10, padding to block at 50000.
  EXPECT_EQ(out.size(), 51000u);
  EXPECT_EQ(out[9], 2);
  EXPECT_EQ(out[10], 0);
  EXPECT_EQ(out[49999], 0);
  EXPECT_EQ(out[50000], 1);
}

TEST_F(ModuleTest, HelpDocumentsEveryOption) {
  ProgramRun run = RunProgram(kTool, {"--help"});
  EXPECT_EQ(run.exitCode, 0);
  for (const char* option : {"vlr sfx", "--lang", "--module", "--mode", "--intro-caption",
                             "--intro-text", "--intro-style", "--about", "--target", "--run",
                             "--overwrite", "--silent", "--mode2-command", "--mode2-command2"}) {
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  }
}

TEST_F(ModuleTest, EarlyErrorsEndWithTheirCodeAndText) {
  // The module alone carries no block (its own copy of the signature has no magic after it).
  ProgramRun run = Start(kModule);
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_NE(run.err.find("Could not locate meta data."), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Error"), std::string::npos) << run.err;

  std::vector<u8> bad;
  std::string error;
  // The block is built in-process because the tool would reject a message 34 with a single
  // placeholder. This way the module's own check of the language text is reached.
  ASSERT_TRUE(pack::BuildSfxBlock(MakeLanguageText({{34, "%s"}}), {}, &bad, &error));
  run = Start(Assembled(bad));
  EXPECT_EQ(run.exitCode, 254);
  EXPECT_NE(run.err.find("Could not locate meta data for language settings."), std::string::npos)
      << run.err;

  std::string good = Built({"--lang", kGerman});
  // A regular file stands where a folder would be needed, so nothing below it can be created or
  // opened.
  WriteWholeFile(dir.Join("plain"), {1});
  // Start would set the temp folder to a usable one, so the program is run directly.
  run = RunProgram(good, {}, {"TMPDIR=" + dir.Join("plain/sub")});
  EXPECT_EQ(run.exitCode, 5);
  EXPECT_NE(run.err.find("Could not access temp directory."), std::string::npos) << run.err;

  // The search buffer (the whole file here, which is below 1 MiB) cannot be allocated.
  const std::size_t fileSize = ReadWholeFile(good).size();
  // Allocations fail from the size of the file upwards. That size has to be well above the small
  // requests made during startup, or one of those would fail before the search buffer does.
  ASSERT_GT(fileSize, 65536u);
  run = Start(good, {}, {"LD_PRELOAD=" VLR_FAILING_MALLOC,
                         "VLR_FAIL_ALLOC_FROM=" + std::to_string(fileSize)});
  EXPECT_EQ(run.exitCode, 7);
  EXPECT_NE(run.err.find("Insufficient memory."), std::string::npos) << run.err;
}

// (The dialog flow's report of a missing archive is in tests/terminal.)
TEST_F(ModuleTest, WithoutAnArchiveTheRunReportsNone) {
  // The file ends after its block, so the module starts normally and fails only when it looks for
  // an archive.
  std::string file = Built({"--lang", std::string(VLR_SOURCE_DIR) + "/lang/en.ini", "--silent"});
  ProgramRun run = Start(file);
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.out + run.err, "") << "silent mode shows nothing";
  EXPECT_TRUE(fs::is_empty(dir.Join("tmp"))) << "the temporary language file is gone";
}

// A script (extracted without execute permission) that writes its working folder and its
// arguments to a marker file.
std::string MarkerScript(const std::string& marker) {
  // The text is written under another name and then moved into place. WaitForFile returns as soon
  // as the marker exists, so writing it directly could let a test read half a line.
  return "#!/bin/sh\necho \"$(pwd) $*\" > '" + marker + ".tmp' && mv '" + marker + ".tmp' '" +
         marker + "'\n";
}

// The started program may still be running when the module has ended, so its file is polled for:
// 500 tries of 10 ms, about five seconds, after which the read is attempted anyway.
std::string WaitForFile(const std::string& path) {
  for (int i = 0; i < 500 && !fs::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto bytes = ReadWholeFile(path);
  return {bytes.begin(), bytes.end()};
}

std::string FileText(const std::string& path) {
  auto bytes = ReadWholeFile(path);
  return {bytes.begin(), bytes.end()};
}

// Holds the description of a small archive: a folder entry, a text file inside it and a script at
// the top. A test changes the spec first and then calls Run, which writes a new self-extracting
// file from its current state and starts it. Settings changed after that have no effect until the
// next Run.
class ExtractingModuleTest : public ModuleTest {
 protected:
  ExtractingModuleTest() {
    spec.language = ReadWholeFile(std::string(VLR_SOURCE_DIR) + "/lang/en.ini");
    spec.settings.targetFolder = Internal(dir.Join("out"));
    spec.items = {{"docs\\", ""}, {"docs\\readme.txt", "read me\r\n"},
                  {"setup.sh", MarkerScript(dir.Join("marker"))}};
  }
  // A test that runs several variants passes different names, so each variant gets its own file.
  ProgramRun Run(const std::string& name = "setup.exe") {
    std::string path = dir.Join(name);
    EXPECT_TRUE(WriteSfxArchive(path, spec));
    return Start(path);
  }
  SfxArchiveSpec spec;
};

TEST_F(ExtractingModuleTest, AFileWhoseNameTheCodePageCannotHoldStillReadsItself) {
  // Under a UTF-8 locale the ANSI page is Windows-1252, which has no CJK characters.
  spec.settings.silent = 1;
  const std::string path = dir.Join("t\xE6\x97\xA5\xE6\x9C\xAC.run");
  // The archive is written under a plain name and renamed, so only the start of the module has to
  // deal with the CJK name.
  ASSERT_TRUE(WriteSfxArchive(dir.Join("plain.run"), spec));
  fs::rename(dir.Join("plain.run"), path);
  ProgramRun run = Start(path, {}, {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(FileText(dir.Join("out/docs/readme.txt")), "read me\r\n");

  // In a folder of such a name, the volumes beside the file are found as well.
  spec.items.push_back({"big.bin", std::string(3000, 'b')});
  spec.archiveVolumeSize = 1200;
  fs::create_directories(dir.Join("plain"));
  ASSERT_TRUE(WriteSfxArchive(dir.Join("plain/setup.run"), spec));
  ASSERT_TRUE(fs::exists(dir.Join("plain/setup.001")));
  fs::rename(dir.Join("plain"), dir.Join("\xE6\x97\xA5"));
  // Without this the text file from the first run would satisfy the last check.
  fs::remove_all(dir.Join("out"));
  run = Start(dir.Join("\xE6\x97\xA5/setup.run"), {}, {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(FileText(dir.Join("out/docs/readme.txt")), "read me\r\n");
}

TEST_F(ExtractingModuleTest, SilentFileExtractsStartsItsProgramAndShowsNothing) {
  spec.settings.silent = 1;
  // The part after the bar becomes the script's arguments, which the marker shows after the
  // working folder.
  spec.settings.runCommand = "setup.sh|-a b";
  ProgramRun run = Run();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(FileText(dir.Join("out/docs/readme.txt")), "read me\r\n");
  // Symbolic links in the temp path are resolved so that the expected folder matches what the
  // script prints.
  EXPECT_EQ(WaitForFile(dir.Join("marker")), fs::canonical(dir.Join("out")).string() + " -a b\n")
      << "started in the target folder with its parameters";
}

TEST_F(ExtractingModuleTest, SilentFailuresEndWithTheirExitCodeAndShowNothing) {
  spec.settings.silent = 1;
  spec.settings.runCommand = "setup.sh";
  std::string path = dir.Join("damaged.exe");
  ASSERT_TRUE(WriteSfxArchive(path, spec));
  auto bytes = ReadWholeFile(path);
  std::string all(bytes.begin(), bytes.end());
  // The text is found as it stands because the entry is stored uncompressed. Changing one letter
  // keeps all sizes intact, so the checksum is what fails.
  bytes[all.find("read me")] = 'R';  // stored data no longer matches its CRC
  WriteWholeFile(path, bytes);
  ProgramRun run = Start(path);
  EXPECT_EQ(run.exitCode, 4);
  EXPECT_EQ(run.out + run.err, "");

  spec.settings.runCommand = "missing.exe";
  // Run writes a new, undamaged archive, so this time extraction succeeds and only starting the
  // program fails.
  run = Run("missing.exe");
  EXPECT_EQ(run.exitCode, 8) << "the program could not be started";
  EXPECT_EQ(run.out + run.err, "");

  // The target would lie below a regular file, so its folder cannot be created.
  WriteWholeFile(dir.Join("file"), {1});
  spec.settings.targetFolder = Internal(dir.Join("file/out"));  // below a file
  run = Run("blocked.exe");
  EXPECT_EQ(run.exitCode, 5);
  EXPECT_EQ(run.out + run.err, "");
  // A program started by mistake would run on its own, so it gets a moment to write the marker
  // before its absence is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(dir.Join("marker"))) << "no program after a failed extraction";
}

TEST_F(ExtractingModuleTest, WithoutATerminalTheDialogFlowExtractsNothing) {
  // The silent setting stays off, so the run has to show its dialog before it may extract.
  spec.settings.introText = "Welcome to the demo.";
  ProgramRun run = Run();
  EXPECT_EQ(run.exitCode, 9) << "the cancel result";
  EXPECT_NE(run.err.find("no terminal to show the dialog in"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Stopped by the user."), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir.Join("out"))) << "nothing extracted without consent";
}

TEST_F(ExtractingModuleTest, WithADesktopTheModuleReopensInTheTerminalEmulator) {
  // A stand-in for the desktop's terminal emulator records how it was started.
  fs::create_directories(dir.Join("bin"));
  const std::string script =
      "#!/bin/sh\necho \"$@ $VLRSFX_REOPENED\" > '" + dir.Join("emulator") + "'\n";
  WriteWholeFile(dir.Join("bin/x-terminal-emulator"), {script.begin(), script.end()});
  fs::permissions(dir.Join("bin/x-terminal-emulator"), fs::perms::owner_all);
  std::string path = dir.Join("setup.exe");
  ASSERT_TRUE(WriteSfxArchive(path, spec));
  const std::string searchPath = "PATH=" + dir.Join("bin") + ":/usr/bin:/bin";
  ProgramRun run = Start(path, {}, {"DISPLAY=:5", searchPath});
  // The first process only hands over to the emulator: it ends with 0 and extracts nothing itself.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The emulator gets -e and the module's path, and it inherits the variable with the value 1 that
  // marks a reopened module.
  EXPECT_EQ(FileText(dir.Join("emulator")), "-e " + path + " 1\n");
  EXPECT_FALSE(fs::exists(dir.Join("out")));

  // Started from there without a terminal after all: no second attempt.
  run = Start(path, {}, {"DISPLAY=:5", searchPath, "VLRSFX_REOPENED=1"});
  EXPECT_EQ(run.exitCode, 9);
  EXPECT_NE(run.err.find("gave the module no terminal"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace vlr::test
