// A silent self-extracting file with encrypted headers and entries asks for both passwords
// in the password dialogs on the terminal, showing no characters, and answers stop when there is no terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "independent_archive.h"
#include "signing_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "terminal_run.h"

namespace vlr::test {
namespace {

struct ModuleTest : ::testing::Test {
  TempDir dir;
  std::string sfx = dir.Join("setup");
  std::string out = dir.Join("out");
  std::vector<u8> payload = std::vector<u8>(20000, 'z');

  void SetUp() override {
    VLR_REQUIRE_SFX_MODULE();
    const ProgramRun made =
        RunProgram(VLR_TOOL_BIN, {"sfx", "--lang", std::string(VLR_SOURCE_DIR) + "/lang/en.ini",
                                  "--silent", "--target", Internal(out), sfx});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    IndependentArchive a;
    a.prefix = ReadWholeFile(sfx);
    a.entries = {{"sub", {}, 0, true}, {"sub\\data.bin", payload, 2, false},
                 {"notes.txt", std::vector<u8>(100, 'n'), 1, false}};
    a.entryPassword = "entry pw";
    a.headerPassword = "header pw";
    WriteWholeFile(sfx, a.Build());
    ASSERT_EQ(chmod(sfx.c_str(), 0755), 0);
  }
};

TEST_F(ModuleTest, AsksBothPasswordsOnTheTerminal) {
  const TerminalRun run =
      RunOnTerminal(sfx, {}, {{"directory of setup is", "header pw"}, {"file data.bin is", "wrong"},
                              {"file data.bin is", "entry pw"}});
  EXPECT_EQ(run.exitCode, 0) << run.screen;
  EXPECT_EQ(run.answered, 3u) << run.screen;
  EXPECT_EQ(ReadWholeFile(out + "/sub/data.bin"), payload);
  EXPECT_EQ(ReadWholeFile(out + "/notes.txt"), std::vector<u8>(100, 'n'));
  EXPECT_EQ(run.screen.find("entry pw"), std::string::npos) << "passwords are not echoed";
  EXPECT_EQ(run.screen.find("header pw"), std::string::npos);
}

TEST_F(ModuleTest, WithoutTerminalThePromptStops) {
  const ProgramRun run = RunProgram(sfx, {});
  EXPECT_EQ(run.exitCode, 9) << "user abort (28001)";
  EXPECT_FALSE(std::ifstream(out + "/sub/data.bin").good());
}

}  // namespace
}  // namespace vlr::test
