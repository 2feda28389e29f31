// Result codes to messages and exit codes; the result box and the summary.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/platform.h"
#include "shell/report.h"
#include "support/shell_fixture.h"

namespace vlr::test {
namespace {

using shell::Shell;

// Each row gives a result code, the index of its message and the exit code. The two are chosen
// separately: 28005, 28048 and 28118 share message 44 but end with 5, 4 and 8. A code without an
// entry of its own, such as 1, gets message 44 and exit code 8. Zero is success and ends with 0.
TEST(ExitCodeFor, MapsEveryKnownCodeAndDefaultsToEight) {
  const struct {
    ResultCode code;
    int message;
    int exit;
  } cases[] = {
      {28001, 42, 9}, {28002, 36, 5}, {28003, 38, 7}, {28004, 41, 6}, {28005, 44, 5},
      {28007, 43, 8}, {28009, 44, 5}, {28048, 44, 4}, {28062, 40, 8}, {28063, 35, 4},
      {28080, 39, 4}, {28082, 37, 3}, {28089, 37, 3}, {28118, 44, 8}, {28008, 44, 8},
      {28149, 44, 8}, {1, 44, 8},     {0xFFFFFFFF, 44, 8},
  };
  EXPECT_EQ(shell::ExitCodeFor(0), 0);
  for (const auto& c : cases) {
    EXPECT_EQ(shell::ExitCodeFor(c.code), c.exit) << c.code;
    EXPECT_EQ(shell::MessageIndexFor(c.code), c.message) << c.code;
  }
}

class ReportTest : public ::testing::Test {
 protected:
  ReportTest() {
    LoadTestMessages({{13, "%s: %lu Datei(en)/Ordner entpackt/getestet."},
                      {37, "Das Archiv ist anscheinend kein g\xFCltiges Archiv."},
                      {40, "Kennwort"},
                      {43, "Die Datei '%s' konnte nicht ausgef\xFChrt werden."},
                      {44, "Fehler (%u) in %s."},
                      {50, "Information"}});
    // A full path is set so that the expected texts, which contain just paket.exe, show that the
    // folder is cut off.
    std::strcpy(Shell().ownPath, "C:\\Downloads\\paket.exe");
  }
  // As a member it is constructed before the constructor body runs, which then fills in the
  // messages and the path.
  ShellFixture fixture;
};

TEST_F(ReportTest, ShowsTheMessageWithItsArgumentsInAPlainBox) {
  const struct {
    ResultCode code;
    const char* text;
    int exit;
  } cases[] = {
      {28089, "Das Archiv ist anscheinend kein g\xFCltiges Archiv.", 3},
      {28062, "Kennwort", 8},
      {28007, "Die Datei 'setup.exe' konnte nicht ausgef\xFChrt werden.", 8},
      {28118, "Fehler (28118) in paket.exe.", 8},
  };
  // The folder in the command must not appear in the message, which names setup.exe alone.
  std::strcpy(Shell().settings.runCommand, "bin\\setup.exe");
  for (const auto& c : cases) {
    // The recorded boxes are shared, so the list is emptied to make entry 0 the box of this row.
    ShellFixture::Boxes().clear();
    Shell().result = c.code;
    EXPECT_EQ(shell::ReportResult(), c.exit) << c.code;
    // This has to stop the test on failure, since the next lines read the first entry.
    ASSERT_EQ(ShellFixture::Boxes().size(), 1u);
    EXPECT_EQ(ShellFixture::Boxes()[0].text, c.text);
    EXPECT_EQ(ShellFixture::Boxes()[0].caption, "(null)") << "the platform's default caption";
    EXPECT_EQ(ShellFixture::Boxes()[0].flags, plat::kBoxOk) << "OK, no icon";
  }
}

TEST_F(ReportTest, DamagedFormatNeverReadsMissingArguments) {
  // With ordinary printf formatting, the extra %s would read arguments that were never passed, and
  // %n would write through one.
  LoadTestMessages({{44, "%s %s %n %x %u %s %s"}});
  Shell().result = 28117;
  EXPECT_EQ(shell::ReportResult(), 8);
  ASSERT_EQ(ShellFixture::Boxes().size(), 1u);
  // The number goes to the first number conversion, the name to the first text one; the
  // rest has no arguments and stays as written.
  EXPECT_EQ(ShellFixture::Boxes()[0].text, "%s %s %n %x 28117 paket.exe %s");
}

TEST_F(ReportTest, SummaryOnlyWithoutRunCommandAndAfterExtracting) {
  Shell().extractedCount = 1;
  shell::ShowSummary();
  ASSERT_EQ(ShellFixture::Boxes().size(), 1u);
  EXPECT_EQ(ShellFixture::Boxes()[0].text, "paket.exe: 1 Datei(en)/Ordner entpackt/getestet.");
  EXPECT_EQ(ShellFixture::Boxes()[0].caption, "Information");
  EXPECT_EQ(ShellFixture::Boxes()[0].flags, plat::kBoxOk | plat::kBoxInformation);

  // Neither of the next two calls may add a box: the first has no extracted entries, the second
  // has three but also a program to run. The count therefore stays at the one box from above.
  Shell().extractedCount = 0;
  shell::ShowSummary();
  Shell().extractedCount = 3;
  std::strcpy(Shell().settings.runCommand, "setup.exe");
  shell::ShowSummary();
  EXPECT_EQ(ShellFixture::Boxes().size(), 1u) << "no summary without entries or with a program";
}

}  // namespace
}  // namespace vlr::test
