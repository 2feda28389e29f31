// The data-block loader: header search, escapes, the '|' split, the language table, the
// settings record and whole self-extracting files read in-process.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file.h"
#include "common/path.h"
#include "pack/sfx_block.h"
#include "platform/platform.h"
#include "shell/data_block.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"
#include "tests/platform/scoped_env.h"

namespace vlr::test {
namespace {

using shell::Shell;

// ---- Header search --------------------------------------------------------------------

struct HeaderCase {
  const char* name;
  std::vector<std::vector<u8>> pieces;  // concatenated
  // Offset of the header's first byte in the joined pieces, or -1 when no header should be found.
  i64 expected;
  // Compared only when expected is 0 or more; rows that expect -1 leave it at 0.
  u32 expectedLength;
};

// The byte 'x' does not occur in the signature, so filler can neither start nor complete a false
// match.
std::vector<u8> Filler(std::size_t n) { return std::vector<u8>(n, 'x'); }

// Signature, magic, version and text length must all hold at one position. The rows pin the
// limits: version 4 fails while 5 and 0xFFFFFFFF pass, and the length must lie in 1 to 65535.
TEST(FindBlockHeader, AcceptsOnlyPositionsWhereAllFourChecksHold) {
  const u32 kMagic = 0x0001B0CE;
  // A header takes 18 bytes: 6 of signature and three 32-bit numbers. Only offsets below size - 18
  // are searched, so a row that expects a hit needs at least one byte after its last header.
  // Filler(5) plus a header gives 23 bytes, and offset 5 equals 23 - 18, so it is missed.
  const HeaderCase cases[] = {
      {"valid at 0", {MakeHeader(kMagic, 5, 3776), Filler(1)}, 0, 3776},
      {"valid after filler", {Filler(7), MakeHeader(kMagic, 5, 10), Filler(4)}, 7, 10},
      {"signature alone", {std::vector<u8>{'V', 'L', '5', 'S', 'F', 'X'}, Filler(40)}, -1, 0},
      {"wrong magic", {MakeHeader(0x0000B0CE, 5, 10), Filler(4)}, -1, 0},
      {"version 4", {MakeHeader(kMagic, 4, 10), Filler(4)}, -1, 0},
      {"highest version counts as new", {MakeHeader(kMagic, 0xFFFFFFFF, 10), Filler(1)}, 0, 10},
      {"text length 0", {MakeHeader(kMagic, 5, 0), Filler(4)}, -1, 0},
      {"text length 65536", {MakeHeader(kMagic, 5, 65536), Filler(4)}, -1, 0},
      {"text length 65535", {MakeHeader(kMagic, 5, 65535), Filler(1)}, 0, 65535},
      {"bad one skipped, later one taken",
       {MakeHeader(kMagic, 4, 10), MakeHeader(kMagic, 5, 20), Filler(1)}, 18, 20},
      {"lower of two valid ones", {Filler(3), MakeHeader(kMagic, 5, 1), MakeHeader(kMagic, 5, 2), Filler(1)}, 3, 1},
      {"header in the last 18 bytes is not searched", {Filler(5), MakeHeader(kMagic, 5, 10)}, -1, 0},
      {"header cut off", {Filler(5), std::vector<u8>{'V', 'L', '5', 'S', 'F', 'X', 0xCE, 0xB0}}, -1, 0},
  };
  for (const auto& c : cases) {
    std::vector<u8> buffer;
    for (const auto& p : c.pieces) buffer.insert(buffer.end(), p.begin(), p.end());
    shell::SfxHeader header{};
    EXPECT_EQ(shell::FindBlockHeader(buffer.data(), buffer.size(), &header), c.expected) << c.name;
    if (c.expected >= 0) {
      EXPECT_EQ(header.languageTextLength, c.expectedLength) << c.name;
      EXPECT_EQ(0, std::memcmp(header.signature, "VL5SFX", 6)) << c.name;
    }
  }
}

// ---- Escapes, conversions, the '|' split ------------------------------------------------

TEST(ConvertEscapes, TurnsOnlyBackslashNAndBackslashT) {
  // The inputs hold a real backslash and a letter, as a language file does: "a\\nb" is four
  // characters. In the row with two backslashes before the n, the first stays and the second joins
  // the n, which gives a backslash, CR and LF.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\\nb", "a\r\nb"},
      {"a\\tb", "a\tb"},
      {"pC:\\DOS).", "pC:\\DOS)."},
      {"\\\\n", "\\\r\n"},        // the first backslash is followed by a backslash: kept
      {"end\\", "end\\"},         // a lone backslash at the end
      {"100%%\\r", "100%%\\r"},  // backslash-r stays as written
      {"\\n\\t\\t(", "\r\n\t\t("},
      {"", ""},
  };
  for (const auto& c : cases) {
    // ConvertEscapes works in place, which is possible because no escape grows: backslash-n
    // becomes the two bytes CR LF, and backslash-t shrinks to one tab. A new row must fit these 64
    // bytes with its terminator, since strcpy does not check.
    char text[64];
    std::strcpy(text, c.in);
    shell::ConvertEscapes(text);
    EXPECT_STREQ(text, c.out) << c.in;
  }
}

// The count is purely textual and does not follow printf's rules: in "%%s" the second percent sign
// is followed by s and counts, although printf would print a literal "%s". A capital S and a
// percent sign at the end do not count.
TEST(CountStringConversions, CountsPercentFollowedByS) {
  EXPECT_EQ(shell::CountStringConversions("%s %s %s %s"), 4);
  EXPECT_EQ(shell::CountStringConversions("%%s"), 1);
  EXPECT_EQ(shell::CountStringConversions("%S %d %"), 0);
  EXPECT_EQ(shell::CountStringConversions("%s%s%s"), 3);
}

// After the split the text keeps what stood before the first bar, and later bars stay in the
// parameters. With a leading bar the text is left whole, yet the parameters still receive what
// follows it. Blanks around the bar are not trimmed.
TEST(SplitAtBar, SplitsAtTheFirstBarAndKeepsALeadingOne) {
  const struct {
    const char* text;
    const char* command;
    const char* parameters;
  } cases[] = {
      {"setup.exe|/a /b", "setup.exe", "/a /b"},
      {"setup.exe", "setup.exe", "untouched"},
      {"|/quiet", "|/quiet", "/quiet"},
      {"a|b|c", "a", "b|c"},
      {"run | x ", "run ", " x "},
      {"a|", "a", ""},
  };
  for (const auto& c : cases) {
    char text[kPathSize];
    // The preset word tells two outcomes apart: without a bar the buffer is not written at all,
    // while "a|" writes an empty string.
    char parameters[kPathSize] = "untouched";
    std::strcpy(text, c.text);
    shell::SplitAtBar(text, parameters, sizeof parameters);
    EXPECT_STREQ(text, c.command) << c.text;
    EXPECT_STREQ(parameters, c.parameters) << c.text;
  }
}

// ---- Language table ------------------------------------------------------------------------

class LanguageTableTest : public ::testing::Test {
 protected:
  // Runs after a failed load as well, so the table must be fit for freeing whatever the last load
  // returned.
  ~LanguageTableTest() override { shell::FreeLanguageTable(&table); }
  // Goes through a real file because the loader takes a path. The table of the previous call is
  // freed first, so a test can call this in a loop; the result is the loader's own, 1 for accepted
  // and 0 for rejected.
  int Load(const std::vector<u8>& text) {
    std::string path = dir.Join("lang.ini");
    WriteWholeFile(path, text);
    shell::FreeLanguageTable(&table);
    return shell::LoadLanguageTable(Internal(path).c_str(), &table);
  }
  TempDir dir;
  // Must start zeroed: Load and the destructor hand it to FreeLanguageTable even when nothing has
  // been loaded yet.
  shell::LanguageTable table{};
};

TEST_F(LanguageTableTest, LoadsTheBundledLanguageFiles) {
  for (const char* file : {"/lang/de.ini", "/lang/en.ini"}) {
    ASSERT_EQ(shell::LoadLanguageTable(Internal(std::string(VLR_SOURCE_DIR) + file).c_str(), &table), 1)
        << file;
    // Stops the test at the first null entry, because the checks below pass these pointers
    // straight to string functions.
    for (int i = 0; i < sfx::kMessageCount; ++i) ASSERT_NE(table.text[i], nullptr) << file << " " << i;
    // Exactly four are required; RejectsIncompleteOrUnsafeTables shows that a table with three or
    // five is refused.
    EXPECT_EQ(shell::CountStringConversions(table.text[34]), 4) << file;
    EXPECT_NE(std::strstr(table.text[67], "C:\\DOS"), nullptr) << file;      // backslash kept
    EXPECT_EQ(std::strncmp(table.text[70], "\r\n\t\t(", 5), 0) << file;     // escape + tabs
    EXPECT_NE(std::strstr(table.text[15], "\r\n"), nullptr) << file;
    EXPECT_EQ(std::strstr(table.text[15], "\\n"), nullptr) << file;
  }
  // The loop ended with en.ini, so the table now holds the English texts.
  EXPECT_STREQ(table.text[0], "OK");
  EXPECT_STREQ(table.text[13], "%s: %lu file(s)/folder(s) extracted/tested.");
}

TEST_F(LanguageTableTest, GermanTextsAreWindows1252) {
  std::string path = std::string(VLR_SOURCE_DIR) + "/lang/de.ini";
  ASSERT_EQ(shell::LoadLanguageTable(Internal(path).c_str(), &table), 1);
  // The literal is split after \xFC because a hex escape takes in every hex digit that follows,
  // and the b and e of "ber" are hex digits. The c after \xE4 below needs the same split.
  EXPECT_STREQ(table.text[7], "I&nfo \xFC" "ber");
  EXPECT_STREQ(table.text[14],
               "Klicken Sie bitte auf die Schaltfl\xE4" "che 'Entpacken',\r\num alle Dateien dieses "
               "Archives zu extrahieren.");
  auto bytes = ReadWholeFile(path);
  std::string text(bytes.begin(), bytes.end());
  // Compares the first LF with the first CR LF. They match only if the first line end of the file
  // has its CR; later lines are not looked at.
  EXPECT_EQ(text.find("\n"), text.find("\r\n") + 1) << "lines end with CR LF";
}

TEST_F(LanguageTableTest, RejectsIncompleteOrUnsafeTables) {
  // Each pair passed to MakeLanguageText replaces the value of one key, and nullptr drops the key.
  // The last row holds "%%s" and three "%s", which makes four by the count of
  // CountStringConversions, so it is accepted.
  const struct {
    const char* name;
    std::vector<u8> text;
    int expected;
  } cases[] = {
      {"complete", MakeLanguageText(), 1},
      {"key 73 missing", MakeLanguageText({{73, nullptr}}), 0},
      {"key 0 missing", MakeLanguageText({{0, nullptr}}), 0},
      {"empty value", MakeLanguageText({{12, ""}}), 0},
      {"quoted empty value", MakeLanguageText({{12, "\"\""}}), 0},
      {"message 34 with three %s", MakeLanguageText({{34, "%s %s %s"}}), 0},
      {"message 34 with five %s", MakeLanguageText({{34, "%s %s %s %s %s"}}), 0},
      {"doubled percent counts", MakeLanguageText({{34, "%%s %s %s %s"}}), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(Load(c.text), c.expected) << c.name;

  // Has all keys from 0 to 73, each with four "%s", so the count required of message 34 is met and
  // only the absent section can cause the rejection.
  std::string noDescription = "[data]\r\n";
  for (int i = 0; i < 74; ++i) noDescription += std::to_string(i) + " = x %s%s%s%s\r\n";
  EXPECT_EQ(Load({noDescription.begin(), noDescription.end()}), 0) << "no [description]";
}

// ---- Settings record -------------------------------------------------------------------------

// A record written field by field in the stored order.
std::vector<u8> FullRecord() {
  // Numbers are stored as four bytes, lowest first, and a text as its length followed by its bytes
  // without a terminator. The order of these calls is the file format itself, so a field moved
  // here no longer matches what ReadSettings expects.
  std::vector<u8> r;
  PutLe32(r, 2);                  // mode
  PutLe32(r, 0x11);               // reserved1
  // The lowest byte, 0x40, comes first in the file. The test that cuts the record after nine bytes
  // relies on this to expect 0x40.
  PutLe32(r, 0x3940);             // reserved2
  PutCounted(r, "Caption");       // introCaption
  PutCounted(r, "Intro text");    // introText
  PutLe32(r, 1);                  // introStyle
  PutCounted(r, "About");         // aboutText
  PutCounted(r, "C:\\Temp");      // targetFolder
  // The bar is still in the text when ReadSettings returns; splitting belongs to LoadDataBlock.
  PutCounted(r, "setup.exe|/q");  // runCommand
  PutLe32(r, 1);                  // overwriteOption
  PutLe32(r, 7);                  // silent
  PutCounted(r, "r3");            // reserved3
  PutCounted(r, "m2|p");          // mode2Command
  PutCounted(r, "m2b");           // mode2Command2
  PutCounted(r, "r4");            // reserved4
  PutLe32(r, 5);                  // reserved5
  PutLe32(r, 6);                  // reserved6
  return r;
}

class SettingsTest : public ::testing::Test {
 protected:
  // Writes the bytes to a file and reads them from its start into a zeroed record, so a field that
  // is never reached compares as 0 or as an empty string.
  shell::SfxSettings Read(const std::vector<u8>& bytes) {
    std::string path = dir.Join("settings");
    WriteWholeFile(path, bytes);
    FileHandle f = OpenFile(Internal(path).c_str(), "r");
    // EXPECT instead of ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_NE(f, kNoFile);
    shell::SfxSettings s{};
    shell::ReadSettings(f, &s);
    CloseFile(f);
    return s;
  }
  TempDir dir;
};

TEST_F(SettingsTest, ReadsEveryFieldInOrder) {
  shell::SfxSettings s = Read(FullRecord());
  EXPECT_EQ(s.mode, 2u);
  EXPECT_EQ(s.reserved1, 0x11u);
  EXPECT_EQ(s.reserved2, 0x3940u);
  EXPECT_STREQ(s.introCaption, "Caption");
  EXPECT_STREQ(s.introText, "Intro text");
  EXPECT_EQ(s.introStyle, 1u);
  EXPECT_STREQ(s.aboutText, "About");
  EXPECT_STREQ(s.targetFolder, "C:\\Temp");
  EXPECT_STREQ(s.runCommand, "setup.exe|/q");
  EXPECT_EQ(s.overwriteOption, 1u);
  EXPECT_EQ(s.silent, 7u);
  EXPECT_STREQ(s.reserved3, "r3");
  EXPECT_STREQ(s.mode2Command, "m2|p");
  EXPECT_STREQ(s.mode2Command2, "m2b");
  EXPECT_STREQ(s.reserved4, "r4");
  EXPECT_EQ(s.reserved5, 5u);
  EXPECT_EQ(s.reserved6, 6u);
}

TEST_F(SettingsTest, ARecordThatEndsEarlyLeavesZeros) {
  std::vector<u8> full = FullRecord();
  // Cut inside reserved2's number: mode and reserved1 are read, reserved2 keeps the bytes
  // that were there (0x40) and zeros for the rest.
  shell::SfxSettings s = Read({full.begin(), full.begin() + 9});
  EXPECT_EQ(s.mode, 2u);
  EXPECT_EQ(s.reserved1, 0x11u);
  EXPECT_EQ(s.reserved2, 0x40u);
  EXPECT_STREQ(s.introCaption, "");
  EXPECT_EQ(s.overwriteOption, 0u);
  EXPECT_EQ(s.reserved6, 0u);

  // Cut inside the target folder's text: the part that is there is kept, the rest is zero.
  std::vector<u8> upToTarget;
  // The fields before the target folder are written as zeros and empty texts, just to bring the
  // reader to the right position.
  PutLe32(upToTarget, 0);
  PutLe32(upToTarget, 0);
  PutLe32(upToTarget, 0);
  PutCounted(upToTarget, "");
  PutCounted(upToTarget, "");
  PutLe32(upToTarget, 0);
  PutCounted(upToTarget, "");
  // This form states the count separately: 20 bytes are promised and five follow, so the file ends
  // inside the text.
  PutCounted(upToTarget, 20, "C:\\Te");
  s = Read(upToTarget);
  EXPECT_STREQ(s.targetFolder, "C:\\Te");
  EXPECT_STREQ(s.runCommand, "");
  EXPECT_EQ(s.silent, 0u);

  // An empty file is the extreme case: not even the first number can be read.
  s = Read({});
  EXPECT_EQ(s.mode, 0u);
  EXPECT_STREQ(s.targetFolder, "");
}

TEST_F(SettingsTest, OverLongTextsAreCutAndTheirExcessSkipped) {
  std::vector<u8> r;
  PutLe32(r, 0);
  PutLe32(r, 0);
  PutLe32(r, 0);
  // The 45 characters beyond 255 must be read past and not just dropped from the result. Otherwise
  // the next count would be taken from the middle of this text and each later field would be
  // wrong.
  PutCounted(r, std::string(300, 'c'));   // introCaption: 255 kept
  PutCounted(r, std::string(5000, 'i'));  // introText: 4095 kept
  PutLe32(r, 2);                          // introStyle
  PutCounted(r, "About");
  // One character too many, the smallest excess. The command after it comes out right only if that
  // single byte was skipped.
  PutCounted(r, std::string(256, 'f'));   // targetFolder: 255 kept
  PutCounted(r, "run.exe");
  shell::SfxSettings s = Read(r);
  EXPECT_EQ(std::string(s.introCaption), std::string(255, 'c'));
  EXPECT_EQ(std::string(s.introText), std::string(4095, 'i'));
  EXPECT_EQ(s.introStyle, 2u);
  EXPECT_STREQ(s.aboutText, "About");
  EXPECT_EQ(std::string(s.targetFolder), std::string(255, 'f'));
  EXPECT_STREQ(s.runCommand, "run.exe");

  // A count far beyond the file's end: the text takes what is left (the number after it
  // included) and everything after it stays zero.
  std::vector<u8> huge;
  PutLe32(huge, 0);
  PutLe32(huge, 0);
  PutLe32(huge, 0);
  PutCounted(huge, 0xFFFFFFFF, "abc");
  PutLe32(huge, 9);
  s = Read(huge);
  // The number 9 is stored as the bytes 09 00 00 00. The first is a tab and joins the text; the
  // zero after it ends the string.
  EXPECT_STREQ(s.introCaption, "abc\t");
  EXPECT_STREQ(s.introText, "");
  EXPECT_EQ(s.introStyle, 0u);
}

// ---- Whole files ------------------------------------------------------------------------------

std::vector<u8> Block(const pack::SfxSettingsSpec& settings,
                      const std::vector<u8>& language = MakeLanguageText()) {
  // Uses the packer's own builder, so these tests also check that what it writes can be read by
  // the loader.
  std::vector<u8> block;
  std::string error;
  EXPECT_TRUE(pack::BuildSfxBlock(language, settings, &block, &error)) << error;
  return block;
}

// Runs LoadDataBlock on a file made for the test. TMPDIR points to a private folder, so any
// temporary file left behind can be counted, and the result is read from the global Shell() and
// the recorded message boxes.
class LoadDataBlockTest : public ::testing::Test {
 protected:
  LoadDataBlockTest() {
    const char* old = std::getenv("TMPDIR");
    // Copied before setenv is called, since that call may invalidate the pointer from getenv.
    if (old) savedTmp = old;
    // Kept apart from the text so that the destructor can tell a variable that was not set from
    // one that was empty.
    hadTmp = old != nullptr;
    std::filesystem::create_directory(dir.Join("tmp"));
    setenv("TMPDIR", dir.Join("tmp").c_str(), 1);
  }
  ~LoadDataBlockTest() override {
    if (hadTmp) setenv("TMPDIR", savedTmp.c_str(), 1);
    else unsetenv("TMPDIR");
  }

  // Writes prefix zero bytes, then the block, then tail bytes, and loads the file.
  int LoadFile(std::size_t prefix, const std::vector<u8>& block, std::size_t tail = 0) {
    // The callers pass 50000 because the header search starts at that offset of the file. Zero
    // bytes cannot form a signature.
    std::vector<u8> bytes(prefix, 0);
    bytes.insert(bytes.end(), block.begin(), block.end());
    bytes.resize(bytes.size() + tail, 0);
    return LoadBytes(bytes);
  }
  int LoadBytes(const std::vector<u8>& bytes) {
    std::string path = dir.Join("app.exe");
    WriteWholeFile(path, bytes);
    // LoadDataBlock takes no argument and finds its file through ownPath, so the path must be set
    // before each load and must fit that buffer.
    std::strcpy(Shell().ownPath, Internal(path).c_str());
    return shell::LoadDataBlock();
  }
  // Counts the entries directly in the fixture's tmp folder, even when a test has pointed TMPDIR
  // elsewhere.
  int TempFilesLeft() {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.Join("tmp"))) {
      (void)e;
      ++n;
    }
    return n;
  }

  // Declared before the other members, so it is built before the constructor's body uses it and is
  // destroyed after them.
  TempDir dir;
  ShellFixture fixture;
  std::string savedTmp;
  bool hadTmp = false;
};

TEST_F(LoadDataBlockTest, LoadsMessagesAndSettingsAndRemovesTheTemporaryFile) {
  pack::SfxSettingsSpec spec;
  spec.targetFolder = "C:\\Temp";
  spec.runCommand = "setup.exe|/S /D";
  spec.introText = "Hello";
  spec.overwriteOption = 1;
  // Message 14 carries a written backslash-n, so its expected value with CR LF shows that escapes
  // are converted on this path too.
  ASSERT_EQ(LoadFile(50000, Block(spec, MakeLanguageText({{14, "a\\nb"}}))), 0);
  EXPECT_STREQ(shell::Message(0), "Text 0");
  EXPECT_STREQ(shell::Message(14), "a\r\nb");
  EXPECT_STREQ(shell::Message(73), "Text 73");
  EXPECT_STREQ(Shell().settings.targetFolder, "C:\\Temp");
  EXPECT_STREQ(Shell().settings.runCommand, "setup.exe");
  EXPECT_STREQ(Shell().runParameters, "/S /D");
  EXPECT_TRUE(Shell().overwriteAll);
  // Set because the intro text is not empty; the specs in ModeDecidesTheDerivedState have no intro
  // text and expect false.
  EXPECT_TRUE(Shell().introPending);
  EXPECT_TRUE(Shell().checkAtStart);
  EXPECT_TRUE(ShellFixture::Boxes().empty());
  EXPECT_EQ(TempFilesLeft(), 0);
}

TEST_F(LoadDataBlockTest, BlockOutsideTheSearchWindowIsNotFound) {
  std::vector<u8> block = Block({});
  EXPECT_EQ(LoadFile(49990, block, 100), -1) << "header starts before offset 50000";
  EXPECT_EQ(LoadFile(50000 + 1048576, block, 100), -1) << "header starts past the window";
  // The window holds 1048576 bytes, and a header must start below that size minus 18. The highest
  // offset inside it is therefore 1048576 - 19 = 1048557. The 100 bytes of tail let the file reach
  // past the window's end.
  EXPECT_EQ(LoadFile(50000 + 1048576 - 19, block, 100), 0) << "last position searched";
  // Boxes accumulate over the three loads: two failures show one each and the successful load adds
  // none.
  ASSERT_EQ(ShellFixture::Boxes().size(), 2u);
  EXPECT_EQ(ShellFixture::Boxes()[0].text, "Kann Metadaten nicht finden.\n\nCould not locate meta data.");
  EXPECT_EQ(ShellFixture::Boxes()[0].caption, "Error");
  EXPECT_EQ(TempFilesLeft(), 0);
}

TEST_F(LoadDataBlockTest, MissingOwnFileIsReportedAsMissingBlock) {
  std::strcpy(Shell().ownPath, Internal(dir.Join("gone.exe")).c_str());
  EXPECT_EQ(shell::LoadDataBlock(), -1);
  // An empty path must end the same way as a path to a file that does not exist.
  Shell().ownPath[0] = '\0';
  EXPECT_EQ(shell::LoadDataBlock(), -1);
  ASSERT_EQ(ShellFixture::Boxes().size(), 2u);
  EXPECT_EQ(ShellFixture::Boxes()[1].text, "Kann Metadaten nicht finden.\n\nCould not locate meta data.");
}

TEST_F(LoadDataBlockTest, BadOrCutLanguageTextGivesMinusTwoAndLeavesNoTemporaryFile) {
  EXPECT_EQ(LoadFile(50000, Block({}, MakeLanguageText({{73, nullptr}}))), -2);
  // The file ends inside the language text, although the text that is there is complete:
  // the header promises more, so the block is damaged.
  std::vector<u8> language = MakeLanguageText();
  // States 50 bytes more than follow. All keys are present, so only the comparison of the promised
  // length with the bytes read can reveal the damage.
  std::vector<u8> cut = MakeHeader(0x0001B0CE, 5, static_cast<u32>(language.size() + 50));
  cut.insert(cut.end(), language.begin(), language.end());
  EXPECT_EQ(LoadFile(50000, cut), -2);
  ASSERT_EQ(ShellFixture::Boxes().size(), 2u);
  EXPECT_EQ(ShellFixture::Boxes()[1].text,
            "Kann Metadaten f\xFCr Spracheinstellungen nicht finden.\n\n"
            "Could not locate meta data for language settings.");
  EXPECT_EQ(TempFilesLeft(), 0);
}

TEST_F(LoadDataBlockTest, UnusableTemporaryFolderGivesFive) {
  WriteWholeFile(dir.Join("plain"), {1});
  setenv("TMPDIR", dir.Join("plain/sub").c_str(), 1);  // below a file: cannot exist
  EXPECT_EQ(LoadFile(50000, Block({})), 5);
  ASSERT_EQ(ShellFixture::Boxes().size(), 1u);
  EXPECT_EQ(ShellFixture::Boxes()[0].text,
            "Der Zugriff auf den Temp-Ordner wurde verweigert.\n\nCould not access temp directory.");
}

TEST_F(LoadDataBlockTest, AMissingTemporaryFolderIsCreated) {
  // Neither new nor sub exists yet, so more than one level has to be created.
  const std::string folder = dir.Join("tmp/new/sub");
  setenv("TMPDIR", folder.c_str(), 1);
  EXPECT_EQ(LoadFile(50000, Block({})), 0);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "the language file is gone again";
  EXPECT_TRUE(ShellFixture::Boxes().empty());
}

TEST_F(LoadDataBlockTest, AFullTemporaryFolderGivesFive) {
  // Written before the fork, since the size limit set in the child would also stop this file.
  WriteWholeFile(dir.Join("app.exe"), [&] {
    std::vector<u8> bytes(50000, 0);
    const std::vector<u8> block = Block({});
    bytes.insert(bytes.end(), block.begin(), block.end());
    return bytes;
  }());
  std::strcpy(Shell().ownPath, Internal(dir.Join("app.exe")).c_str());
  // The size limit holds for a whole process and its hard value cannot normally be raised again,
  // so it is set in a child and the parent keeps its own.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The file system takes 16 bytes per file: the language text does not fit.
    signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past 16 bytes fails with an error instead of ending the
    // process, and LoadDataBlock gets to handle it.
    rlimit limit{16, 16};
    setrlimit(RLIMIT_FSIZE, &limit);
    const int code = shell::LoadDataBlock();
    const bool toldTemp =
        ShellFixture::Boxes().size() == 1 &&
        ShellFixture::Boxes()[0].text.find("Could not access temp directory.") != std::string::npos;
    // The child's boxes exist only in its own memory, so the verdict travels in the exit status.
    // _exit runs no destructors or exit handlers, which leaves the fixture's folder and the test
    // report to the parent.
    _exit(code == 5 && toldTemp ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "a language text that cannot be written is the temporary folder's failure";
  // The folder is shared with the child, so this proves that the partly written file was removed
  // after the failure.
  EXPECT_EQ(TempFilesLeft(), 0);
}

TEST_F(LoadDataBlockTest, AMacroThatCannotBeExpandedStopsTheStartUp) {
  // The home's folders do not fit a path, so "%Programs%" has no folder. The literal text
  // would be a folder below the current one, overwritten without asking in silent mode.
  const std::string home = "/" + std::string(300, 'h');
  ScopedEnv homeVar("HOME", home.c_str());
  pack::SfxSettingsSpec spec;
  spec.targetFolder = "%Programs%\\App";
  // Silent mode would otherwise switch overwriteAll on, so the check for false below shows that
  // the failed macro ended the load before that state was set.
  spec.silent = 1;
  EXPECT_EQ(LoadFile(50000, Block(spec)), 5);
  EXPECT_FALSE(Shell().overwriteAll);
  ASSERT_EQ(ShellFixture::Boxes().size(), 1u);
  EXPECT_EQ(ShellFixture::Boxes()[0].text,
            "Der Zugriff auf den Temp-Ordner wurde verweigert.\n\nCould not access temp directory.");
  EXPECT_EQ(TempFilesLeft(), 0);
}

TEST_F(LoadDataBlockTest, SixteenMebibytesAreCheckedAtStart) {
  // 16 * 1024 * 1024 = 16777216 is the last size with the check at start; one byte more turns it
  // off.
  for (u64 size : {16777216ull, 16777217ull}) {
    std::vector<u8> bytes(50000, 0);
    std::vector<u8> block = Block({});
    bytes.insert(bytes.end(), block.begin(), block.end());
    std::string path = dir.Join("big.exe");
    WriteWholeFile(path, bytes);
    // Extends the file with zeros up to the wanted size, so the large content need not be built in
    // memory. The block stays at offset 50000.
    std::filesystem::resize_file(path, size);
    // Clears what the previous pass left in the global state, so that checkAtStart comes from this
    // load.
    ShellFixture::Reset();
    std::strcpy(Shell().ownPath, Internal(path).c_str());
    ASSERT_EQ(shell::LoadDataBlock(), 0);
    EXPECT_EQ(Shell().checkAtStart, size == 16777216ull) << size;
  }
}

TEST_F(LoadDataBlockTest, ModeDecidesTheDerivedState) {
  // Inputs come first, then the expected state. In mode 0 an empty target becomes the program's
  // own folder, a temp macro is expanded only at the start, and the run command is split at its
  // bar. Mode 2 leaves target and run command as written.
  struct Case {
    const char* name;
    u32 mode;
    const char* target;
    const char* run;
    u32 overwriteOption, silent;
    const char* mode2, *mode2b;
    std::string expectTarget;
    const char* expectRun;
    const char* expectParameters;
    const char* expectMode2b;
    bool expectOverwriteAll;
  };
  std::string ownFolder = Internal(dir.path());
  // Asked from the platform layer instead of written out, because the folder depends on TMPDIR.
  // The expected "Setup" is appended without a separator, so the returned path has to end with
  // one.
  char temp[kPathSize];
  plat::TempPath(temp, sizeof temp);
  // In mode 2 the parameters come from the first command: "m2|p q" gives "p q", and an empty
  // second command takes over "m2". A second command "c2|zz" is cut to "c2" and its "zz" does not
  // become the parameters. Mode 1 leaves overwriteAll false although both options are set.
  const Case cases[] = {
      {"mode 0, empty target", 0, "", "setup.exe", 0, 0, "", "", ownFolder, "setup.exe", "", "", false},
      {"mode 0, temp macro", 0, "%temp%\\Setup", "", 0, 0, "", "", std::string(temp) + "Setup", "", "", "", false},
      {"mode 0, macro not at start", 0, "C:\\%Temp%", "", 0, 1, "", "", "C:\\%Temp%", "", "", "", true},
      {"mode 0, overwrite offered", 0, "C:\\x", "a|b", 1, 0, "", "", "C:\\x", "a", "b", "", true},
      {"mode 2, target literal", 2, "%Programs%", "run|x", 0, 0, "m2|p q", "", "%Programs%", "run|x", "p q", "m2", true},
      {"mode 2, second command split", 2, "", "", 0, 0, "m2", "c2|zz", "", "", "", "c2", true},
      {"mode 1, nothing derived", 1, "", "a|b", 1, 1, "", "", "", "a|b", "", "", false},
  };
  for (const auto& c : cases) {
    // Needed in each pass, since a true overwriteAll or old parameters from one row would
    // otherwise show up in the next.
    ShellFixture::Reset();
    pack::SfxSettingsSpec spec;
    spec.mode = c.mode;
    spec.targetFolder = c.target;
    spec.runCommand = c.run;
    spec.overwriteOption = c.overwriteOption;
    spec.silent = c.silent;
    spec.mode2Command = c.mode2;
    spec.mode2Command2 = c.mode2b;
    ASSERT_EQ(LoadFile(50000, Block(spec)), 0) << c.name;
    EXPECT_EQ(std::string(Shell().settings.targetFolder), c.expectTarget) << c.name;
    EXPECT_STREQ(Shell().settings.runCommand, c.expectRun) << c.name;
    EXPECT_STREQ(Shell().runParameters, c.expectParameters) << c.name;
    // The other rows expect nothing of this field, so it is compared for mode 2 alone.
    if (c.mode == 2) {
      EXPECT_STREQ(Shell().settings.mode2Command2, c.expectMode2b) << c.name;
    }
    EXPECT_EQ(Shell().overwriteAll, c.expectOverwriteAll) << c.name;
    EXPECT_FALSE(Shell().introPending) << c.name;
  }
}

TEST(ShowStartupError, ShowsTheBuiltInTextWithCaptionErrorAndWarningIcon) {
  ShellFixture fixture;
  // The last row has a code without a text of its own: a box still appears, but with an empty
  // message.
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {-1, "Kann Metadaten nicht finden.\n\nCould not locate meta data."},
      {-2, "Kann Metadaten f\xFCr Spracheinstellungen nicht finden.\n\nCould not locate meta data for language settings."},
      {5, "Der Zugriff auf den Temp-Ordner wurde verweigert.\n\nCould not access temp directory."},
      {7, "Zuwenig Speicher.\n\nInsufficient memory."},
      {3, ""},
  };
  for (const auto& c : cases) {
    ShellFixture::Boxes().clear();
    // The code is handed back unchanged, so a caller can show the error and return it in one
    // statement.
    EXPECT_EQ(shell::ShowStartupError(c.code), c.code);
    ASSERT_EQ(ShellFixture::Boxes().size(), 1u);
    EXPECT_EQ(ShellFixture::Boxes()[0].text, c.text) << c.code;
    EXPECT_EQ(ShellFixture::Boxes()[0].caption, "Error");
    EXPECT_EQ(ShellFixture::Boxes()[0].flags, plat::kBoxOk | plat::kBoxWarning);
  }
}

}  // namespace
}  // namespace vlr::test
