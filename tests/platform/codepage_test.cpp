// Code pages: the choice from the locale, OEM and UTF-16LE to ANSI, ANSI and the locale
// charset, and character stepping and case in a double-byte page.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vlr::plat {
namespace {

TEST(CodePageChoice, FollowsTheLanguageAsWindowsWould) {
  struct Case {
    const char* locale;
    u32 ansi, oem;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", 1252, 850}, {"en_US.UTF-8", 1252, 437}, {"en_GB.UTF-8", 1252, 850},
      {"en", 1252, 437},          {"fr_FR", 1252, 850},       {"ru_RU.UTF-8", 1251, 866},
      {"uk_UA", 1251, 866},       {"pl_PL.ISO-8859-2", 1250, 852}, {"cs_CZ", 1250, 852},
      {"el_GR", 1253, 737},       {"tr_TR", 1254, 857},       {"he_IL", 1255, 862},
      {"ar_EG", 1256, 720},       {"lt_LT", 1257, 775},       {"vi_VN", 1258, 1258},
      {"th_TH", 874, 874},        {"ja_JP.UTF-8", 932, 932},  {"zh_CN.UTF-8", 936, 936},
      {"zh_TW.UTF-8", 950, 950},  {"zh_HK", 950, 950},        {"ko_KR.EUC-KR", 949, 949},
      {"sr_RS", 1251, 855},       {"sr_RS@latin", 1250, 852}, {"C", 1252, 437},
      {"POSIX", 1252, 437},       {"C.UTF-8", 1252, 437},     {"xx_YY", 1252, 437},
      {"", 1252, 437},
  };
  for (const Case& c : cases) {
    u32 ansi = 0, oem = 0;
    CodePagesForLocale(c.locale, &ansi, &oem);
    EXPECT_EQ(ansi, c.ansi) << c.locale;
    EXPECT_EQ(oem, c.oem) << c.locale;
  }
}

// The pages are read from the environment once, at first use; a fresh process shows it.
TEST(CodePageChoiceDeathTest, EnvironmentDecidesAtFirstUse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("LC_ALL", "", 1);
        ::setenv("LC_CTYPE", "ru_RU.UTF-8", 1);
        ::setenv("LANG", "de_DE.UTF-8", 1);
        ::unsetenv("VLR_ANSI_CP");
        ::unsetenv("VLR_OEM_CP");
        std::exit(AnsiCodePage() == 1251 && OemCodePage() == 866 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        ::setenv("LC_ALL", "de_DE.UTF-8", 1);
        ::setenv("VLR_ANSI_CP", "1250", 1);
        ::setenv("VLR_OEM_CP", "852", 1);
        std::exit(AnsiCodePage() == 1250 && OemCodePage() == 852 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        ::setenv("LC_ALL", "de_DE.UTF-8", 1);
        ::setenv("VLR_ANSI_CP", "99999", 1);  // not a page: ignored
        ::unsetenv("VLR_OEM_CP");
        std::exit(AnsiCodePage() == 1252 && OemCodePage() == 850 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

class CodePages : public ::testing::Test {
 protected:
  void SetUp() override {
    ansi_ = AnsiCodePage();
    oem_ = OemCodePage();
  }
  void TearDown() override { SetCodePages(ansi_, oem_); }
  u32 ansi_ = 0, oem_ = 0;
};

TEST_F(CodePages, OemToAnsi) {
  struct Case {
    u32 ansi, oem;
    std::string in, out;
  };
  const Case cases[] = {
      // ü ä ö Ä ß, ASCII unchanged, the box-drawing line has no ANSI character.
      {1252, 850, "\x81\x84\x94\x8E\xE1 Az\xB3", "\xFC\xE4\xF6\xC4\xDF Az?"},
      {1252, 437, "\x81\x9A\xE1", "\xFC\xDC\xDF"},
      {1251, 866, "\x80\xA0\xEF\xF0", "\xC0\xE0\xFF\xA8"},  // А а я Ё
      {932, 932, "\x95\x5C", "\x95\x5C"},                   // the same page: unchanged
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetCodePages(c.ansi, c.oem));
    std::string text = c.in;
    OemToAnsi(text.data(), text.size());
    EXPECT_EQ(text, c.out) << c.oem << " -> " << c.ansi;
  }
  ASSERT_TRUE(SetCodePages(1252, 850));
  char partial[] = "\x81\x81";
  OemToAnsi(partial, 1);  // only length bytes
  EXPECT_STREQ(partial, "\xFC\x81");
}

TEST_F(CodePages, Utf16ToAnsi) {
  ASSERT_TRUE(SetCodePages(1252, 850));
  auto units = [](std::initializer_list<u16> list) {
    std::vector<u8> bytes;
    for (u16 u : list) {
      bytes.push_back(static_cast<u8>(u));
      bytes.push_back(static_cast<u8>(u >> 8));
    }
    return bytes;
  };
  struct Case {
    std::vector<u8> source;
    const char* ansi;
  };
  const Case cases[] = {
      {units({'G', 'r', 0xFC, 0xDF, 'e'}), "Gr\xFC\xDF" "e"},
      {units({0x20AC, 'x'}), "\x80x"},              // the euro sign
      {units({0x4E2D, 'x'}), "?x"},                 // no such character in the page
      {units({0xD800, 'x'}), "?x"},                 // a lone surrogate
      {units({0xD83D, 0xDE00, 'x'}), "?x"},         // one character, one question mark
      {units({}), ""},
  };
  for (const Case& c : cases) {
    char out[32];
    const std::size_t n = Utf16ToAnsi(c.source.data(), c.source.size() / 2, out, sizeof out);
    EXPECT_STREQ(out, c.ansi);
    EXPECT_EQ(n, std::strlen(c.ansi));
  }
  const std::vector<u8> word = units({'a', 'b', 'c', 'd'});
  char small[3];
  EXPECT_EQ(Utf16ToAnsi(word.data(), 4, small, sizeof small), 2u);
  EXPECT_STREQ(small, "ab");

  ASSERT_TRUE(SetCodePages(1251, 866));
  const std::vector<u8> cyrillic = units({0x0416, 0x0436});  // Ж ж
  char out[8];
  Utf16ToAnsi(cyrillic.data(), 2, out, sizeof out);
  EXPECT_STREQ(out, "\xC6\xE6");
}

TEST_F(CodePages, AnsiAndTheLocaleCharset) {
  ASSERT_TRUE(SetCodePages(1252, 850));
  char local[64];
  EXPECT_EQ(AnsiToLocal("Gr\xFC\xDF" "e \x80", local, sizeof local), 11u);
  EXPECT_STREQ(local, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC");
  char ansi[64];
  EXPECT_EQ(LocalToAnsi(local, ansi, sizeof ansi), 7u);
  EXPECT_STREQ(ansi, "Gr\xFC\xDF" "e \x80");
  // Invalid UTF-8 and characters outside the page become one '?' each.
  LocalToAnsi("a\xFF" "b\xE4\xB8\xAD" "c", ansi, sizeof ansi);
  EXPECT_STREQ(ansi, "a?b?c");
  // A cut never splits a character.
  char small[4];
  AnsiToLocal("a\xFC\xFC", small, sizeof small);
  EXPECT_STREQ(small, "a\xC3\xBC");

  ASSERT_TRUE(SetCodePages(932, 932));
  AnsiToLocal("\x95\x5C", local, sizeof local);
  EXPECT_STREQ(local, "\xE8\xA1\xA8");  // U+8868
}

// The pages the layer carries as tables (generated from one source) against the build
// machine's iconv (another): every byte to UTF-8 and back.
TEST_F(CodePages, CarriedPagesAgreeWithTheSystemConverter) {
  ASSERT_TRUE(SetCodePages(1252, 850));
  char probe[8];
  AnsiToLocal("\xFC", probe, sizeof probe);
  if (std::string(probe) != "\xC3\xBC") GTEST_SKIP() << "the locale charset is not UTF-8";
  for (u32 page : {1252u, 1250u, 1251u, 437u, 850u, 852u, 866u}) {
    const std::string name = "CP" + std::to_string(page);
    iconv_t cd = ::iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) continue;  // no reference for this page here
    ASSERT_TRUE(SetCodePages(page, page));
    for (int b = 0x80; b < 256; ++b) {
      char in[2] = {static_cast<char>(b), 0};
      char* inPtr = in;
      std::size_t inLeft = 1;
      char expected[8] = {};
      char* outPtr = expected;
      std::size_t outLeft = sizeof expected - 1;
      ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
        std::strcpy(expected, "?");
      char local[8];
      AnsiToLocal(in, local, sizeof local);
      EXPECT_STREQ(local, expected) << name << " byte " << b;
      if (std::strcmp(expected, "?") != 0) {
        char back[4];
        LocalToAnsi(local, back, sizeof back);
        EXPECT_STREQ(back, in) << name << " byte " << b;
      }
    }
    ::iconv_close(cd);
  }
}

// Names from disk may hold any bytes: every sequence that is not valid UTF-8 (overlong,
// a surrogate, beyond U+10FFFF, cut short) is one '?', and what follows is read again.
TEST_F(CodePages, InvalidUtf8BecomesOneQuestionMarkPerSequence) {
  ASSERT_TRUE(SetCodePages(1252, 850));
  struct Case {
    const char* local;
    const char* ansi;
  };
  const Case cases[] = {
      {"a\xC0\xAF" "b", "a?b"},          // overlong '/'
      {"a\xED\xA0\x80" "b", "a?b"},      // a UTF-16 surrogate
      {"a\xF4\x90\x80\x80" "b", "a?b"},  // beyond U+10FFFF
      {"a\xE2\x82", "a?"},               // cut short at the end
      {"a\xE2\x82" "b", "a?b"},           // cut short inside
      {"\x80\xBF", "??"},                // lone continuation bytes
      {"\xE2\x82\xAC\xC3\xBF", "\x80\xFF"},  // valid: euro sign, y with diaeresis
  };
  for (const Case& c : cases) {
    char ansi[16];
    LocalToAnsi(c.local, ansi, sizeof ansi);
    EXPECT_STREQ(ansi, c.ansi) << c.local;
  }
}

TEST_F(CodePages, DoubleByteStepping) {
  ASSERT_TRUE(SetCodePages(932, 932));
  EXPECT_TRUE(IsLeadByte(0x81));
  EXPECT_TRUE(IsLeadByte(0xE0));
  EXPECT_FALSE(IsLeadByte(0xA0));  // half-width katakana are single bytes
  EXPECT_FALSE(IsLeadByte('\\'));

  const char text[] = "a\x95\x5C\\\xB1z\x81";  // a, 表, backslash, katakana, z, lone lead
  std::vector<int> next;
  for (const char* p = text; *p; p = CharNext(p)) next.push_back(static_cast<int>(p - text));
  EXPECT_EQ(next, (std::vector<int>{0, 1, 3, 4, 5, 6}));
  std::vector<int> back;
  for (const char* p = text + std::strlen(text); p > text;) {
    p = CharPrev(text, p);
    back.push_back(static_cast<int>(p - text));
  }
  EXPECT_EQ(back, (std::vector<int>{6, 5, 4, 3, 1, 0}));
  EXPECT_EQ(CharPrev(text, text), text);
  EXPECT_EQ(CharNext(text + 7), text + 7);

  ASSERT_TRUE(SetCodePages(936, 936));
  EXPECT_TRUE(IsLeadByte(0xA0));
  EXPECT_TRUE(IsLeadByte(0xFE));
  ASSERT_TRUE(SetCodePages(1252, 850));
  EXPECT_FALSE(IsLeadByte(0x95));
  EXPECT_EQ(CharNext(text + 1), text + 2);
  EXPECT_EQ(CharPrev(text, text + 3), text + 2);
}

TEST_F(CodePages, CaseInADoubleBytePageLeavesTrailBytesAlone) {
  ASSERT_TRUE(SetCodePages(932, 932));
  char text[] = "a\x82\x61" "b";  // 0x82 0x61 is one character whose trail byte is 'a'
  UpperCase(text);
  EXPECT_STREQ(text, "A\x82\x61" "B");
  EXPECT_NE(CompareNoCase("\x82\x61", "\x82\x41"), 0);
  EXPECT_EQ(CompareNoCase("x\x82\x61y", "X\x82\x61Y"), 0);
  ASSERT_TRUE(SetCodePages(1252, 850));
  EXPECT_EQ(CompareNoCase("\x82\x61", "\x82\x41"), 0);  // two characters here
}

TEST_F(CodePages, UpperCaseOfOtherSingleBytePages) {
  struct Case {
    u32 ansi;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {1251, "\xE0\xFF\xB8", "\xC0\xDF\xA8"},  // а я ё
      {1250, "\xB9\x9A\xE8", "\xA5\x8A\xC8"},  // ą š č
      {1253, "\xE1\xF9", "\xC1\xD9"},          // α ω
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetCodePages(c.ansi, c.ansi));
    std::string text = c.in;
    UpperCase(text.data());
    EXPECT_EQ(text, c.out) << c.ansi;
  }
  EXPECT_FALSE(SetCodePages(4242, 4242));
}

}  // namespace
}  // namespace vlr::plat
