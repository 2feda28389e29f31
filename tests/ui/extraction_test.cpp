// The two operations that drive the reader: the extraction run and the authenticity pass,
// on self-extracting files made of the real module, a data block and an archive.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/run_program.h"
#include "support/scripted_face.h"
#include "support/sfx_archive.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"
#include "ui/engine_link.h"
#include "ui/shell_state.h"
#include "ui/templates.h"

namespace vlr::test {
namespace {

namespace fs = std::filesystem;
using shell::Shell;

// Writes self-extracting files into a temporary folder and runs the extraction and the
// authenticity check on them, with a scripted face answering the dialogs. A test usually adjusts
// spec, calls Make to write the file and point the shell at it, then runs an operation and checks
// its result code, the shell state and the files on disk. Dialogs arrive in Answer through
// face.onWait; it takes replies from the globals and the fixture and records what was asked. Spec
// changes only count when made before the file is written.
std::string Text(const std::string& path) {
  auto bytes = ReadWholeFile(path);
  return {bytes.begin(), bytes.end()};
}

// The fixture does not reset this answer between tests, so a test that expects the replace prompt
// sets it first.
int g_replaceAnswer = ui::id::kCancel;
int g_replaceAsked = 0;
// Password answers, taken in order; each asks counts one question.
std::vector<std::string> g_passwords;
// Its length is also the index of the next password, so clearing it starts g_passwords again from
// the front.
std::vector<int> g_passwordKinds;  // 0 entry, 1 directory, per question

class ExtractionTest : public ::testing::Test {
 protected:
  void SetUp() override { VLR_REQUIRE_SFX_MODULE(); }
  ExtractionTest() {
    // The checks compare against these texts: 53 comes back as the signature dialog's title, 33 as
    // the mismatch question and 50 as its caption.
    LoadTestMessages({{33, "Trotzdem?"}, {34, "%s signiert am %s um %s von %s"}, {50, "Information"},
                      {53, "Digitale Signatur"}, {17, "'%1' ersetzen?"}});
    // The name ending in a backslash is a folder, so a full run counts three entries but writes
    // two files.
    spec.items = {{"docs\\", ""}, {"docs\\readme.txt", "read me\r\n"}, {"top.bin", "abc"}};
    face.onWait = [this](plat::Window dialog) { Answer(dialog); };
    g_replaceAsked = 0;
    g_passwords.clear();
    g_passwordKinds.clear();
  }
  // The user at the prompt dialogs: the answers set by each test.
  void Answer(plat::Window dialog) {
    using namespace ui::id;
    switch (plat::DialogTemplateOf(dialog)->resource) {
      case 5010:
        // The snapshot comes before the press, while the dialog is still showing its text.
        signatures.push_back(ScriptedFace::Snapshot(dialog));
        Press(dialog, kOk);
        break;
      case 5011:
      case 5012: {
        // The index is read before the question is recorded. With one password, question 0 types
        // it and question 1 finds 1 >= 1 and cancels, so a retry loop always ends.
        std::size_t i = g_passwordKinds.size();
        g_passwordKinds.push_back(plat::DialogTemplateOf(dialog)->resource == 5012);
        if (i >= g_passwords.size()) return Press(dialog, kCancel);
        Type(dialog, kPassword, g_passwords[i]);
        Press(dialog, kOk);
        break;
      }
      case 5013:
        // Recorded before the reply is chosen, so a question that gets cancelled leaves its text
        // too.
        volumeTexts.push_back(ControlText(dialog, kVolumeText));
        if (folders.empty()) return Press(dialog, kCancel);
        Type(dialog, kVolumeFolder, folders.front());
        folders.erase(folders.begin());
        Press(dialog, kOk);
        break;
      case 5014:
        ++g_replaceAsked;
        Press(dialog, g_replaceAnswer);
        break;
      default:
        ADD_FAILURE() << "unexpected dialog";
        // ADD_FAILURE does not stop the test, so the dialog is ended here instead of being left
        // without an answer.
        plat::EndDialog(dialog, -2);
    }
  }

  // May be called again under another name; the shell then points at the newer file. A failed
  // ASSERT leaves only this method, not the calling test.
  void Make(const std::string& name = "setup.exe") {
    std::string path = dir.Join(name);
    ASSERT_TRUE(WriteSfxArchive(path, spec));
    std::strcpy(Shell().ownPath, Internal(path).c_str());
  }
  // Has no trailing backslash. The first test appends one, so both spellings of the folder are
  // covered.
  std::string Target() { return Internal(dir.Join("out")); }

  // Declared first and therefore destroyed last: the folder outlives the other members.
  TempDir dir;
  ShellFixture fixture;
  SfxArchiveSpec spec;
  ScriptedFace face;
  std::vector<ShownDialog> signatures;  // the signature dialogs as they showed
  std::vector<std::string> folders;     // typed into the next-volume dialog, in order
  std::vector<std::string> volumeTexts;
};

TEST_F(ExtractionTest, ExtractsEveryEntryBelowTheFolder) {
  Make();
  EXPECT_EQ(ui::RunExtraction((Target() + "\\").c_str()), kResultOk);
  EXPECT_EQ(Text(dir.Join("out/docs/readme.txt")), "read me\r\n");
  EXPECT_EQ(Text(dir.Join("out/top.bin")), "abc");
  EXPECT_EQ(Shell().extractedCount, 3) << "folders count like files";
  EXPECT_STREQ(Shell().currentName, "top.bin");
  EXPECT_TRUE(Shell().openedOnce);
  EXPECT_EQ(g_replaceAsked, 0);
}

// Three runs over the same output folder. g_replaceAsked is never reset between them, so the
// expected counts are running totals.
TEST_F(ExtractionTest, ExistingFilesAreAskedAboutUntilYesToAll) {
  Make();
  fs::create_directories(dir.Join("out/docs"));
  WriteWholeFile(dir.Join("out/docs/readme.txt"), {'o', 'l', 'd'});
  WriteWholeFile(dir.Join("out/top.bin"), {'o', 'l', 'd'});

  g_replaceAnswer = ui::id::kNo;
  EXPECT_EQ(ui::RunExtraction(Target().c_str()), kResultOk);
  // Only the two files raise a question; the folder docs exists as well but is passed over
  // silently.
  EXPECT_EQ(g_replaceAsked, 2);
  EXPECT_EQ(Text(dir.Join("out/top.bin")), "old");

  g_replaceAnswer = ui::id::kYesToAll;
  EXPECT_EQ(ui::RunExtraction(Target().c_str()), kResultOk);
  // The two earlier questions plus one: yes at the first file also covers the second.
  EXPECT_EQ(g_replaceAsked, 3) << "no question after yes to all";
  EXPECT_EQ(Text(dir.Join("out/top.bin")), "abc");
  EXPECT_EQ(Text(dir.Join("out/docs/readme.txt")), "read me\r\n");

  // Yes to all stays in the shell state after the run; left set, it would keep the cancel answer
  // below from being asked for.
  Shell().overwriteAll = false;
  g_replaceAnswer = ui::id::kCancel;
  EXPECT_EQ(ui::RunExtraction(Target().c_str()), kResultUserAbort);
}

TEST_F(ExtractionTest, CancelStopsTheRunAndAMissingArchiveIsReported) {
  Make();
  // Set before the run starts, so the stop is seen without any dialog being involved.
  Shell().cancelRequested = true;
  EXPECT_EQ(ui::RunExtraction(Target().c_str()), kResultUserAbort);
  EXPECT_FALSE(fs::exists(dir.Join("out/top.bin")));

  Shell().cancelRequested = false;
  spec.noArchive = true;
  // Writes a second file without an archive and moves the shell over to it; setup.exe stays in the
  // folder unused.
  Make("empty.exe");
  EXPECT_EQ(ui::RunExtraction(Target().c_str()), kResultNotArchive);
  EXPECT_EQ(ui::CheckAuthenticity(), kResultNotArchive);
  EXPECT_EQ(Shell().result, kResultNotArchive) << "stored for the report after the dialog";
}

TEST_F(ExtractionTest, UnsignedArchivePassesWithoutAMessage) {
  Make();
  EXPECT_EQ(ui::CheckAuthenticity(), kResultOk);
  EXPECT_EQ(Shell().result, kResultOk);
  EXPECT_FALSE(Shell().checkDone) << "nothing shown, so the check may run again";
  EXPECT_TRUE(ShellFixture::Boxes().empty());
  EXPECT_EQ(Shell().extractedCount, 0) << "the pass extracts nothing";
}

TEST_F(ExtractionTest, ValidSignatureIsShownOnce) {
  spec.sign = true;
  Make("signed.exe");
  EXPECT_EQ(ui::CheckAuthenticity(), kResultOk);
  EXPECT_TRUE(ShellFixture::Boxes().empty());
  ASSERT_EQ(signatures.size(), 1u);
  EXPECT_EQ(signatures[0].title, "Digitale Signatur");
  const std::string text = signatures[0].text[ui::id::kSignatureText];
  // rfind with position 0 tests for a prefix. Date and time in the middle vary, so only the file
  // name before them and the signer after them are compared.
  EXPECT_EQ(text.rfind("signed.exe signiert am ", 0), 0u) << text;
  EXPECT_NE(text.find(" von Test Signer"), std::string::npos) << text;
  EXPECT_EQ(std::string(Shell().infoText), text);
  EXPECT_TRUE(Shell().checkDone);

  EXPECT_EQ(ui::CheckAuthenticity(), kResultOk);
  EXPECT_EQ(signatures.size(), 1u) << "not shown a second time";
  EXPECT_EQ(ui::RunExtraction(Target().c_str()), kResultOk);
  EXPECT_EQ(Text(dir.Join("out/top.bin")), "abc");
}

// Make is not used here because the bytes have to be altered between writing the file and checking
// it.
TEST_F(ExtractionTest, MismatchAsksAndNoKeepsTheCode) {
  spec.sign = true;
  std::string path = dir.Join("signed.exe");
  ASSERT_TRUE(WriteSfxArchive(path, spec));
  // One changed byte of an entry's data: the blocks still read, the signature no longer fits.
  auto bytes = ReadWholeFile(path);
  std::string all(bytes.begin(), bytes.end());
  // The search works only while the entry's data lies unpacked and unencrypted in the file; the
  // assertion below catches the case where it does not.
  std::size_t at = all.find("read me");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'R';
  WriteWholeFile(path, bytes);
  std::strcpy(Shell().ownPath, Internal(path).c_str());

  // The mismatch question is a message box, so its reply comes from the shell fixture and not from
  // Answer.
  ShellFixture::Answer() = plat::kAnswerNo;
  EXPECT_EQ(ui::CheckAuthenticity(), kResultAuthMismatch);
  EXPECT_EQ(Shell().result, kResultAuthMismatch);
  ASSERT_EQ(ShellFixture::Boxes().size(), 1u);
  EXPECT_EQ(ShellFixture::Boxes()[0].text, "Trotzdem?");
  EXPECT_EQ(ShellFixture::Boxes()[0].caption, "Information");
  EXPECT_EQ(ShellFixture::Boxes()[0].flags, plat::kBoxYesNo | plat::kBoxInformation);

  ShellFixture::Answer() = plat::kAnswerYes;
  // The same file now gives kResultOk: yes overrides the mismatch and also replaces the result
  // stored by the first check.
  EXPECT_EQ(ui::CheckAuthenticity(), kResultOk);
  EXPECT_EQ(Shell().result, kResultOk);
  EXPECT_FALSE(Shell().checkDone) << "asked again at the next check";
  EXPECT_EQ(ShellFixture::Boxes().size(), 2u);
}

TEST_F(ExtractionTest, OnePasswordQuestionForEntriesWithTheSamePassword) {
  spec.filePassword = "secret";
  Make();
  g_passwords = {"secret"};
  EXPECT_EQ(ui::RunExtraction(Target().c_str()), kResultOk);
  // A single 0 means one entry password question, although two files with data are encrypted.
  EXPECT_EQ(g_passwordKinds, std::vector<int>{0});
  EXPECT_EQ(Text(dir.Join("out/docs/readme.txt")), "read me\r\n");
  EXPECT_EQ(Text(dir.Join("out/top.bin")), "abc");
}

TEST_F(ExtractionTest, AWrongPasswordIsAskedForAgainAndCancelStops) {
  spec.filePassword = "secret";
  Make();
  g_passwords = {"wrong", "secret"};
  EXPECT_EQ(ui::RunExtraction(Target().c_str()), kResultOk);
  EXPECT_EQ(g_passwordKinds, (std::vector<int>{0, 0}));
  EXPECT_EQ(Text(dir.Join("out/top.bin")), "abc");

  // With the old output gone, the check at the end shows that the cancelled run wrote nothing, and
  // no replace prompt can interfere.
  fs::remove_all(dir.Join("out"));
  // The accepted password stays in the shell state; without wiping it the next run would have no
  // reason to ask.
  std::memset(Shell().filePassword, 0, sizeof Shell().filePassword);
  g_passwords = {"wrong"};
  g_passwordKinds.clear();
  EXPECT_EQ(ui::RunExtraction(Target().c_str()), kResultUserAbort);
  EXPECT_EQ(g_passwordKinds.size(), 2u) << "asked again, then cancelled";
  EXPECT_FALSE(fs::exists(dir.Join("out/docs/readme.txt")));
}

TEST_F(ExtractionTest, DirectoryPasswordIsAskedOnceForTheWholeProcess) {
  spec.headerPassword = "kopf";
  Make();
  g_passwords = {"kopf"};
  EXPECT_EQ(ui::CheckAuthenticity(), kResultOk);
  EXPECT_EQ(ui::RunExtraction(Target().c_str()), kResultOk);
  // The one question, of kind 1, was answered during the authenticity check.
  EXPECT_EQ(g_passwordKinds, std::vector<int>{1}) << "the extraction reuses the answer";
  EXPECT_EQ(Text(dir.Join("out/top.bin")), "abc");
}

TEST_F(ExtractionTest, MissingVolumesAreAskedForInTheFolderTheUserGives) {
  // 3000 bytes of data do not fit in one volume of 1200, so the archive continues in setup.001 and
  // beyond.
  spec.items = {{"big.bin", std::string(3000, 'b')}, {"top.bin", "abc"}};
  spec.archiveVolumeSize = 1200;
  Make();
  fs::create_directories(dir.Join("disk2"));
  ASSERT_TRUE(fs::exists(dir.Join("setup.001")));
  for (auto& e : fs::directory_iterator(dir.path())) {
    std::string name = e.path().filename().string();
    // The prefix matches the numbered volumes but not setup.exe, which has to stay where the shell
    // expects it.
    if (name.rfind("setup.0", 0) == 0) fs::rename(e.path(), dir.Join("disk2/" + name));
  }
  LoadTestMessages({{28, "Medium %u in %s"}});

  // First the proposal comes back unchanged (still missing), then the right folder, which
  // stays the proposal for the volumes after it.
  folders = {"", Internal(dir.Join("disk2"))};
  volumeTexts.clear();
  EXPECT_EQ(ui::RunExtraction(Target().c_str()), kResultOk);
  EXPECT_EQ(Text(dir.Join("out/big.bin")), std::string(3000, 'b'));
  EXPECT_EQ(Text(dir.Join("out/top.bin")), "abc");
  ASSERT_GE(volumeTexts.size(), 2u);
  // The first volume is setup.exe, so the missing setup.001 is medium 2.
  EXPECT_EQ(volumeTexts[0], "Medium 2 in " + dir.path() + "/") << "the folder as the user types it";
  EXPECT_EQ(volumeTexts[1], volumeTexts[0]);

  fs::remove_all(dir.Join("out"));
  fs::rename(dir.Join("disk2"), dir.Join("gone"));
  // This folder has just been renamed, so the typed answer cannot help; the list is then empty and
  // the next question is cancelled.
  folders = {Internal(dir.Join("disk2"))};
  EXPECT_EQ(ui::RunExtraction(Target().c_str()), kResultUserAbort) << "cancelled at last";
}

}  // namespace
}  // namespace vlr::test
