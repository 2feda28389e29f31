// The main dialog, the progress bar and the prompt dialogs, driven through the scripted
// face: what each dialog shows, what its buttons, keys and posted steps do, and where it
// is placed.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/run_program.h"
#include "support/scripted_face.h"
#include "support/sfx_archive.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"
#include "ui/main_dialog.h"
#include "ui/progress_bar.h"
#include "ui/prompt_dialogs.h"
#include "ui/shell_state.h"
#include "ui/templates.h"

namespace vlr::test {
namespace {

namespace fs = std::filesystem;
using shell::Shell;
using namespace ui::id;
using Step = std::function<void(plat::Window)>;

// Reads the file's bytes unchanged, so line ends such as \r\n can be compared exactly.
std::string Text(const std::string& path) {
  auto bytes = ReadWholeFile(path);
  return {bytes.begin(), bytes.end()};
}

// Drives real dialog code with a queue of steps: each time a dialog waits for input, the face
// takes the next step, which checks the controls and presses keys or buttons. Steps that leave the
// dialog open lead to another wait.
class DialogsTest : public ::testing::Test {
 protected:
  DialogsTest() {
    // A message number that is not loaded appears as "Text N", which is how the tests recognise
    // the messages they do not list here.
    LoadTestMessages({{6, "&Extract"}, {7, "&About"}, {8, "&Help"}, {11, "&Overwrite"},
                      {12, "Run '%s' now"}, {52, "Title - %s"}, {17, "'%1' exists"},
                      {20, "%3!d! Bytes, %1 %2"}, {21, "%3!d! KB, %1 %2"}, {24, "Password of %s"},
                      {25, "Directory of %s"}});
    // The main dialog takes the file name in its title from this path. It is kept in the internal
    // form with backslashes; the file itself does not exist unless a test writes it.
    std::strcpy(Shell().ownPath, Internal(dir.Join("setup.exe")).c_str());
    face.onWait = [this](plat::Window dialog) {
      // A wait without a step would never end, so the test is marked as failed and the dialog is
      // closed.
      if (steps.empty()) {
        ADD_FAILURE() << "dialog " << plat::DialogTemplateOf(dialog)->resource << " waits";
        plat::EndDialog(dialog, -2);
        return;
      }
      // The step leaves the queue before it runs, because it may open a second dialog whose wait
      // must find the following step at the front.
      Step step = steps.front();
      steps.erase(steps.begin());
      step(dialog);
    };
  }

  // What the main dialog showed when it first waited.
  const ShownDialog& FirstShown() { return ScriptedFace::Shown().at(0); }

  TempDir dir;
  ShellFixture fixture;
  ScriptedFace face;
  std::vector<Step> steps;  // one per wait of a dialog, in order
};

const Step kPressCancel = [](plat::Window d) { Press(d, ui::id::kCancel); };

TEST_F(DialogsTest, MainDialogOpensWithTheSettingsItOffers) {
  const struct {
    const char* runCommand;
    u32 overwriteOption;
    const char* runText;  // null: check box 1004 hidden
  } cases[] = {
      {"", 0, nullptr},
      {"setup.exe", 1, "Run 'setup.exe' now"},
      {"bin\\setup.exe", 0, "Run 'setup.exe' now"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runCommand);
    // The list of shown dialogs outlasts a run; without clearing it, FirstShown would return the
    // dialog of the previous case.
    ScriptedFace::Shown().clear();
    std::strcpy(Shell().settings.runCommand, c.runCommand);
    Shell().settings.overwriteOption = c.overwriteOption;
    std::strcpy(Shell().settings.targetFolder, "\\not\\there\\yet");
    plat::Rect placed{};
    // Position and owner can be read only while the dialog is open, so the step saves the
    // rectangle for the checks after the run.
    steps = {[&](plat::Window d) {
      plat::GetWindowRect(d, &placed);
      EXPECT_EQ(ui::MainWindow(), d);
      Press(d, kCancel);
    }};
    EXPECT_EQ(ui::RunMainDialog(), kCancel);
    const ShownDialog& shown = FirstShown();
    EXPECT_EQ(shown.resource, 5001);
    EXPECT_EQ(shown.title, "Title - setup.exe");
    EXPECT_EQ(shown.text.at(kInstruction), "Text 14");
    EXPECT_EQ(shown.text.at(kFolder), "/not/there/yet") << "as written, with native separators";
    EXPECT_EQ(shown.text.at(kOk), "&Extract");
    // A snapshot leaves hidden controls out of its maps, so a count of 0 means hidden and not
    // merely empty.
    EXPECT_EQ(shown.text.count(kProgress), 0u) << "the bar is hidden until the start";
    EXPECT_EQ(shown.text.count(kRun), c.runText ? 1u : 0u);
    if (c.runText) {
      EXPECT_EQ(shown.text.at(kRun), c.runText);
      EXPECT_TRUE(shown.checked.at(kRun));
    }
    EXPECT_EQ(shown.checked.count(kOverwrite), c.overwriteOption ? 1u : 0u);
    if (c.overwriteOption) {
      EXPECT_TRUE(shown.checked.at(kOverwrite));
    }
    // 236 x 98 units are 59 x 12 cells inside a frame, centred on the 100 x 40 screen.
    EXPECT_EQ(placed.left, (100 - 61) / 2);
    // In numbers: left is 39 / 2 = 19 and top is 26 / 2 = 13, with the halves cut off.
    EXPECT_EQ(placed.top, (40 - 14) / 2);
    // Cancel is recorded in cancelRequested alone; the result code stays that of success.
    EXPECT_TRUE(Shell().cancelRequested);
    EXPECT_EQ(ui::MainWindow(), nullptr) << "no owner after the dialog";
    EXPECT_EQ(Shell().result, kResultOk);
    // The next case starts from fresh state, so the messages and the own path set by the
    // constructor have to be loaded again.
    ShellFixture::Reset();
    LoadTestMessages({{12, "Run '%s' now"}, {52, "Title - %s"}, {6, "&Extract"}});
    std::strcpy(Shell().ownPath, Internal(dir.Join("setup.exe")).c_str());
  }
}

TEST_F(DialogsTest, IntroBoxComesFirstAndItsAnswerDecidesAboutTheCheck) {
  // The own file is missing, so a check that runs fails and closes the dialog with its code.
  const struct {
    // Style 0 gives a plain OK box, 1 a yes/no question, 2 an OK/Cancel box, and an unknown one
    // such as 9 is treated like 0. A refusal closes the dialog without a check; a consent runs the
    // check only if checkAtStart is set.
    u32 style;
    bool checkAtStart;
    int answer;
    u32 flags;
    bool checkRuns;
    bool waits;  // the dialog stays open for the user
  } cases[] = {
      {0, true, plat::kAnswerOk, plat::kBoxOk | plat::kBoxInformation, true, false},
      {1, true, plat::kAnswerYes, plat::kBoxYesNo | plat::kBoxQuestion, true, false},
      {1, true, plat::kAnswerNo, plat::kBoxYesNo | plat::kBoxQuestion, false, false},
      {2, true, plat::kAnswerCancel, plat::kBoxOkCancel | plat::kBoxInformation, false, false},
      {9, true, plat::kAnswerOk, plat::kBoxOk, true, false},
      {1, false, plat::kAnswerYes, plat::kBoxYesNo | plat::kBoxQuestion, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.style << " answer " << c.answer);
    ShellFixture::Reset();
    LoadTestMessages({{45, "Note"}});
    std::strcpy(Shell().ownPath, Internal(dir.Join("missing.exe")).c_str());
    Shell().introPending = true;
    Shell().checkAtStart = c.checkAtStart;
    Shell().settings.introStyle = c.style;
    std::strcpy(Shell().settings.introText, "Welcome");
    // The box is answered at once without a step, so its answer must be in place before the dialog
    // opens.
    ShellFixture::Answer() = c.answer;
    ScriptedFace::Shown().clear();
    // Used only by the case that stays open. In the others the dialog closes before it waits, and
    // the unused step is replaced in the next round.
    steps = {kPressCancel};
    ui::RunMainDialog();
    ASSERT_EQ(ShellFixture::Boxes().size(), 1u);
    EXPECT_EQ(ShellFixture::Boxes()[0].text, "Welcome");
    EXPECT_EQ(ShellFixture::Boxes()[0].caption, "Note") << "message 45 for an empty caption";
    EXPECT_EQ(ShellFixture::Boxes()[0].flags, c.flags);
    // With the own file missing a check must fail, so a result other than success is the sign that
    // it ran.
    EXPECT_EQ(Shell().result != kResultOk, c.checkRuns);
    // A dialog is recorded when it first waits, so one that closes while opening leaves no entry.
    EXPECT_EQ(ScriptedFace::Shown().size(), c.waits ? 1u : 0u);
    EXPECT_TRUE(Shell().cancelRequested) << "closed as by Cancel";
  }
}

TEST_F(DialogsTest, HelpAboutAndBrowseButtons) {
  std::strcpy(Shell().settings.targetFolder, "\\conf\\target\\");
  std::strcpy(Shell().settings.aboutText, "Made by us");
  // The face returns this folder from the browser; without a value the browser counts as
  // cancelled.
  face.browseAnswer = "\\chosen\\dir";
  // One step per wait: Help, About and Browse do not end the dialog, so it comes back for the next
  // step until Cancel closes it.
  steps = {[](plat::Window d) { Press(d, kHelp); },
           [](plat::Window d) { Press(d, kAbout); },
           [](plat::Window d) {
             // A different folder is typed first, to show that the browser does not start from the
             // field.
             Type(d, kFolder, "/typed/elsewhere");
             Press(d, kBrowse);
           },
           [&](plat::Window d) {
             EXPECT_EQ(ControlText(d, kFolder), "/chosen/dir");
             face.browseAnswer.reset();
             Press(d, kBrowse);
           },
           [](plat::Window d) {
             EXPECT_EQ(ControlText(d, kFolder), "/chosen/dir") << "cancelled browser";
             // The setting is changed while the dialog is open; the second About box shows that
             // the text is read when the button is pressed.
             std::strcpy(Shell().settings.aboutText, "");
             Press(d, kAbout);
           },
           kPressCancel};
  ui::RunMainDialog();
  ASSERT_EQ(ShellFixture::Boxes().size(), 3u);
  EXPECT_EQ(ShellFixture::Boxes()[0].text, "Text 15");
  EXPECT_EQ(ShellFixture::Boxes()[0].caption, "Text 51");
  EXPECT_EQ(ShellFixture::Boxes()[0].flags, plat::kBoxOk | plat::kBoxInformation);
  // The configured text comes first, then a blank line and message 47.
  EXPECT_EQ(ShellFixture::Boxes()[1].text, "Made by us\n\nText 47");
  EXPECT_EQ(ShellFixture::Boxes()[1].caption, "Text 50");
  EXPECT_EQ(ShellFixture::Boxes()[2].text, "Text 47") << "no about text: message 47 alone";
  EXPECT_EQ(face.browseCount, 2);
  // The trailing separator is dropped before the browser gets the folder. The value is from the
  // second call, when the field already held the chosen folder, and is still the configured one.
  EXPECT_EQ(face.browseInitial, "\\conf\\target") << "the configured folder, not the typed one";
  EXPECT_EQ(face.browseTitle, "Text 30");
}

TEST_F(DialogsTest, KeyboardFollowsTheTemplate) {
  std::strcpy(Shell().settings.runCommand, "setup.exe");
  Shell().settings.overwriteOption = 0;  // 1003 hidden: Tab passes it by
  std::vector<i32> order;
  steps = {[&](plat::Window d) {
             // Each focus is noted before Tab moves it. Seven controls make up the round, so the
             // eighth entry is the folder again and the last Tab leaves the focus on Browse.
             for (int i = 0; i < 8; ++i) {
               order.push_back(plat::GetDlgCtrlID(plat::GetFocus()));
               Key(plat::kKeyTab);
             }
             EXPECT_EQ(plat::GetDlgCtrlID(plat::GetFocus()), kBrowse);
             // Two steps back from Browse pass the folder and wrap round to Help, the last
             // control.
             Key(plat::kKeyShiftTab);
             Key(plat::kKeyShiftTab);
             EXPECT_EQ(plat::GetDlgCtrlID(plat::GetFocus()), kHelp) << "round again backwards";
             // The check box starts checked, so one press of Space must clear it.
             plat::SetFocus(plat::GetDlgItem(d, kRun));
             Key(plat::kKeySpace);
             EXPECT_FALSE(plat::IsDlgButtonChecked(d, kRun)) << "Space toggles";
             // The letter comes from the '&' in message 8, "&Help"; with another text the key
             // would be another one.
             Key(plat::kKeyAlt | 'h');
           },
           [](plat::Window d) {
             plat::SetFocus(plat::GetDlgItem(d, kFolder));
             Key('x');  // a letter in an edit is text, not a mnemonic
             EXPECT_EQ(ControlText(d, kFolder), "x");
             // This starts the extraction with "x" as the folder, but the check of the missing own
             // file fails first, so nothing is written.
             Key(plat::kKeyEnter);  // Enter in the edit gives button 1
           }};
  ui::RunMainDialog();
  EXPECT_EQ(order, (std::vector<i32>{kFolder, kBrowse, kRun, kOk, kCancel, kAbout, kHelp, kFolder}));
  ASSERT_EQ(ShellFixture::Boxes().size(), 1u);
  EXPECT_EQ(ShellFixture::Boxes()[0].caption, "Text 51") << "Alt+H pressed Help";
  EXPECT_NE(Shell().result, kResultOk) << "the start ran the check on the missing file";
  // A failed check after the start button leaves the cancel flag unset, unlike one that fails
  // while the dialog opens.
  EXPECT_FALSE(Shell().cancelRequested);

  ShellFixture::Reset();
  std::strcpy(Shell().ownPath, Internal(dir.Join("setup.exe")).c_str());
  // Escape acts as the Cancel button: same return value, same flag.
  steps = {[](plat::Window) { Key(plat::kKeyEscape); }};
  EXPECT_EQ(ui::RunMainDialog(), kCancel);
  EXPECT_TRUE(Shell().cancelRequested);
}

// Adds a real archive under the own path, so that the start button goes through check, extraction
// and program start.
class StartButtonTest : public DialogsTest {
 protected:
  void SetUp() override {
    VLR_REQUIRE_SFX_MODULE();
    // The order matters: big.bin comes last, so the small entries are complete before it starts,
    // and its 4 MiB take several writes during which a test can act.
    spec.items = {{"docs\\", ""}, {"docs\\readme.txt", "read me\r\n"}, {"top.bin", "abc"},
                  {"big.bin", std::string(4 << 20, 'b')}};
    spec.settings.targetFolder = Internal(dir.Join("out"));
    ASSERT_TRUE(WriteSfxArchive(dir.Join("setup.exe"), spec));
    // The tests open the dialog directly, so the shell's settings are filled here by hand to match
    // those written into the archive.
    std::strcpy(Shell().settings.targetFolder, spec.settings.targetFolder.c_str());
    // The archive holds no such file, so an attempt to start it ends in kResultProgramStart. That
    // result tells whether the program was to be run, without running one.
    std::strcpy(Shell().settings.runCommand, "missing.exe");
    Shell().settings.overwriteOption = 1;
  }
  SfxArchiveSpec spec;
};

TEST_F(StartButtonTest, ExtractsIntoTheTypedFolderWithTheOptionsAsTheyAreThen) {
  fs::create_directories(dir.Join("typed"));
  // A file of the same name is already there, which forces the question about replacing it.
  WriteWholeFile(dir.Join("typed/top.bin"), {'o', 'l', 'd'});
  ShownDialog during;
  int pumps = 0;
  // Called while the extraction handles waiting input, possibly many times; only the first call
  // takes the snapshot and acts.
  face.onPump = [&](plat::Window d) {
    if (pumps++ == 0) {
      // Taken before the press below, so it shows the controls as the start of the run left them.
      during = ScriptedFace::Snapshot(d);
      Press(d, kRun);  // cleared while the files are extracted: no program afterwards
      plat::SetFocus(plat::GetDlgItem(d, kCancel));
      // The focus is on Cancel, so an Enter that got through would abort the run.
      EXPECT_FALSE(plat::DeliverKey(plat::kKeyEnter)) << "Enter does nothing during the run";
    }
  };
  steps = {[&](plat::Window d) {
             Type(d, kFolder, dir.Join("typed"));
             // The box was offered checked; this press clears it, so overwriteAll stays false and
             // the replace dialog appears.
             Press(d, kOverwrite);  // ask about existing files
             Press(d, kOk);
           },
           [](plat::Window d) {
             EXPECT_EQ(plat::DialogTemplateOf(d)->resource, 5014);
             EXPECT_EQ(ControlText(d, kReplaceHeadline), "'top.bin' exists");
             EXPECT_EQ(ControlText(d, kExistingLine).rfind("3 Bytes, ", 0), 0u);
             Key(plat::kKeyTab);  // the focus on "yes to all", then on "no"
             Key(plat::kKeyTab);
             Key(plat::kKeyEnter);
           }};
  EXPECT_EQ(ui::RunMainDialog(), kOk);
  // With the run box still checked this would be kResultProgramStart, since missing.exe cannot be
  // started.
  EXPECT_EQ(Shell().result, kResultOk) << "the program was not started";
  EXPECT_EQ(Text(dir.Join("typed/top.bin")), "old") << "No keeps the existing file";
  EXPECT_EQ(Text(dir.Join("typed/docs/readme.txt")), "read me\r\n");
  EXPECT_FALSE(fs::exists(dir.Join("out")));
  EXPECT_STREQ(Shell().settings.targetFolder, Internal(dir.Join("typed")).c_str());
  EXPECT_FALSE(Shell().overwriteAll);
  // Without a pump the snapshot would be empty and the lookups below would throw.
  ASSERT_GT(pumps, 0);
  // What can no longer change the run is disabled. Cancel stays usable, and so does the run box,
  // as it is read only after the extraction.
  for (i32 id : {kOk, kHelp, kAbout, kOverwrite}) EXPECT_FALSE(during.enabled.at(id)) << id;
  for (i32 id : {kCancel, kFolder, kBrowse, kRun}) EXPECT_TRUE(during.enabled.at(id)) << id;
  EXPECT_EQ(during.text.count(kProgress), 1u) << "the bar is shown";
  EXPECT_NE(face.barText.find("big.bin (100 %)"), std::string::npos) << face.barText;
}

TEST_F(StartButtonTest, EmptyFolderMeansTheFilesFolderAndTheProgramStarts) {
  steps = {[](plat::Window d) {
    Type(d, kFolder, "");
    Press(d, kOk);
  }};
  ui::RunMainDialog();
  // The files land beside setup.exe, in the temporary folder itself and not in the configured
  // "out".
  EXPECT_EQ(Text(dir.Join("docs/readme.txt")), "read me\r\n");
  EXPECT_TRUE(Shell().overwriteAll) << "the offered check box stayed checked";
  EXPECT_EQ(Shell().result, kResultProgramStart) << "missing.exe was to be run";
  // The entry for the folder docs counts too: one folder and three files.
  EXPECT_EQ(Shell().extractedCount, 4);
}

TEST_F(StartButtonTest, AFileNotCheckedAtTheOpeningIsCheckedBeforeAnythingIsExtracted) {
  spec.sign = true;
  // SetUp wrote the archive unsigned, so it is written again with the changed spec before the
  // dialog opens.
  ASSERT_TRUE(WriteSfxArchive(dir.Join("setup.exe"), spec));
  Shell().checkAtStart = false;  // as for a file above 16 MiB
  // No program is to run, so the result can stay that of success.
  std::strcpy(Shell().settings.runCommand, "");
  int signatures = 0;
  steps = {[](plat::Window d) { Press(d, kOk); },
           [&](plat::Window d) {
             ++signatures;
             EXPECT_EQ(plat::DialogTemplateOf(d)->resource, 5010);
             EXPECT_NE(ui::MainWindow(), nullptr) << "owned by the main dialog";
             EXPECT_FALSE(fs::exists(dir.Join("out"))) << "checked before the extraction";
             Press(d, kOk);
           }};
  ui::RunMainDialog();
  // Exactly one signature dialog: the check put off at the opening is made once, at the start.
  EXPECT_EQ(signatures, 1);
  EXPECT_EQ(Shell().result, kResultOk);
  EXPECT_EQ(Text(dir.Join("out/top.bin")), "abc");
}

TEST_F(StartButtonTest, CancelDuringTheRunStopsAtTheNextCallback) {
  // Cancel while big.bin is half written (stored data goes in steps of 1 MiB): the bar has
  // shown part of it.
  i32 pressedAt = -1;
  // Presses Cancel a single time, guarded by pressedAt. The name alone is not enough, as the
  // percentage may still be that of the entry before; the text of the bar must show big.bin with
  // the current value.
  face.onPump = [&](plat::Window d) {
    if (pressedAt < 0 && std::string(Shell().currentName) == "big.bin" &&
        ui::ProgressPercentage() > 0 && ui::ProgressText() == std::string("big.bin (") +
                                                                   std::to_string(ui::ProgressPercentage()) + " %)") {
      pressedAt = ui::ProgressPercentage();
      Press(d, kCancel);
    }
  };
  steps = {[](plat::Window d) { Press(d, kOk); }};
  ui::RunMainDialog();
  // A value of -1 would mean that the moment was never met and Cancel never pressed, which would
  // make the checks below meaningless.
  ASSERT_GT(pressedAt, 0);
  EXPECT_LT(pressedAt, 100);
  EXPECT_EQ(ui::ProgressPercentage(), pressedAt) << "no report after Cancel";
  // Cancel during the run gives a result of its own, while Cancel before the start leaves
  // kResultOk.
  EXPECT_EQ(Shell().result, kResultUserAbort);
  EXPECT_TRUE(Shell().cancelRequested);
  EXPECT_TRUE(fs::exists(dir.Join("out/top.bin"))) << "the entries before it stay";
  EXPECT_FALSE(fs::exists(dir.Join("out/big.bin"))) << "the partial file is removed";
}

TEST_F(DialogsTest, ProgressBarDrawsTheTextInTwoColoursSplitAtTheBar) {
  struct Case {
    i32 percent;
    const char* name;  // null: no text parameter
    const char* text;
  };
  // An empty name still gets the space before the bracket, whereas a null name leaves the bare
  // percentage.
  const Case cases[] = {{0, "", " (0 %)"}, {50, "a.bin", "a.bin (50 %)"}, {100, "a.bin", "a.bin (100 %)"},
                        {50, nullptr, "50 %"}};
  steps = {[&](plat::Window d) {
    // The bar is hidden until an extraction starts, so it must be shown by hand to be drawn.
    plat::ShowWindow(plat::GetDlgItem(d, kProgress), true);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      // The text message carries the percentage in its first parameter and the name in its second.
      plat::SendDlgItemMessage(d, kProgress, plat::kWmSetText, static_cast<plat::WParam>(c.percent),
                               reinterpret_cast<plat::LParam>(c.name));
      // 222 units are 55 cells; inside the edge (one cell each side) right is 54.
      const std::string& colours = face.barColours;
      ASSERT_EQ(colours.size(), 55u);
      // At 50 per cent the split is 50 * 54 / 100 = 27: cells 1 to 26 belong to the bar and 27 to
      // 53 to the background. At 0 no inner cell is filled, at 100 all are.
      const std::size_t split = static_cast<std::size_t>(c.percent * 54 / 100);
      for (std::size_t x = 1; x < 54; ++x)
        EXPECT_EQ(colours[x], x < split ? 'H' : 'T') << "cell " << x;
      EXPECT_EQ(face.barText[0], '[');
      const std::size_t at = face.barText.find(c.text);
      ASSERT_NE(at, std::string::npos) << face.barText;
      // "a.bin (50 %)" has 12 characters and starts at (55 - 12) / 2 = 21. It covers cells 21 to
      // 32, so the split at 27 runs through the text and both inks appear in it.
      EXPECT_EQ(at, (55 - std::strlen(c.text)) / 2) << "centred";
      for (std::size_t x = at; x < at + std::strlen(c.text); ++x)
        EXPECT_EQ(face.barInk[x], x < split ? 'T' : 'H') << "light on the bar, dark beside it";
    }
    EXPECT_EQ(plat::WindowText(plat::GetDlgItem(d, kProgress)), std::string())
        << "the static's own text is never changed";
    Press(d, kCancel);
  }};
  ui::RunMainDialog();
}

TEST_F(DialogsTest, PromptDialogsShowTheirTextsAndEndWithTheButton) {
  // The dialogs take their texts from the shell state, so it is filled before they open.
  std::strcpy(Shell().infoText, "Signed by Test");
  std::strcpy(Shell().filePromptName, "a.txt");
  std::strcpy(Shell().directoryPromptName, "setup.exe");
  std::strcpy(Shell().volumeText, "Insert 2");
  std::strcpy(Shell().volumeFolder, "\\media\\disk\\");
  std::strcpy(Shell().existingRecord.name, "a&b.txt");
  Shell().existingRecord.sizeLow = 1024;
  // The password function serves two dialogs: false asks for a file's password, true for the
  // directory's.
  const struct {
    std::function<plat::LResult()> open;
    int resource;
    const char* title;
    i32 textId;
    const char* text;
  } cases[] = {
      {ui::ShowSignatureDialog, 5010, "Text 53", kSignatureText, "Signed by Test"},
      {[] { return ui::ShowPasswordDialog(false); }, 5011, "Text 23", kPasswordText, "Password of a.txt"},
      {[] { return ui::ShowPasswordDialog(true); }, 5012, "Text 23", kPasswordText, "Directory of setup.exe"},
      {ui::ShowNextVolumeDialog, 5013, "Text 27", kVolumeText, "Insert 2"},
      {ui::ShowReplaceDialog, 5014, "Text 16", kReplaceHeadline, "'a&b.txt' exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resource);
    // Cleared for each case so that FirstShown is the dialog just opened.
    ScriptedFace::Shown().clear();
    steps = {[](plat::Window) { Key(plat::kKeyEscape); }};
    EXPECT_EQ(c.open(), kCancel) << "Escape is Cancel";
    const ShownDialog& shown = FirstShown();
    EXPECT_EQ(shown.resource, c.resource);
    EXPECT_EQ(shown.title, c.title);
    EXPECT_EQ(shown.text.at(c.textId), c.text);
    EXPECT_EQ(shown.text.at(kOk), "Text 0") << "every confirming button carries message 0";
  }
  // The last case of the loop was the replace dialog, and its record is still the first in the
  // list.
  const ShownDialog& replace = FirstShown();
  // 1024 bytes is the first size written in KB.
  EXPECT_EQ(replace.text.at(kExistingLine).rfind("1 KB, ", 0), 0u);
  EXPECT_EQ(replace.text.at(kYesToAll), "Text 22");
  EXPECT_EQ(replace.text.at(kNo), "Text 2");
  EXPECT_TRUE(ui::kReplaceDialog.controls[1].style & plat::kStyleNoPrefix) << "'&' shown as is";
  EXPECT_STREQ(Shell().filePassword, "") << "nothing stored after Cancel";
  EXPECT_STREQ(Shell().volumeFolder, "\\media\\disk\\");

  // Enter gives the default button: OK with what was typed.
  steps = {[](plat::Window d) {
    EXPECT_EQ(ControlText(d, kVolumeFolder), "/media/disk/") << "the path as the user reads it";
    Type(d, kVolumeFolder, "/other/place/");
    Key(plat::kKeyEnter);
  }};
  EXPECT_EQ(ui::ShowNextVolumeDialog(), kOk);
  // The typed path is stored with backslashes, the reverse of how the field showed it.
  EXPECT_STREQ(Shell().volumeFolder, "\\other\\place\\");
  // Ctrl+O in the folder field browses for it, starting at what the field holds.
  face.browseAnswer = "\\found\\here";
  steps = {[](plat::Window) {
    Key(plat::kKeyBrowse);
    Key(plat::kKeyEnter);
  }};
  EXPECT_EQ(ui::ShowNextVolumeDialog(), kOk);
  // The folder stored by the previous OK is proposed again and handed to the browser with its
  // trailing separator, unlike in the main dialog.
  EXPECT_EQ(face.browseInitial, "\\other\\place\\");
  EXPECT_STREQ(Shell().volumeFolder, "\\found\\here");
  steps = {[](plat::Window d) {
    Type(d, kPassword, "geheim");
    Key(plat::kKeyEnter);
  }};
  EXPECT_EQ(ui::ShowPasswordDialog(false), kOk);
  EXPECT_STREQ(Shell().filePassword, "geheim");
  // The dialog only reports which button was pressed; what the answer means is left to the caller.
  for (i32 button : {kOk, kYesToAll, kNo, kCancel}) {
    steps = {[button](plat::Window d) {
      EXPECT_EQ(plat::WindowIcon(plat::GetDlgItem(d, kExistingIcon)), plat::kIconDocument);
      EXPECT_EQ(plat::WindowIcon(plat::GetDlgItem(d, kReplaceIcon)), plat::kIconQuestion);
      Press(d, button);
    }};
    EXPECT_EQ(ui::ShowReplaceDialog(), button);
  }
}

TEST_F(DialogsTest, CenterWindowKeepsWindowsOnThePrimaryScreen) {
  struct Case {
    i32 screenWidth, screenHeight;
    i32 mainX, mainY;  // where the main dialog (61 x 14 cells) is moved first
    i32 x, y;          // where the replace dialog (72 x 20) is centred on it
  };
  // The halves are cut towards zero: -11 / 2 is -5, giving 14 and 10. In the second case 60 - 5 =
  // 55 and 30 - 3 = 27 are too far out, so the limits 100 - 72 = 28 and 40 - 20 = 20 apply. In the
  // third these limits are negative and become 0.
  const Case cases[] = {
      {100, 40, 19, 13, 14, 10},  // centred: 19 + (61 - 72) / 2, 13 + (14 - 20) / 2
      {100, 40, 60, 30, 28, 20},  // pushed back inside the screen
      {50, 10, 0, 0, 0, 0},       // larger than the screen: at 0, 0
  };
  for (const Case& c : cases) {
    face.screenWidth = c.screenWidth;
    face.screenHeight = c.screenHeight;
    plat::Rect r{};
    // The replace dialog is opened from within the first step, so the main dialog is its owner and
    // the one it is centred on. Its own wait takes the second step, and the first goes on once it
    // has closed.
    steps = {[&](plat::Window main) {
               plat::MoveWindowTo(main, c.mainX, c.mainY);
               EXPECT_EQ(ui::ShowReplaceDialog(), kCancel);
               Press(main, kCancel);
             },
             [&](plat::Window d) {
               // Read before the press, while the window still exists.
               plat::GetWindowRect(d, &r);
               Press(d, kCancel);
             }};
    ui::RunMainDialog();
    EXPECT_EQ(r.left, c.x);
    EXPECT_EQ(r.top, c.y);
  }
}

}  // namespace
}  // namespace vlr::test
