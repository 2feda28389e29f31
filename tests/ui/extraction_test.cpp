// The two operations that drive the reader: the extraction run and the authenticity pass,
// on self-extracting files made of the real module, a data block and an archive.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "shell/state.h"
#include "support/sfx_archive.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"
#include "ui/engine_link.h"
#include "ui/prompts.h"

namespace vlr::test {
namespace {

namespace fs = std::filesystem;
using shell::Shell;

std::string Text(const std::string& path) {
  auto bytes = ReadWholeFile(path);
  return {bytes.begin(), bytes.end()};
}

int g_replaceAnswer = ui::kPromptCancel;
int g_replaceAsked = 0;

class ExtractionTest : public ::testing::Test {
 protected:
  ExtractionTest() {
    LoadTestMessages({{33, "Trotzdem?"}, {34, "%s signiert am %s um %s von %s"}, {50, "Information"},
                      {53, "Digitale Signatur"}, {17, "'%1' ersetzen?"}});
    spec.items = {{"docs\\", ""}, {"docs\\readme.txt", "read me\r\n"}, {"top.bin", "abc"}};
    ui::Prompts prompts = ui::CurrentPrompts();
    prompts.replace = [](const char*, const char*, const char*) {
      ++g_replaceAsked;
      return g_replaceAnswer;
    };
    previous = ui::SetPrompts(&prompts);
    g_replaceAsked = 0;
  }
  ~ExtractionTest() override { ui::SetPrompts(&previous); }

  void Make(const std::string& name = "setup.exe") {
    std::string path = dir.Join(name);
    ASSERT_TRUE(WriteSfxArchive(path, spec));
    std::strcpy(Shell().ownPath, Internal(path).c_str());
  }
  std::string Target() { return Internal(dir.Join("out")); }

  TempDir dir;
  ShellFixture fixture;
  SfxArchiveSpec spec;
  ui::Prompts previous{};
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

TEST_F(ExtractionTest, ExistingFilesAreAskedAboutUntilYesToAll) {
  Make();
  fs::create_directories(dir.Join("out/docs"));
  WriteWholeFile(dir.Join("out/docs/readme.txt"), {'o', 'l', 'd'});
  WriteWholeFile(dir.Join("out/top.bin"), {'o', 'l', 'd'});

  g_replaceAnswer = ui::kPromptNo;
  EXPECT_EQ(ui::RunExtraction(Target().c_str()), kResultOk);
  EXPECT_EQ(g_replaceAsked, 2);
  EXPECT_EQ(Text(dir.Join("out/top.bin")), "old");

  g_replaceAnswer = ui::kPromptYesToAll;
  EXPECT_EQ(ui::RunExtraction(Target().c_str()), kResultOk);
  EXPECT_EQ(g_replaceAsked, 3) << "no question after yes to all";
  EXPECT_EQ(Text(dir.Join("out/top.bin")), "abc");
  EXPECT_EQ(Text(dir.Join("out/docs/readme.txt")), "read me\r\n");

  Shell().overwriteAll = false;
  g_replaceAnswer = ui::kPromptCancel;
  EXPECT_EQ(ui::RunExtraction(Target().c_str()), kResultUserAbort);
}

TEST_F(ExtractionTest, CancelStopsTheRunAndAMissingArchiveIsReported) {
  Make();
  Shell().cancelRequested = true;
  EXPECT_EQ(ui::RunExtraction(Target().c_str()), kResultUserAbort);
  EXPECT_FALSE(fs::exists(dir.Join("out/top.bin")));

  Shell().cancelRequested = false;
  spec.noArchive = true;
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

// The two signed cases wait for the reader's signature check, which answers 28064 (not
// supported) until the cryptography is built into the engine; enable them then.
TEST_F(ExtractionTest, DISABLED_ValidSignatureIsShownOnce) {
  spec.sign = true;
  Make("signed.exe");
  EXPECT_EQ(ui::CheckAuthenticity(), kResultOk);
  ASSERT_EQ(ShellFixture::Boxes().size(), 1u);
  const ShownBox& box = ShellFixture::Boxes()[0];
  EXPECT_EQ(box.caption, "Digitale Signatur");
  EXPECT_EQ(box.text.rfind("signed.exe signiert am ", 0), 0u) << box.text;
  EXPECT_NE(box.text.find(" von Test Signer"), std::string::npos) << box.text;
  EXPECT_EQ(std::string(Shell().infoText), box.text);
  EXPECT_TRUE(Shell().checkDone);

  EXPECT_EQ(ui::CheckAuthenticity(), kResultOk);
  EXPECT_EQ(ShellFixture::Boxes().size(), 1u) << "not shown a second time";
  EXPECT_EQ(ui::RunExtraction(Target().c_str()), kResultOk);
  EXPECT_EQ(Text(dir.Join("out/top.bin")), "abc");
}

TEST_F(ExtractionTest, DISABLED_MismatchAsksAndNoKeepsTheCode) {
  spec.sign = true;
  std::string path = dir.Join("signed.exe");
  ASSERT_TRUE(WriteSfxArchive(path, spec));
  // One changed byte of an entry's data: the blocks still read, the signature no longer fits.
  auto bytes = ReadWholeFile(path);
  std::string all(bytes.begin(), bytes.end());
  std::size_t at = all.find("read me");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'R';
  WriteWholeFile(path, bytes);
  std::strcpy(Shell().ownPath, Internal(path).c_str());

  ShellFixture::Answer() = plat::kAnswerNo;
  EXPECT_EQ(ui::CheckAuthenticity(), kResultAuthMismatch);
  EXPECT_EQ(Shell().result, kResultAuthMismatch);
  ASSERT_EQ(ShellFixture::Boxes().size(), 1u);
  EXPECT_EQ(ShellFixture::Boxes()[0].text, "Trotzdem?");
  EXPECT_EQ(ShellFixture::Boxes()[0].caption, "Information");
  EXPECT_EQ(ShellFixture::Boxes()[0].flags, plat::kBoxYesNo | plat::kBoxInformation);

  ShellFixture::Answer() = plat::kAnswerYes;
  EXPECT_EQ(ui::CheckAuthenticity(), kResultOk);
  EXPECT_EQ(Shell().result, kResultOk);
  EXPECT_FALSE(Shell().checkDone) << "asked again at the next check";
  EXPECT_EQ(ShellFixture::Boxes().size(), 2u);
}

}  // namespace
}  // namespace vlr::test
