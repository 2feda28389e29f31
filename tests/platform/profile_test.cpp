// The profile-string reader's matching rules on small INI files.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "tests/platform/scoped_env.h"

namespace vlr::plat {
namespace {

using test::Internal;
using test::TempDir;

// Writes small INI files and looks values up through ProfileText by section and key. Write always
// replaces the same file and returns its internal path, which the tests pass to Read. Read
// supplies the buffer and checks the returned length on every lookup, so each table row tests both
// the text and its count.
class Profile : public ::testing::Test {
 protected:
  std::string Write(const std::string& text) {
    const std::string path = dir.Join("lang.ini");
    test::WriteWholeFile(path, {text.begin(), text.end()});
    return Internal(path);
  }
  std::string Read(const std::string& file, const char* section, const char* key,
                   const char* fallback = "<none>", std::size_t size = 2048) {
    // Filled with a non-zero byte, so a missing terminator shows up as a length that does not
    // match.
    std::string out(size, '\x7F');
    const std::size_t n = ProfileText(section, key, fallback, out.data(), size, file.c_str());
    // The count returned leaves out the terminator.
    EXPECT_EQ(n, std::string(out.c_str()).size());
    return out.c_str();
  }
  TempDir dir;
};

TEST_F(Profile, MatchingRules) {
  // Two headers, "[ Data ]" and "[data]", name the same section with another between them. A
  // lookup has to go on to the second for "late", yet must not pick up "x" from the section in
  // between.
  const std::string file = Write(
      "0 = before any section\r\n"
      "[description]\r\n"
      "0 = Deutsch\r\n"
      "  [ Data ]  \r\n"
      "0 = OK\r\n"
      "  1\t=\t Ja  \r\n"
      "Key = \"  quoted  \"\r\n"
      "half = \"open\r\n"
      "single = '  in single quotes  '\r\n"
      "mixed = 'one\"\r\n"
      "apostrophe = it's\r\n"
      "empty =\r\n"
      "no equals sign here\r\n"
      "two = a = b\n"
      "LF = line feed only\n"
      "dup = first\n"
      "dup = second\n"
      "[other]\n"
      "x = other section\n"
      "[data]\n"
      "late = second data section\n");
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  // Of two equal keys the first wins. A key with nothing after "=" gives an empty text, while a
  // line without "=" defines no key, so the fallback comes back.
  const Case cases[] = {
      {"description", "0", "Deutsch"},
      {"DESCRIPTION", "0", "Deutsch"},       // names without regard to case
      {"data", "0", "OK"},
      {"data", "1", "Ja"},                   // blanks around key and value dropped
      {"data", "KEY", "  quoted  "},         // quotes removed, blanks inside kept
      {"data", "half", "\"open"},            // a single quote stays
      {"data", "single", "  in single quotes  "},  // a pair of single quotes goes too
      {"data", "mixed", "'one\""},           // but only a matching pair
      {"data", "apostrophe", "it's"},
      {"data", "empty", ""},
      {"data", "two", "a = b"},              // the first '=' separates
      {"data", "lf", "line feed only"},
      {"data", "dup", "first"},
      {"data", "late", "second data section"},
      {"data", "x", "<none>"},
      {"data", "no equals sign here", "<none>"},
      {"missing", "0", "<none>"},
      {"other", "x", "other section"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Read(file, c.section, c.key), c.value) << c.section << "/" << c.key;
}

TEST_F(Profile, ValuesAreCutToTheBuffer) {
  const std::string file = Write("[data]\n70 = " + std::string(3000, 'v') + "\n");
  // 3000 characters are cut to 2047, as the default buffer of 2048 keeps one byte for the
  // terminator.
  EXPECT_EQ(Read(file, "data", "70").size(), 2047u);
  EXPECT_EQ(Read(file, "data", "70", "", 5), "vvvv");
  // The fallback is cut in the same way: five bytes hold "defa" and the terminator.
  EXPECT_EQ(Read(file, "data", "none", "default text", 5), "defa");
}

TEST_F(Profile, MissingFileGivesTheDefault) {
  const std::string missing = Internal(dir.Join("missing.ini"));
  EXPECT_EQ(Read(missing, "data", "0"), "<none>");
  char out[8] = "junk";
  // A null fallback counts as an empty text: the length is 0 and "junk" is overwritten.
  EXPECT_EQ(ProfileText("data", "0", nullptr, out, sizeof out, missing.c_str()), 0u);
  EXPECT_STREQ(out, "");
}

}  // namespace
}  // namespace vlr::plat
