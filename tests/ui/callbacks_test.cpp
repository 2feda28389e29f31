// The engine callbacks: what they ask, what they answer and which answers persist.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/scripted_face.h"
#include "support/shell_fixture.h"
#include "ui/engine_link.h"
#include "ui/prompt_dialogs.h"
#include "ui/shell_state.h"
#include "ui/templates.h"

namespace vlr::test {
namespace {

using shell::Shell;

constexpr int kOk = ui::id::kOk;
constexpr int kCancel = ui::id::kCancel;
constexpr int kNo = ui::id::kNo;
constexpr int kYesToAll = ui::id::kYesToAll;

// Answers for the prompt dialogs, given through their buttons and edits, and a log of what
// each dialog showed: the password and volume texts, or the replace dialog's headline and
// file lines joined by '|'.
struct Script {
  std::vector<int> answers;        // buttons, pressed in order (cancel when used up)
  std::vector<std::string> typed;  // typed into the edit before OK
  std::vector<std::string> shown;
  std::vector<std::string> fieldAtOpen;
  // One index serves answers and typed alike and moves on with each dialog, even one without an
  // edit. An entry of typed therefore belongs to the dialog of the same position, not to the next
  // edit that turns up.
  std::size_t next = 0;

  // Runs from the face's wait hook. It logs what the dialog shows first, then types, and presses
  // the button last, because the press ends the dialog and its controls could not be read
  // afterwards.
  void Act(plat::Window dialog) {
        int edit = 0;
    // The template's resource number tells the dialogs apart: 5011 and 5012 ask for passwords,
    // 5013 for a volume. Any other number is read as the replace dialog, so a new prompt dialog
    // needs its own case here.
    switch (plat::DialogTemplateOf(dialog)->resource) {
      case 5011: case 5012:
        shown.push_back(test::ControlText(dialog, ui::id::kPasswordText));
        edit = ui::id::kPassword;
        break;
      case 5013:
        shown.push_back(test::ControlText(dialog, ui::id::kVolumeText));
        edit = ui::id::kVolumeFolder;
        break;
      default:
        shown.push_back(test::ControlText(dialog, ui::id::kReplaceHeadline) + "|" +
                        test::ControlText(dialog, ui::id::kExistingLine) + "|" +
                        test::ControlText(dialog, ui::id::kIncomingLine));
        break;
    }
    // Without an edit the field stays empty and is still logged, which keeps fieldAtOpen in step
    // with shown.
    char field[kPathSize] = "";
    if (edit) plat::GetDlgItemText(dialog, edit, field, sizeof field);
    fieldAtOpen.push_back(field);
    std::size_t i = next++;
    // A dialog beyond the scripted answers is cancelled, so an unexpected question shows up as a
    // stop answer and an extra entry in shown.
    int answer = i < answers.size() ? answers[i] : kCancel;
    // Text goes in only before OK. With no entry left in typed, the field keeps what the dialog
    // proposed.
    if (answer == kOk && edit && i < typed.size()) Type(dialog, edit, typed[i]);
    Press(dialog, answer);
  }
};

class CallbacksTest : public ::testing::Test {
 protected:
  CallbacksTest() {
    // The texts are loaded before a callback runs, since the expectations compare them literally.
    // \xFC is one byte of a single-byte code page, not UTF-8.
    LoadTestMessages({{17, "Datei '%1' ersetzen?"},
                      {20, "%3!d! Bytes, %1 %2"},
                      {21, "%3!d! KB, %1 %2"},
                      {24, "Kennwort f\xFCr %s"},
                      {25, "Verzeichnis von %s"},
                      {28, "Medium %u in %s"}});
    // The hook reaches script through this, so a test may assign a new Script between calls and
    // the hook uses it at once.
    face.onWait = [this](plat::Window dialog) { script.Act(dialog); };
  }

  ShellFixture fixture;
  ScriptedFace face;
  Script script;
};

TEST_F(CallbacksTest, EntryBeginCountsEntriesAndKeepsTheFileName) {
  EXPECT_EQ(ui::OnEntryBegin(0, "\\docs\\readme.txt", "C:\\t\\docs\\readme.txt"), 1);
  // A path that ends in a separator has nothing behind it: the entry is counted, but currentName
  // becomes empty.
  EXPECT_EQ(ui::OnEntryBegin(0, "\\docs\\", "C:\\t\\docs\\"), 1);
  EXPECT_EQ(Shell().extractedCount, 2);
  EXPECT_STREQ(Shell().currentName, "");
  EXPECT_EQ(ui::OnEntryBegin(0, "\\a.bin", "C:\\t\\a.bin"), 1);
  EXPECT_STREQ(Shell().currentName, "a.bin");
  EXPECT_EQ(ui::OnProgress(0, 50, 1000), 1);
}

TEST_F(CallbacksTest, FilePasswordIsAskedOnceAndAgainOnlyAfterItFailed) {
  script.answers = {kOk, kOk, kCancel};
  script.typed = {"geheim", "richtig"};
  char out[kPathSize] = "";
  // The second argument is the password that failed before; empty means none has been tried. The
  // prompt names only the last part of the entry's path.
  EXPECT_EQ(ui::OnFilePassword(0, "", out, "dir\\eins.txt"), 1);
  EXPECT_STREQ(out, "geheim");
  EXPECT_EQ(ui::OnFilePassword(0, "", out, "zwei.txt"), 1) << "second entry: no question";
  EXPECT_EQ(script.shown.size(), 1u);
  EXPECT_EQ(script.shown[0], "Kennwort f\xFCr eins.txt");

  // The engine reports that "geheim" failed: the question comes back with an empty field.
  EXPECT_EQ(ui::OnFilePassword(0, "geheim", out, "zwei.txt"), 1);
  EXPECT_STREQ(out, "richtig");
  ASSERT_EQ(script.shown.size(), 2u);
  EXPECT_EQ(script.fieldAtOpen[1], "");
  // The prompt name follows the entry that caused the latest question, not the first one.
  EXPECT_STREQ(Shell().filePromptName, "zwei.txt");

  // The rejected "richtig" leads to a third question, which the script cancels; the stored
  // password is then empty, so no later entry can reuse it.
  EXPECT_EQ(ui::OnFilePassword(0, "richtig", out, "drei.txt"), 0) << "cancelled";
  EXPECT_STREQ(Shell().filePassword, "") << "nothing kept after Cancel";
}

TEST_F(CallbacksTest, PasswordsHandedOnAreCutTo249Bytes) {
  std::string longPassword(300, 'p');
  script.answers = {kOk};
  // The typed text is first cut to what a buffer of kPathSize holds; the callback must then
  // shorten it further to 249 bytes.
  script.typed = {longPassword.substr(0, kPathSize - 1)};
  char out[kPathSize];
  // The buffer starts full of 'x', so the comparison holds only if the callback itself writes the
  // terminator right behind the 249 bytes.
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(ui::OnFilePassword(0, "", out, "a"), 1);
  EXPECT_EQ(std::string(out), std::string(249, 'p'));
}

TEST_F(CallbacksTest, DirectoryPasswordIsAskedOnlyBeforeTheFirstOpen) {
  script.answers = {kOk, kOk};
  script.typed = {"kopf", "anders"};
  char out[kPathSize] = "";
  EXPECT_EQ(ui::OnDirectoryPassword(0, "", out, "C:\\x\\paket.exe"), 1);
  EXPECT_STREQ(out, "kopf");
  EXPECT_EQ(script.shown[0], "Verzeichnis von paket.exe");
  // Set by hand here, as no archive is opened. From then on a stored directory password is handed
  // out without a dialog, unless it is the one reported as failed.
  Shell().openedOnce = true;
  // Emptied so that the next comparison proves the callback wrote the password again.
  out[0] = '\0';
  EXPECT_EQ(ui::OnDirectoryPassword(0, "", out, "C:\\x\\paket.exe"), 1);
  EXPECT_STREQ(out, "kopf") << "reused without a question";
  EXPECT_EQ(script.shown.size(), 1u);
  // The reused answer failed: it is not handed back again, the person is asked.
  EXPECT_EQ(ui::OnDirectoryPassword(0, "kopf", out, "C:\\x\\paket.exe"), 1);
  EXPECT_STREQ(out, "anders");
  EXPECT_EQ(script.shown.size(), 2u);
}

TEST_F(CallbacksTest, OverwriteAnswersAndYesToAllPersists) {
  FindRecord existing{};
  FindRecord incoming{};
  std::strcpy(existing.name, "a&b.txt");
  existing.sizeLow = 1023;
  incoming.sizeLow = 1536;
  // The buttons map to the engine's answers: OK gives 0 (replace), No gives 1 (keep the file),
  // Cancel gives 2 (stop), and yes to all gives 0 and sets overwriteAll.
  script.answers = {kOk, kNo, kCancel, kYesToAll};
  EXPECT_EQ(ui::OnOverwrite(0, &existing, &incoming), 0);
  EXPECT_EQ(ui::OnOverwrite(0, &existing, &incoming), 1);
  EXPECT_EQ(ui::OnOverwrite(0, &existing, &incoming), 2);
  EXPECT_FALSE(Shell().overwriteAll);
  EXPECT_EQ(ui::OnOverwrite(0, &existing, &incoming), 0);
  EXPECT_TRUE(Shell().overwriteAll);
  // The script is used up by now, so a fifth dialog would be cancelled and give 2; the 0 comes
  // from the flag.
  EXPECT_EQ(ui::OnOverwrite(0, &existing, &incoming), 0) << "no further question";
  EXPECT_EQ(script.shown.size(), 4u);
  // Headline with the name as is, then both file lines (bytes below 1024, else KB).
  EXPECT_EQ(script.shown[0].substr(0, script.shown[0].find('|')), "Datei 'a&b.txt' ersetzen?");
  EXPECT_NE(script.shown[0].find("|1023 Bytes, "), std::string::npos) << script.shown[0];
  // 1536 / 1024 is 1.5 and is cut to 1, not rounded.
  EXPECT_NE(script.shown[0].find("|1 KB, "), std::string::npos) << script.shown[0];
  EXPECT_STREQ(Shell().existingRecord.name, "a&b.txt");
}

TEST_F(CallbacksTest, FileLineSwitchesToKilobytesAt1024) {
  // The last case has only the high half set: 4294967296 bytes / 1024 = 4194304 KB, so both halves
  // must be joined before the division.
  const struct {
    u32 sizeHigh, sizeLow;
    const char* prefix;
  } cases[] = {
      {0, 0, "0 Bytes, "}, {0, 1023, "1023 Bytes, "}, {0, 1024, "1 KB, "},
      {0, 1536, "1 KB, "}, {1, 0, "4194304 KB, "},
  };
  for (const auto& c : cases) {
    FindRecord r{};
    r.sizeHigh = c.sizeHigh;
    r.sizeLow = c.sizeLow;
    r.writeTime = 133000000000000000ull;
    char line[260];
    ui::FormatFileLine(r, line, sizeof line);
    // rfind from position 0 can match only at the start, which makes this a test for the prefix.
    EXPECT_EQ(std::string(line).rfind(c.prefix, 0), 0u) << line;
    EXPECT_GT(std::strlen(line), std::strlen(c.prefix) + 2) << "date and time follow";
  }
}

TEST_F(CallbacksTest, NextVolumeCompletesDriveLetters) {
  const struct {
    const char* typed;
    const char* result;
  } cases[] = {
      {"A", "A:\\"},
      {"a:", "a:\\"},
      {"", "D:\\disk1\\"},           // cleared field: the proposal comes back
      {"d:\\DISK1\\", "d:\\DISK1\\"},  // same as the proposal (case aside): unchanged
      {"E:\\other", "E:\\other"},
  };
  for (const auto& c : cases) {
    // A fresh script puts next back to 0 and empties the logs, so index 0 below means this case's
    // dialog.
    script = Script{};
    script.answers = {kOk};
    script.typed = {c.typed};
    // The path is input and output: its folder is the proposal, and the callback overwrites it
    // with the answer. It is set anew for each case.
    char path[kPathSize] = "D:\\disk1\\setup.001";
    EXPECT_EQ(ui::OnNextVolume(0, path, 0, 2, 2), 1);
    EXPECT_STREQ(path, c.result) << c.typed;
    EXPECT_EQ(script.shown[0], "Medium 2 in D:/disk1/");
    EXPECT_EQ(script.fieldAtOpen[0], "D:\\disk1\\") << "the field reads back in the system's form";
  }
  script = Script{};
  char path[kPathSize] = "D:\\disk1\\setup.001";
  EXPECT_EQ(ui::OnNextVolume(0, path, 0, 2, 2), 0) << "cancelled";
}

TEST_F(CallbacksTest, AfterCancelEveryCallbackAnswersStop) {
  // Both flags are set to show their order: the cancel request wins, so OnOverwrite answers 2
  // although yes to all would give 0.
  Shell().cancelRequested = true;
  Shell().overwriteAll = true;
  char buffer[kPathSize] = "C:\\a.001";
  FindRecord r{};
  EXPECT_EQ(ui::OnEntryBegin(0, "\\a", "C:\\a"), 0);
  EXPECT_EQ(ui::OnProgress(0, 1, 1), 0);
  EXPECT_EQ(ui::OnFilePassword(0, "", buffer, "a"), 0);
  EXPECT_EQ(ui::OnDirectoryPassword(0, "", buffer, "a"), 0);
  EXPECT_EQ(ui::OnOverwrite(0, &r, &r), 2);
  EXPECT_EQ(ui::OnNextVolume(0, buffer, 0, 1, 1), 0);
  EXPECT_TRUE(script.shown.empty());
  EXPECT_EQ(Shell().extractedCount, 0);
}

TEST_F(CallbacksTest, QuestionsThatCannotBeAskedAnswerStop) {
  plat::SetFace(nullptr);  // no face of the test's own
  // With a terminal the dialogs can still be shown, and the situation tested here does not arise.
  if (plat::DialogsAvailable()) GTEST_SKIP() << "a terminal is attached";
  char out[kPathSize] = "";
  FindRecord r{};
  EXPECT_EQ(ui::OnFilePassword(0, "", out, "a"), 0);
  EXPECT_EQ(ui::OnDirectoryPassword(0, "", out, "a"), 0);
  EXPECT_EQ(ui::OnOverwrite(0, &r, &r), 2) << "no dialog: stop, not an unknown answer";
  char path[kPathSize] = "C:\\a.001";
  EXPECT_EQ(ui::OnNextVolume(0, path, 0, 1, 1), 0);
}

}  // namespace
}  // namespace vlr::test
