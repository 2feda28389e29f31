// The Windows module's dialogs under Wine on a virtual display, driven with xdotool: the
// main dialog with a changed folder and an extraction with its progress bar, Cancel during
// an extraction, the replace dialog, both password dialogs and the signature dialog. Each
// dialog is saved as a picture in build/screens/ for a reviewer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_program.h"
#include "support/sfx_archive.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vlr::test {
namespace {

namespace fs = std::filesystem;

const char kMainTitle[] = "Velora Self Extractor - setup.exe";
constexpr int kMainCx = 236, kMainCy = 98;  // the main dialog's size in dialog units

std::string FileText(const std::string& path) {
  auto bytes = ReadWholeFile(path);
  return {bytes.begin(), bytes.end()};
}

class WineDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    VLR_REQUIRE_SFX_MODULE();
    const std::string why = WineDesktop::Reason();
    if (!why.empty()) GTEST_SKIP() << why;
    if (!desktop.Ready()) GTEST_SKIP() << "Xvfb did not start";
    spec.language = ReadWholeFile(std::string(VLR_SOURCE_DIR) + "/lang/en.ini");
    spec.module = WindowsModulePath();
    spec.settings.targetFolder = WinePath(dir.Join("out"));
    spec.items = {{"docs\\", ""}, {"docs\\readme.txt", "read me\r\n"}};
  }
  // Writes the file and starts it; returns the main dialog's window.
  std::string Start() {
    const std::string file = dir.Join("setup.exe");
    EXPECT_TRUE(WriteSfxArchive(file, spec));
    desktop.Launch(file);
    std::string main = desktop.WaitForWindow(kMainTitle);
    if (main.empty()) desktop.Screenshot(std::string("no_main_dialog_") +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    return main;
  }
  // The summary box after a finished extraction: photographed and closed.
  void CloseSummary(const std::string& picture) {
    const std::string box = desktop.WaitForWindow("^Information$");
    ASSERT_FALSE(box.empty()) << "no summary box";
    desktop.Screenshot(picture);
    desktop.Keys(box, {"Return"});
  }
  TempDir dir;
  SfxArchiveSpec spec;
  WineDesktop desktop;
};

TEST_F(WineDialogs, MainDialogChangedFolderAndExtraction) {
  spec.items.push_back({"big.bin", std::string(48 << 20, 'b')});
  const std::string main = Start();
  ASSERT_FALSE(main.empty()) << "the main dialog did not open";
  desktop.Screenshot("main_dialog");
  // The folder edit has the focus with its text selected: typing replaces it.
  desktop.Type(main, WinePath(dir.Join("chosen")));
  desktop.Screenshot("main_dialog_changed_folder");
  desktop.Keys(main, {"alt+e"});
  desktop.Screenshot("main_dialog_progress");
  CloseSummary("summary_box");
  EXPECT_EQ(desktop.Wait(30), 0);
  EXPECT_EQ(FileText(dir.Join("chosen/docs/readme.txt")), "read me\r\n");
  EXPECT_EQ(fs::file_size(dir.Join("chosen/big.bin")), 48u << 20);
  EXPECT_FALSE(fs::exists(dir.Join("out"))) << "the folder typed in replaced the default";
}

TEST_F(WineDialogs, BrowseButtonOpensTheShellsFolderBrowser) {
  const std::string main = Start();
  ASSERT_FALSE(main.empty());
  // The "..." button; a click that came before the dialog took input is given again.
  std::string browser;
  for (int attempt = 0; attempt < 3 && browser.empty(); ++attempt) {
    desktop.ClickAt(main, 161 + 7, 39 + 6, kMainCx, kMainCy);
    browser = desktop.WaitForWindow("^Browse for Folder$", 15);
  }
  ASSERT_FALSE(browser.empty()) << "no folder browser";
  desktop.Screenshot("folder_browser");
  desktop.Keys(browser, {"Escape"});
  EXPECT_TRUE(desktop.WaitUntilGone(browser));
  desktop.Keys(main, {"Escape"});  // Cancel: nothing is extracted
  EXPECT_NE(desktop.Wait(30), -1);
  EXPECT_FALSE(fs::exists(dir.Join("out")));
}

TEST_F(WineDialogs, CancelDuringExtractionStopsIt) {
  spec.items.push_back({"huge.bin", std::string(400 << 20, 'h')});
  const std::string main = Start();
  ASSERT_FALSE(main.empty());
  desktop.Keys(main, {"alt+e"});
  // The keyboard is left out while the engine runs: the mouse presses Cancel.
  desktop.ClickAt(main, 179 + 25, 24 + 7, kMainCx, kMainCy);
  const std::string box = desktop.WaitForWindow("^Error$");
  ASSERT_FALSE(box.empty()) << "no report of the stop";
  desktop.Screenshot("cancel_report");
  desktop.Keys(box, {"Return"});
  EXPECT_EQ(desktop.Wait(30), 9) << "stopped by the user";
  EXPECT_FALSE(fs::exists(dir.Join("out/huge.bin"))) << "no half-written file is left";
}

TEST_F(WineDialogs, ReplaceDialogAsksBeforeOverwriting) {
  fs::create_directories(dir.Join("out/docs"));
  WriteWholeFile(dir.Join("out/docs/readme.txt"), {'o', 'l', 'd'});
  const std::string main = Start();
  ASSERT_FALSE(main.empty());
  desktop.Keys(main, {"alt+e"});
  const std::string replace = desktop.WaitForWindow("^Confirm file replacement$");
  ASSERT_FALSE(replace.empty()) << "no replace dialog";
  desktop.Screenshot("replace_dialog");
  desktop.Keys(replace, {"Return"});  // the default button replaces
  CloseSummary("replace_summary");
  EXPECT_EQ(desktop.Wait(30), 0);
  EXPECT_EQ(FileText(dir.Join("out/docs/readme.txt")), "read me\r\n");
}

TEST_F(WineDialogs, HeaderPasswordDialogComesBeforeTheMainDialog) {
  spec.headerPassword = "names";
  const std::string file = dir.Join("setup.exe");
  ASSERT_TRUE(WriteSfxArchive(file, spec));
  desktop.Launch(file);
  const std::string prompt = desktop.WaitForWindow("^Password required$");
  ASSERT_FALSE(prompt.empty()) << "no password dialog for the archive's directory";
  desktop.Type(prompt, "names");
  desktop.Screenshot("header_password_dialog");
  desktop.Keys(prompt, {"Return"});
  const std::string main = desktop.WaitForWindow(kMainTitle);
  ASSERT_FALSE(main.empty());
  desktop.Keys(main, {"alt+e"});
  CloseSummary("header_password_summary");
  EXPECT_EQ(desktop.Wait(30), 0);
  EXPECT_EQ(FileText(dir.Join("out/docs/readme.txt")), "read me\r\n");
}

TEST_F(WineDialogs, PasswordDialogTakesThePassword) {
  spec.filePassword = "secret";
  const std::string main = Start();
  ASSERT_FALSE(main.empty());
  desktop.Keys(main, {"alt+e"});
  const std::string prompt = desktop.WaitForWindow("^Password required$");
  ASSERT_FALSE(prompt.empty()) << "no password dialog";
  desktop.Type(prompt, "secret");
  desktop.Screenshot("password_dialog");
  desktop.Keys(prompt, {"Return"});
  CloseSummary("password_summary");
  EXPECT_EQ(desktop.Wait(30), 0);
  EXPECT_EQ(FileText(dir.Join("out/docs/readme.txt")), "read me\r\n");
}

TEST_F(WineDialogs, SignatureDialogShowsTheSignerBeforeTheMainDialog) {
  spec.sign = true;
  const std::string file = dir.Join("setup.exe");
  ASSERT_TRUE(WriteSfxArchive(file, spec));
  desktop.Launch(file);
  const std::string info = desktop.WaitForWindow("^Digital signature$");
  ASSERT_FALSE(info.empty()) << "no signature dialog";
  desktop.Screenshot("signature_dialog");
  desktop.Keys(info, {"Return"});
  const std::string main = desktop.WaitForWindow(kMainTitle);
  ASSERT_FALSE(main.empty());
  desktop.Keys(main, {"alt+e"});
  CloseSummary("signature_summary");
  EXPECT_EQ(desktop.Wait(30), 0);
  EXPECT_EQ(FileText(dir.Join("out/docs/readme.txt")), "read me\r\n");
}

}  // namespace
}  // namespace vlr::test
