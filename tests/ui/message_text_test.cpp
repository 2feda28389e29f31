// Formatting messages from the language table with their arguments.
#include <gtest/gtest.h>

#include <string>

#include "ui/message_text.h"

namespace vlr::test {
namespace {

using ui::NumberArg;
using ui::TextArg;

// Checks two message formatters against tables of formats and small buffers: one fills
// printf-style conversions in argument order, the other picks string arguments by number. In both,
// whatever cannot be filled stays in the text as written.
TEST(FormatMessageText, FillsMatchingConversionsAndCopiesTheRest) {
  char out[128];
  const struct {
    const char* format;
    std::string expected;
  } cases[] = {
      {"%s: %lu Datei(en)", "paket.exe: 3 Datei(en)"},
      {"Fehler (%u) in %s.", "Fehler (%u) in paket.exe."},  // the number is not next in line
      {"100%% %s", "100% paket.exe"},
      {"%s %s", "paket.exe %s"},                            // no second text
      {"%n%x%p %s", "%n%x%p paket.exe"},
      {"%ls%", "paket.exe%"},
      {"", ""},
  };
  for (const auto& c : cases) {
    ui::FormatMessageText(out, sizeof out, c.format, {TextArg("paket.exe"), NumberArg(3)});
    EXPECT_EQ(std::string(out), c.expected) << c.format;
  }
  // The format that kept its %u above is filled completely once the number comes first.
  ui::FormatMessageText(out, sizeof out, "Fehler (%u) in %s.", {NumberArg(28118), TextArg("a.exe")});
  EXPECT_STREQ(out, "Fehler (28118) in a.exe.");
  // The same 32 bits print as 4294967295 unsigned and as -1 signed.
  ui::FormatMessageText(out, sizeof out, "%u %d %i", {NumberArg(0xFFFFFFFF), NumberArg(0xFFFFFFFF), NumberArg(7)});
  EXPECT_STREQ(out, "4294967295 -1 7");
  // Six bytes hold five characters and the terminator.
  ui::FormatMessageText(out, 6, "%s", {TextArg("abcdefgh")});
  EXPECT_STREQ(out, "abcde") << "cut to the buffer";
}

// Order in the text does not matter: %3!d! comes first yet takes the third argument, and the !d!
// part disappears.
TEST(FormatInserts, NumberedInsertsWithOptionalFormat) {
  char out[64];
  const struct {
    const char* format;
    std::string expected;
  } cases[] = {
      {"%3!d! Bytes\r\nge\xE4ndert am %1, %2", "512 Bytes\r\nge\xE4ndert am Montag, 12:30"},
      {"namens '%1'.", "namens 'Montag'."},
      {"%4 %0 %% %1!s", "%4 %0 % Montag!s"},  // no fourth argument; unclosed format part kept
  };
  for (const auto& c : cases) {
    ui::FormatInserts(out, sizeof out, c.format, {"Montag", "12:30", "512"});
    EXPECT_EQ(std::string(out), c.expected) << c.format;
  }
  // Four bytes leave room for three characters and the terminator.
  ui::FormatInserts(out, 4, "%1", {"Montag"});
  EXPECT_STREQ(out, "Mon");
}

}  // namespace
}  // namespace vlr::test
