// Starting the configured program after extraction: path, parameters, current directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"
#include "tests/platform/scoped_env.h"
#include "ui/program_start.h"
#include "ui/shell_state.h"

namespace vlr::test {
namespace {

namespace fs = std::filesystem;
using shell::Shell;

// Waits until the file exists and has a complete line.
std::string WaitForMarker(const std::string& path) {
  // 500 rounds of 10 ms give the started program about five seconds, since it runs on
  // independently of the test.
  for (int i = 0; i < 500; ++i) {
    auto bytes = ReadWholeFile(path);
    if (!bytes.empty() && bytes.back() == '\n') return {bytes.begin(), bytes.end()};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // An empty string equals no expected marker, so a timeout shows up as a failed comparison.
  return "";
}

// A script (no execute permission, as extraction leaves it) that writes its working folder
// and arguments to the marker file.
void WriteScript(const std::string& path, const std::string& marker) {
  // The line goes to a .tmp file that is then renamed, so the waiting test never reads a
  // half-written marker. "$(pwd) $*" keeps its space even when there are no arguments.
  std::string text = "#!/bin/sh\necho \"$(pwd) $*\" > '" + marker + ".tmp' && mv '" + marker +
                     ".tmp' '" + marker + "'\n";
  WriteWholeFile(path, {text.begin(), text.end()});
}

std::string Current() {
  char out[kPathSize] = "";
  plat::CurrentFolder(out, sizeof out);
  return out;
}

class ProgramStartTest : public ::testing::Test {
 protected:
  TempDir dir;
  ShellFixture fixture;
};

// Covers the start that takes everything from the shell settings: folder, command and parameters.
TEST_F(ProgramStartTest, SilentStartUsesTheFullPathAndTheTargetAsCurrentFolder) {
  fs::create_directories(dir.Join("target"));
  WriteScript(dir.Join("target/setup.sh"), dir.Join("marker"));
  std::string target = Internal(dir.Join("target"));
  std::strcpy(Shell().settings.targetFolder, (target + "\\").c_str());
  std::strcpy(Shell().settings.runCommand, "setup.sh");
  std::strcpy(Shell().runParameters, "-a b");
  // Taken before the start, to show afterwards that the change of folder was only temporary.
  std::string before = Current();

  ui::StartProgramSilent();
  EXPECT_EQ(Shell().result, kResultOk);
  // The start overwrites targetFolder with the program's full path, so the setting no longer names
  // a folder afterwards.
  EXPECT_EQ(std::string(Shell().settings.targetFolder), target + "\\setup.sh");
  EXPECT_EQ(Current(), before) << "current folder restored";
  EXPECT_EQ(WaitForMarker(dir.Join("marker")),
            fs::canonical(dir.Join("target")).string() + " -a b\n");
}

// The command carries a subfolder, and the script must report target/bin rather than target as its
// working folder.
TEST_F(ProgramStartTest, DialogStartRunsInTheCommandsOwnFolder) {
  fs::create_directories(dir.Join("target/bin"));
  WriteScript(dir.Join("target/bin/run.sh"), dir.Join("marker"));
  std::strcpy(Shell().settings.runCommand, "bin\\run.sh");
  std::string before = Current();

  ui::StartProgramFromDialog(Internal(dir.Join("target")).c_str());
  EXPECT_EQ(Shell().result, kResultOk);
  EXPECT_EQ(Current(), before);
  // No parameters were set, which leaves just the space before the line end.
  EXPECT_EQ(WaitForMarker(dir.Join("marker")), fs::canonical(dir.Join("target/bin")).string() + " \n");
}

TEST_F(ProgramStartTest, AProgramThatCannotStartGives28007) {
  fs::create_directories(dir.Join("target"));
  std::strcpy(Shell().settings.targetFolder, Internal(dir.Join("target")).c_str());
  std::strcpy(Shell().settings.runCommand, "missing.exe");
  ui::StartProgramSilent();
  EXPECT_EQ(Shell().result, kResultProgramStart);

  // Reset so that the failure from the silent start cannot satisfy the next check.
  Shell().result = kResultOk;
  ui::StartProgramFromDialog(Internal(dir.Join("target")).c_str());
  EXPECT_EQ(Shell().result, kResultProgramStart);

  // A document whose opener finds no application to start.
  fs::create_directories(dir.Join("bin"));
  const std::string opener = "#!/bin/sh\nexit 3\n";
  WriteWholeFile(dir.Join("bin/xdg-open"), {opener.begin(), opener.end()});
  fs::permissions(dir.Join("bin/xdg-open"), fs::perms::owner_all);
  WriteWholeFile(dir.Join("target/readme.txt"), {'t', '\n'});
  // PATH holds only this folder, so a real xdg-open on the machine cannot be picked up.
  ScopedEnv path("PATH", dir.Join("bin").c_str());
  // Set again because a silent start can replace the folder with a program path.
  std::strcpy(Shell().settings.targetFolder, Internal(dir.Join("target")).c_str());
  std::strcpy(Shell().settings.runCommand, "readme.txt");
  Shell().result = kResultOk;
  ui::StartProgramSilent();
  EXPECT_EQ(Shell().result, kResultProgramStart);
}

}  // namespace
}  // namespace vlr::test
