// Bounded text helpers: cuts at the buffer size, the size-0 and no-terminator cases, and
// code-page-aware case rules.
#include <gtest/gtest.h>

#include <cstring>

#include "common/text.h"
#include "platform/platform.h"

namespace vlr {
namespace {

// The size includes the terminator: size 4 leaves room for three characters. CopyTextN stops at
// the smallest of the count, the source length and size - 1, so "abcdef" with size 3 and count 5
// gives "ab".
TEST(Text, CopiesCutToTheBuffer) {
  struct Case {
    const char* source;
    std::size_t size;
    std::size_t count;  // for CopyTextN; -1 for CopyText
    const char* result;
  };
  const std::size_t all = static_cast<std::size_t>(-1);
  const Case cases[] = {
      {"abcdef", 4, all, "abc"}, {"abc", 4, all, "abc"}, {"", 4, all, ""},
      {"abcdef", 1, all, ""},    {"abcdef", 8, 2, "ab"},  {"abcdef", 3, 5, "ab"},
      {"ab", 8, 5, "ab"},        {"abcdef", 8, 0, ""},
  };
  for (const Case& c : cases) {
    char buffer[16];
    // The filler makes a write behind the size visible: the byte at index c.size must still be 'x'
    // after the call. The largest size is 8, so that index lies inside the 16 bytes.
    std::memset(buffer, 'x', sizeof buffer);
    if (c.count == all) CopyText(buffer, c.size, c.source);
    else CopyTextN(buffer, c.size, c.source, c.count);
    EXPECT_STREQ(buffer, c.result) << c.source << " size " << c.size;
    EXPECT_EQ(buffer[c.size], 'x') << "wrote past the size";
  }
}

// With size 0 there is no room even for a terminator, so the buffer must stay as it is. It holds
// no terminator either, hence the comparison by memcmp.
TEST(Text, SizeZeroWritesNothing) {
  char buffer[4] = {'x', 'x', 'x', 'x'};
  CopyText(buffer, 0, "abc");
  CopyTextN(buffer, 0, "abc", 2);
  FormatText(buffer, 0, "%d", 42);
  EXPECT_EQ(std::memcmp(buffer, "xxxx", 4), 0);
}

TEST(Text, AppendCutsAndNeedsATerminatorWithinSize) {
  char buffer[8] = "abc";
  // Three characters are there and seven fit beside the terminator, so four of the new ones are
  // taken.
  AppendText(buffer, sizeof buffer, "defghij");
  EXPECT_STREQ(buffer, "abcdefg");

  char full[4] = {'a', 'b', 'c', 'd'};  // no terminator within size
  AppendText(full, sizeof full, "e");
  EXPECT_EQ(std::memcmp(full, "abcd", 4), 0);
}

// "name-12345" has ten characters, of which five fit beside the terminator.
TEST(Text, FormatCutsAndTerminates) {
  char buffer[6];
  FormatText(buffer, sizeof buffer, "%s-%u", "name", 12345u);
  EXPECT_STREQ(buffer, "name-");
  FormatText(buffer, sizeof buffer, "%u%%", 42u);
  EXPECT_STREQ(buffer, "42%");
}

TEST(Text, DuplicateIsAnExactCopy) {
  char* copy = DuplicateText("Kennwort");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "Kennwort");
  FreeText(copy);
  // An empty text also gets a copy of its own, not null, and that copy has to be freed like the
  // others.
  copy = DuplicateText("");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy[0], '\0');
  FreeText(copy);
}

// A length of zero counts as unequal, unlike memcmp, which would report equality.
TEST(Text, BytesEqualNeedsAtLeastOneByte) {
  EXPECT_EQ(BytesEqual("abc", "abd", 2), 1);
  EXPECT_EQ(BytesEqual("abc", "abd", 3), 0);
  EXPECT_EQ(BytesEqual("a\0x", "a\0y", 2), 1);  // bytes, not texts
  EXPECT_EQ(BytesEqual("abc", "abc", 0), 0);
}

// Each slash is replaced one for one: a double slash stays double and the length doesn't change.
TEST(Text, SlashesBecomeBackslashes) {
  char text[] = "a/b\\c//d";
  SlashesToBackslashes(text);
  EXPECT_STREQ(text, "a\\b\\c\\\\d");
  EXPECT_EQ(TextLength(text), 8u);
}

class WesternText : public ::testing::Test {
 protected:
  // Same order as in DoubleBytePaths: save the pages, then switch, so that TearDown can restore
  // them.
  void SetUp() override {
    ansi_ = plat::AnsiCodePage();
    oem_ = plat::OemCodePage();
    ASSERT_TRUE(plat::SetCodePages(1252, 850));
  }
  void TearDown() override { plat::SetCodePages(ansi_, oem_); }
  u32 ansi_ = 0, oem_ = 0;
};

TEST_F(WesternText, UpperCaseFollowsTheCodePage) {
  // Windows-1252: ä -> Ä, ÿ -> Ÿ (0x9F), š -> Š, œ -> Œ; ß and µ have no capital here.
  char text[] = "stra\xDF" "e \xE4\xFF\x9A\x9C\xB5 %temp%";
  ToUpper(text);
  // The literal is split after \xDF because a hex escape takes in every hex digit that follows,
  // and 'E' is one.
  EXPECT_STREQ(text, "STRA\xDF" "E \xC4\x9F\x8A\x8C\xB5 %TEMP%");
}

TEST_F(WesternText, CompareNoCase) {
  EXPECT_EQ(CompareNoCase("C:\\Temp\\\xE4.TXT", "c:\\temp\\\xC4.txt"), 0);
  // By raw bytes 'a' is greater than 'A', so the result is negative only if case is folded before
  // the order is decided.
  EXPECT_LT(CompareNoCase("abc", "ABD"), 0);
  EXPECT_GT(CompareNoCase("abd", "ABC"), 0);
  EXPECT_LT(CompareNoCase("ab", "abc"), 0);
  // The sharp s isn't expanded to two letters for the comparison.
  EXPECT_NE(CompareNoCase("\xDF", "SS"), 0);
}

}  // namespace
}  // namespace vlr
