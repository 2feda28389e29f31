// The module's dialogs end to end: self-extracting files run in a real terminal (tmux),
// driven with the keys a user presses. Each dialog's screen is kept under
// build/dialog-screens/ as the user saw it.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/sfx_archive.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"
#include "tmux_session.h"

namespace vlr::test {
namespace {

namespace fs = std::filesystem;

// Drives the finished self-extractor from outside, as a user at a terminal would. A test adjusts
// spec, the fixture writes setup.exe from it into a temporary folder and starts it in a tmux
// session, and the test then waits for a text on the screen before it sends the next keys. That
// order matters, because keys go to whatever dialog is open when they arrive. At the end the exit
// code is awaited first and only then are the extracted files read, so that the program has
// finished writing them.
std::string Text(const std::string& path) {
  auto bytes = ReadWholeFile(path);
  return {bytes.begin(), bytes.end()};
}

class DialogsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    VLR_REQUIRE_SFX_MODULE();
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    // The texts the tests wait for are those of the English language file, so a changed wording
    // there has to be followed here.
    spec.language = ReadWholeFile(std::string(VLR_SOURCE_DIR) + "/lang/en.ini");
    // The folder is named but not created, so that a test can take its absence as proof that
    // nothing was extracted.
    spec.settings.targetFolder = Internal(dir.Join("out"));
    // Three entries, one folder and two files, which is the 3 in the summary text that the first
    // test waits for.
    spec.items = {{"docs\\", ""}, {"docs\\readme.txt", "read me\r\n"}, {"a.txt", "new a"}};
    fs::create_directories(dir.Join("tmp"));
  }

  // Writes the file and starts it in a terminal of its own.
  TmuxSession& Start(int width = 80, int height = 24) {
    // An ASSERT_ macro returns without a value and cannot stand in a function that returns a
    // reference, hence EXPECT_ here.
    EXPECT_TRUE(WriteSfxArchive(dir.Join("setup.exe"), spec));
    // The new session is built before the assignment destroys the old one, so both exist for a
    // moment. A reference from an earlier Start is dangling afterwards; tests that start twice go
    // on with the new one.
    session = std::make_unique<TmuxSession>(dir.path(), "TMPDIR=" + dir.Join("tmp") + " ./setup.exe",
                                            width, height);
    return *session;
  }

  // Members are destroyed in reverse order: the session stops its tmux server and removes its
  // socket while this folder still exists.
  TempDir dir;
  SfxArchiveSpec spec;
  std::unique_ptr<TmuxSession> session;
};

// Seen on the screen, this means that the main dialog is open; its absence is used to show that
// the dialog has closed.
constexpr const char* kMainTitle = "Velora Self Extractor - setup.exe";

TEST_F(DialogsEndToEnd, ConfirmingTheDefaultFolderExtractsAndShowsTheSummary) {
  TmuxSession& t = Start();
  ASSERT_TRUE(t.WaitFor(kMainTitle)) << t.Screen();
  const std::string main = t.Capture("main-dialog");
  EXPECT_NE(main.find(dir.path() + "/out"), std::string::npos) << "native path: " << main;
  EXPECT_NE(main.find("[ Extract  ]"), std::string::npos) << main;
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor("3 file(s)/folder(s) extracted")) << t.Screen();
  t.Capture("summary-box");
  t.Keys({"Enter"});
  // ExitCode waits for the program to end, so the file read next is complete.
  EXPECT_EQ(t.ExitCode(), 0);
  EXPECT_EQ(Text(dir.Join("out/docs/readme.txt")), "read me\r\n");
}

TEST_F(DialogsEndToEnd, TypingAnotherFolder) {
  TmuxSession& t = Start();
  ASSERT_TRUE(t.WaitFor(kMainTitle)) << t.Screen();
  // End puts the cursor behind the path; three backspaces take away "out" and leave the slash, so
  // typing "typed" gives the sibling folder.
  t.Keys({"End"});
  for (int i = 0; i < 3; ++i) t.Keys({"BSpace"});  // "out" -> the folder above
  t.Type("typed");
  // Waiting for the whole path makes sure that the edit has taken every key before Enter starts
  // the extraction.
  ASSERT_TRUE(t.WaitFor(dir.path() + "/typed")) << t.Screen();
  t.Capture("main-dialog-typed-folder");
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor("extracted/tested")) << t.Screen();
  t.Keys({"Enter"});
  EXPECT_EQ(t.ExitCode(), 0);
  EXPECT_EQ(Text(dir.Join("typed/a.txt")), "new a");
  EXPECT_FALSE(fs::exists(dir.Join("out")));
}

TEST_F(DialogsEndToEnd, BrowsingForTheFolder) {
  fs::create_directories(dir.Join("out"));
  fs::create_directories(dir.Join("out/alpha"));
  fs::create_directories(dir.Join("out/beta"));
  TmuxSession& t = Start();
  ASSERT_TRUE(t.WaitFor(kMainTitle)) << t.Screen();
  t.Keys({"Tab", "Enter"});  // the browse button
  ASSERT_TRUE(t.WaitFor("Choose this folder")) << t.Screen();
  ASSERT_TRUE(t.WaitFor("beta/")) << t.Screen();
  t.Capture("folder-browser");
  // The list opens on the row that chooses the current folder, so three steps down lead over ..
  // and alpha to beta.
  t.Keys({"Down", "Down", "Down", "Enter"});  // .., alpha, beta: open beta
  ASSERT_TRUE(t.WaitFor(dir.path() + "/out/beta")) << t.Screen();
  t.Keys({"Home", "Enter"});  // choose it
  ASSERT_TRUE(t.WaitFor(kMainTitle)) << t.Screen();
  // The blank after beta ends the match there, so a path that goes on after beta does not pass.
  ASSERT_TRUE(t.WaitFor(dir.path() + "/out/beta ")) << t.Screen();
  t.Keys({"M-e"});  // &Extract
  ASSERT_TRUE(t.WaitFor("extracted/tested")) << t.Screen();
  t.Keys({"Enter"});
  EXPECT_EQ(t.ExitCode(), 0);
  EXPECT_EQ(Text(dir.Join("out/beta/a.txt")), "new a");
}

TEST_F(DialogsEndToEnd, CancelBeforeAndDuringTheExtraction) {
  // The 8 MiB file goes first so that the run is still busy with it when Escape arrives, and a.txt
  // behind it is not reached.
  spec.items.insert(spec.items.begin(), {"big.bin", std::string(8 << 20, 'b')});
  TmuxSession& t = Start();
  ASSERT_TRUE(t.WaitFor(kMainTitle)) << t.Screen();
  t.Keys({"Escape"});
  EXPECT_EQ(t.ExitCode(), 0) << "Cancel at once: no box, exit code 0";
  EXPECT_FALSE(fs::exists(dir.Join("out")));

  // Escape typed together with Enter reaches the dialog at the run's first progress report.
  TmuxSession& again = Start();
  ASSERT_TRUE(again.WaitFor(kMainTitle)) << again.Screen();
  // Keys would pause 60 ms after Enter, which could give the extraction time to finish; one call
  // sends both keys together.
  again.KeysAtOnce("Enter Escape");
  ASSERT_TRUE(again.WaitFor("Stopped by the user.")) << again.Screen();
  again.Capture("stopped-box");
  again.Keys({"Enter"});
  // Stopping a run that has begun gives 9, whereas leaving the dialog before it gives 0.
  EXPECT_EQ(again.ExitCode(), 9);
  EXPECT_FALSE(fs::exists(dir.Join("out/big.bin"))) << "no partial file";
  EXPECT_FALSE(fs::exists(dir.Join("out/a.txt")));
}

TEST_F(DialogsEndToEnd, ReplaceDialogAnswers) {
  // One file for each outcome: a.txt is replaced by a single yes, b.txt is kept, c.txt gets the
  // answer for all, and d.txt shows that this answer lasts.
  spec.items = {{"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", "new c"}, {"d.txt", "new d"}};
  fs::create_directories(dir.Join("out"));
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
    WriteWholeFile(dir.Join(std::string("out/") + name), std::vector<u8>(2000, 'o'));
  TmuxSession& t = Start();
  ASSERT_TRUE(t.WaitFor(kMainTitle)) << t.Screen();
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor("named 'a.txt'")) << t.Screen();
  const std::string replace = t.Capture("replace-dialog");
  // The old file has 2000 bytes; 2000 / 1024 is 1.95, shown as 1 KB without the fraction. The new
  // content "new a" has 5 bytes.
  EXPECT_NE(replace.find("1 KB"), std::string::npos) << "the existing file's size: " << replace;
  EXPECT_NE(replace.find("5 bytes"), std::string::npos) << "the incoming file's size: " << replace;
  EXPECT_NE(replace.find("modified on"), std::string::npos) << replace;
  t.Keys({"Enter"});  // OK: replace a.txt
  ASSERT_TRUE(t.WaitFor("named 'b.txt'")) << t.Screen();
  t.Keys({"Tab", "Tab", "Enter"});  // No: keep b.txt
  ASSERT_TRUE(t.WaitFor("named 'c.txt'")) << t.Screen();
  t.Keys({"M-a"});  // Yes to &all: c.txt and d.txt without a question
  // A question about d.txt would keep the summary from appearing, and this wait would fail.
  ASSERT_TRUE(t.WaitFor("extracted/tested")) << t.Screen();
  t.Keys({"Enter"});
  EXPECT_EQ(t.ExitCode(), 0);
  EXPECT_EQ(Text(dir.Join("out/a.txt")), "new a");
  EXPECT_EQ(Text(dir.Join("out/b.txt")), std::string(2000, 'o'));
  EXPECT_EQ(Text(dir.Join("out/c.txt")), "new c");
  EXPECT_EQ(Text(dir.Join("out/d.txt")), "new d");

  // Cancel in the replace dialog stops the run.
  TmuxSession& again = Start();
  // The files of the first run are still in the folder, so the question about a.txt comes up
  // again.
  ASSERT_TRUE(again.WaitFor(kMainTitle)) << again.Screen();
  again.Keys({"Enter"});
  ASSERT_TRUE(again.WaitFor("named 'a.txt'")) << again.Screen();
  again.Keys({"Escape"});
  ASSERT_TRUE(again.WaitFor("Stopped by the user.")) << again.Screen();
  again.Keys({"Enter"});
  EXPECT_EQ(again.ExitCode(), 9);
}

TEST_F(DialogsEndToEnd, WrongThenRightPasswords) {
  spec.filePassword = "entry pw";
  spec.headerPassword = "header pw";
  TmuxSession& t = Start();
  // The directory password is asked at the opening, for the check of the small file.
  ASSERT_TRUE(t.WaitFor("The directory of setup.exe")) << t.Screen();
  t.Capture("directory-password");
  t.Type("wrong");
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor("The directory of setup.exe")) << "asked again: " << t.Screen();
  t.Type("header pw");
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor(kMainTitle)) << t.Screen();
  t.Keys({"Enter"});
  // The folder entry before it asks for nothing, so the first question names readme.txt, without
  // its folder.
  ASSERT_TRUE(t.WaitFor("The file readme.txt")) << t.Screen();
  const std::string asked = t.Capture("entry-password");
  t.Type("bad");
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor("The file readme.txt")) << t.Screen();
  t.Type("entry pw");
  // Looked at before Enter, while the edit is still open; once the dialog has closed, the missing
  // text would prove nothing.
  EXPECT_EQ(t.Screen().find("entry pw"), std::string::npos) << "the password edit shows nothing";
  t.Keys({"Enter"});
  // No question about a.txt comes in between: the password accepted for readme.txt serves for it
  // too.
  ASSERT_TRUE(t.WaitFor("extracted/tested")) << t.Screen();
  t.Keys({"Enter"});
  EXPECT_EQ(t.ExitCode(), 0);
  EXPECT_EQ(Text(dir.Join("out/a.txt")), "new a");
}

TEST_F(DialogsEndToEnd, NextMediumFoundInAnotherFolder) {
  spec.items = {{"a.txt", "new a"}, {"big.bin", std::string(3000, 'b')}};
  spec.archiveVolumeSize = 1000;
  // Start is not used, because the further volumes must be moved away after the writing and before
  // the program runs.
  ASSERT_TRUE(WriteSfxArchive(dir.Join("setup.exe"), spec));
  fs::create_directories(dir.Join("disk2"));
  for (auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    // rfind with position 0 can match only at the beginning of the name, so the volumes move to
    // disk2 and setup.exe stays.
    if (name.rfind("setup.0", 0) == 0) fs::rename(e.path(), dir.Join("disk2/" + name));
  }
  session = std::make_unique<TmuxSession>(dir.path(), "TMPDIR=" + dir.Join("tmp") + " ./setup.exe");
  TmuxSession& t = *session;
  ASSERT_TRUE(t.WaitFor(kMainTitle)) << t.Screen();
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor("Insert next medium")) << t.Screen();
  const std::string asked = t.Capture("next-medium");
  EXPECT_NE(asked.find(dir.path() + "/"), std::string::npos) << "the proposed folder: " << asked;
  EXPECT_NE(asked.find(" %)"), std::string::npos) << "the main dialog's bar beneath: " << asked;
  t.Keys({"C-o"});  // browse for it
  ASSERT_TRUE(t.WaitFor("disk2/")) << t.Screen();
  t.Capture("next-medium-browser");
  // Two steps down from the choosing row; a folder listed before disk2 would shift this count.
  t.Keys({"Down", "Down", "Enter"});  // .., disk2: open it
  ASSERT_TRUE(t.WaitFor(dir.path() + "/disk2")) << t.Screen();
  t.Keys({"Home", "Enter"});  // choose it
  ASSERT_TRUE(t.WaitFor("Insert next medium")) << t.Screen();
  ASSERT_TRUE(t.WaitFor(dir.path() + "/disk2 ")) << t.Screen();
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor("extracted/tested")) << t.Screen();
  t.Keys({"Enter"});
  EXPECT_EQ(t.ExitCode(), 0);
  EXPECT_EQ(Text(dir.Join("out/big.bin")), std::string(3000, 'b'));
}

TEST_F(DialogsEndToEnd, SignatureInformationOfASignedFile) {
  spec.sign = true;
  TmuxSession& t = Start();
  ASSERT_TRUE(t.WaitFor("Digital signature")) << t.Screen();
  const std::string shown = t.Capture("signature-information");
  EXPECT_NE(shown.find("Signer"), std::string::npos) << shown;
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor(kMainTitle)) << t.Screen();
  // The title alone does not prove that the box has closed, since a box can stand over the main
  // dialog.
  EXPECT_TRUE(t.WaitGone("Digital signature")) << t.Screen();
  t.Keys({"Enter"});  // the start button checks no second time
  ASSERT_TRUE(t.WaitFor("extracted/tested")) << t.Screen();
  EXPECT_EQ(t.Screen().find("Digital signature"), std::string::npos);
  t.Keys({"Enter"});
  EXPECT_EQ(t.ExitCode(), 0);
}

TEST_F(DialogsEndToEnd, AFileAbove16MiBIsCheckedWhenTheStartButtonIsPressed) {
  spec.sign = true;
  // 17 << 20 is 17,825,792 bytes, above the 16,777,216 of 16 MiB, so the check waits for the start
  // button.
  spec.items.push_back({"large.bin", std::string(17 << 20, 'l')});
  TmuxSession& t = Start();
  ASSERT_TRUE(t.WaitFor(kMainTitle)) << t.Screen();
  EXPECT_EQ(t.Screen().find("Digital signature"), std::string::npos) << "no check at the opening";
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor("Digital signature")) << t.Screen();
  EXPECT_FALSE(fs::exists(dir.Join("out"))) << "checked before anything is extracted";
  t.Keys({"Enter"});
  // Four times the usual wait, as far more data is written here than in the other tests.
  ASSERT_TRUE(t.WaitFor("extracted/tested", 20000)) << t.Screen();
  t.Keys({"Enter"});
  EXPECT_EQ(t.ExitCode(), 0);
  EXPECT_EQ(fs::file_size(dir.Join("out/large.bin")), 17u << 20);
}

TEST_F(DialogsEndToEnd, ASignatureMismatchAnsweredNoIsReported) {
  spec.sign = true;
  ASSERT_TRUE(WriteSfxArchive(dir.Join("setup.exe"), spec));
  auto bytes = ReadWholeFile(dir.Join("setup.exe"));
  const std::string all(bytes.begin(), bytes.end());
  // One letter is exchanged for another, so no length or offset changes. The text of readme.txt
  // has to stand uncompressed in the file, because the result of find is used as an index
  // directly.
  bytes[all.find("read me")] = 'R';  // the blocks still read, the signature no longer fits
  WriteWholeFile(dir.Join("setup.exe"), bytes);
  session = std::make_unique<TmuxSession>(dir.path(), "TMPDIR=" + dir.Join("tmp") + " ./setup.exe");
  TmuxSession& t = *session;
  ASSERT_TRUE(t.WaitFor("does not seem to match")) << t.Screen();
  t.Capture("signature-mismatch-question");
  t.Keys({"n"});
  ASSERT_TRUE(t.WaitFor("Error (28118) in setup.exe.")) << t.Screen();
  t.Capture("signature-mismatch-report");
  t.Keys({"Enter"});
  EXPECT_EQ(t.ExitCode(), 8);
  EXPECT_FALSE(fs::exists(dir.Join("out")));
}

TEST_F(DialogsEndToEnd, IntroBoxInEachStyle) {
  // Each row names one button expected in the box, the key that answers it and the outcome.
  // Declining in styles 1 and 2 ends the program with 0 before the main dialog, just as Escape
  // there does.
  const struct {
    u32 style;
    const char* buttons;
    const char* key;  // the answer given
    int exitCode;
    bool extracted;
  } cases[] = {
      {0, "[ OK ]", "Enter", 0, true},
      {1, "[ No ]", "n", 0, false},
      {2, "[ Cancel ]", "Escape", 0, false},
      {3, "[ OK ]", "Enter", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    // A folder left by an earlier row would bring up the replace question, or make a declined run
    // look as if it had extracted.
    fs::remove_all(dir.Join("out"));
    spec.settings.introText = "Welcome to the demo.";
    spec.settings.introStyle = c.style;
    TmuxSession& t = Start();
    ASSERT_TRUE(t.WaitFor("Welcome to the demo.")) << t.Screen();
    const std::string box = t.Capture("intro-style-" + std::to_string(c.style));
    EXPECT_NE(box.find(c.buttons), std::string::npos) << box;
    // Styles 0 and 2 show the information sign, style 1 the question mark, and style 3 neither.
    EXPECT_EQ(box.find("(i)") != std::string::npos, c.style == 0 || c.style == 2) << box;
    EXPECT_EQ(box.find("(?)") != std::string::npos, c.style == 1) << box;
    t.Keys({c.key});
    if (c.extracted) {
      ASSERT_TRUE(t.WaitFor(kMainTitle)) << t.Screen();
      t.Keys({"Enter"});
      ASSERT_TRUE(t.WaitFor("extracted/tested")) << t.Screen();
      t.Keys({"Enter"});
    }
    EXPECT_EQ(t.ExitCode(), c.exitCode);
    EXPECT_EQ(fs::exists(dir.Join("out/a.txt")), c.extracted);
  }
}

TEST_F(DialogsEndToEnd, HelpAndInformationBoxes) {
  spec.settings.aboutText = "Demo installer";
  TmuxSession& t = Start();
  ASSERT_TRUE(t.WaitFor(kMainTitle)) << t.Screen();
  t.Keys({"M-h"});
  ASSERT_TRUE(t.WaitFor("All files are written")) << t.Screen();
  t.Capture("help-box");
  t.Keys({"Enter"});
  // Alt+A must reach the main dialog, so the help box has to be gone first.
  ASSERT_TRUE(t.WaitGone("All files are written")) << t.Screen();
  t.Keys({"M-a"});
  ASSERT_TRUE(t.WaitFor("Demo installer")) << t.Screen();
  ASSERT_TRUE(t.WaitFor("Module for self-extracting VLR archives.")) << t.Screen();
  t.Capture("information-box");
  // Enter closes the information box and Escape the main dialog beneath it.
  t.Keys({"Enter", "Escape"});
  EXPECT_EQ(t.ExitCode(), 0);
}

TEST_F(DialogsEndToEnd, ResizedTerminalRedrawsTheDialog) {
  TmuxSession& t = Start(80, 24);
  ASSERT_TRUE(t.WaitFor(kMainTitle)) << t.Screen();
  t.Resize(100, 30);
  // The line break ties the blanks to the left edge. A box 62 columns wide gives (100 - 62) / 2 =
  // 19 here and (64 - 62) / 2 = 1 below.
  ASSERT_TRUE(t.WaitFor("\n" + std::string(19, ' ') + "+-")) << t.Screen();  // centred again
  const std::string wide = t.Capture("main-dialog-resized-100x30");
  t.Resize(64, 16);
  ASSERT_TRUE(t.WaitFor("\n +-")) << t.Screen();  // one column from the left edge
  const std::string narrow = t.Capture("main-dialog-resized-64x16");
  EXPECT_NE(narrow.find("Velora Self Extractor"), std::string::npos) << narrow;
  t.Keys({"Escape"});
  EXPECT_EQ(t.ExitCode(), 0);
}

TEST_F(DialogsEndToEnd, TheTerminalIsRestoredOnEveryWayOut) {
  ASSERT_TRUE(WriteSfxArchive(dir.Join("setup.exe"), spec));
  // An ending by signal is expected as the shell reports it, 128 plus the number: SIGTERM is 15
  // and gives 143.
  const struct {
    const char* name;
    const char* key;  // or null: the signal
    int signal;
    int exitCode;
  } cases[] = {
      {"escape", "Escape", 0, 0},
      {"ctrl-c", "C-c", 0, 0},  // Ctrl+C in a dialog is Escape
      {"sigterm", nullptr, SIGTERM, 128 + SIGTERM},
      {"sighup", nullptr, SIGHUP, 128 + SIGHUP},
      {"sigint", nullptr, SIGINT, 128 + SIGINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The terminal's settings before and after the run, and a line printed after it.
    session = std::make_unique<TmuxSession>(
        dir.path(), "stty -g > before; TMPDIR=" + dir.Join("tmp") +
                        " ./setup.exe; code=$?; stty -g > after; echo after the run; (exit $code)");
    TmuxSession& t = *session;
    ASSERT_TRUE(t.WaitFor(kMainTitle)) << t.Screen();
    if (c.key) {
      t.Keys({c.key});
    } else {
      t.Signal(c.signal);
    }
    // The session records the status of the last command, so the closing (exit $code) passes on
    // the program's own code; without it the echo's 0 would be recorded.
    EXPECT_EQ(t.ExitCode(), c.exitCode);
    ASSERT_TRUE(t.WaitFor("after the run")) << t.Screen();
    const std::string screen = t.Screen();
    EXPECT_EQ(screen.find(kMainTitle), std::string::npos) << "the dialog's screen is left: " << screen;
    EXPECT_EQ(Text(dir.Join("before")), Text(dir.Join("after"))) << "terminal settings restored";
  }
}

TEST_F(DialogsEndToEnd, ADumbTerminalShowsNoDialogAndNothingIsExtracted) {
  ASSERT_TRUE(WriteSfxArchive(dir.Join("setup.exe"), spec));
  session = std::make_unique<TmuxSession>(
      dir.path(), "TERM=dumb DISPLAY= WAYLAND_DISPLAY= TMPDIR=" + dir.Join("tmp") + " ./setup.exe");
  // The session keeps its terminal open after the program ends, so the message can still be read
  // below.
  EXPECT_EQ(session->ExitCode(), 9);
  EXPECT_TRUE(session->WaitFor("nothing was extracted")) << session->Screen();
  EXPECT_FALSE(fs::exists(dir.Join("out")));
}

TEST_F(DialogsEndToEnd, AMissingArchiveIsReportedAfterTheDialog) {
  spec.noArchive = true;
  TmuxSession& t = Start();
  ASSERT_TRUE(t.WaitFor("This does not seem to be a valid archive.")) << t.Screen();
  const std::string box = t.Capture("not-an-archive-box");
  // Read from the same capture as the message, so both belong to one moment.
  EXPECT_EQ(box.find(kMainTitle), std::string::npos) << "the dialog has closed first";
  t.Keys({"Enter"});
  EXPECT_EQ(t.ExitCode(), 3);
}

}  // namespace
}  // namespace vlr::test
