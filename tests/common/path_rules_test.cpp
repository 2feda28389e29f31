// The path splitters and the wildcard matcher on texts alone: roots of drive, network and
// relative paths, the component cuts, extensions, and double-byte names whose trail byte
// is a backslash.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/path.h"
#include "common/text.h"
#include "platform/platform.h"

namespace vlr {
namespace {

// Gives the char array as a std::string, so the cut steps are compared by content.
std::string Buffer(const char* text) { return text; }

// Both calls edit their buffer in place, so every case copies the input anew for each of them. An
// empty text stays empty in both directions, and a backslash already at the end isn't doubled.
// Removal keeps short texts whole, so "C:\" doesn't turn into "C:", which is no root.
TEST(PathRules, AddAndRemoveBackslash) {
  struct Case {
    const char* in;
    const char* added;
    const char* removed;
  };
  const Case cases[] = {
      {"", "", ""},
      {"C:", "C:\\", "C:"},
      {"C:\\", "C:\\", "C:\\"},
      {"C:\\dir", "C:\\dir\\", "C:\\dir"},
      {"C:\\dir\\", "C:\\dir\\", "C:\\dir"},
      {"ab\\", "ab\\", "ab\\"},  // three characters or fewer are kept
      {"abcd\\", "abcd\\", "abcd"},
      {"\\", "\\", "\\"},
  };
  for (const Case& c : cases) {
    char a[kPathSize];
    CopyText(a, sizeof a, c.in);
    AddBackslash(a);
    EXPECT_STREQ(a, c.added) << c.in;
    char r[kPathSize];
    CopyText(r, sizeof r, c.in);
    RemoveBackslash(r);
    EXPECT_STREQ(r, c.removed) << c.in;
  }
}

// The longest text that still gets a backslash has 270 characters: it grows to 271. One character
// more and the text must come back unchanged.
TEST(PathRules, AddBackslashLeavesTextsOf271CharactersAlone) {
  char path[kPathSize];
  std::memset(path, 'a', 270);
  // memset writes no terminator, so it is set by hand before the text is passed on.
  path[270] = '\0';
  AddBackslash(path);
  EXPECT_EQ(std::strlen(path), 271u);
  EXPECT_EQ(path[270], '\\');
  // The refill also overwrites the backslash that the first call left at index 270. Without that,
  // the last check couldn't tell an old backslash from a new one.
  std::memset(path, 'a', 271);
  path[271] = '\0';
  AddBackslash(path);
  EXPECT_EQ(std::strlen(path), 271u);
  EXPECT_EQ(path[270], 'a');
}

// In every row the folder followed by the name gives the path again: "C:" + "file" is "C:file".
// The cut lies behind the last backslash, or behind the colon if there is no backslash, and the
// separator stays with the folder.
TEST(PathRules, FileAndFolderParts) {
  struct Case {
    const char* path;
    const char* name;
    const char* folder;
  };
  const Case cases[] = {
      {"C:\\dir\\file.txt", "file.txt", "C:\\dir\\"},
      {"C:file", "file", "C:"},
      {"C:x", "x", "C:"},
      {"file.txt", "file.txt", ""},
      {"\\\\server\\share", "share", "\\\\server\\"},
      {"C:\\dir\\", "", "C:\\dir\\"},
      {"a:b\\c", "c", "a:b\\"},  // the backslash wins over the colon
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(FileNamePart(c.path), c.name) << c.path;
    char name[kPathSize];
    CopyFileNamePart(c.path, name, sizeof name);
    EXPECT_STREQ(name, c.name) << c.path;
    char folder[kPathSize];
    CopyFolderPart(c.path, folder, sizeof folder);
    EXPECT_STREQ(folder, c.folder) << c.path;
    char inPlace[kPathSize];
    CopyText(inPlace, sizeof inPlace, c.path);
    // Source and target are the same buffer here, so CopyFolderPart has to work when the two
    // overlap completely.
    CopyFolderPart(inPlace, inPlace, sizeof inPlace);
    EXPECT_STREQ(inPlace, c.folder) << c.path;
  }
}

// The search takes the last dot and knows nothing of folders. With no dot in the text the result
// is null, which a caller has to check before using it as a text.
TEST(PathRules, ExtensionsAreFoundFromTheEndOfTheWholeText) {
  EXPECT_EQ(FindExtension(""), nullptr);
  EXPECT_EQ(FindExtension("C:\\dir\\name"), nullptr);
  EXPECT_STREQ(FindExtension("archive.part.vlr"), ".vlr");
  EXPECT_STREQ(FindExtension("C:\\my.dir\\name"), ".dir\\name");

  // Everything from the last dot on is replaced, and an empty extension just removes that part. A
  // text without a dot gets the extension appended: "data" + ".002" is "data.002".
  struct Case {
    const char* text;
    const char* extension;
    const char* result;
  };
  const Case cases[] = {
      {"data.vlr", ".001", "data.001"},
      {"data.vlr", "", "data"},
      {"data", ".002", "data.002"},
      {"data", "", "data"},
      {"C:\\my.dir\\name", ".x", "C:\\my.x"},  // the last dot may lie in a folder name
  };
  for (const Case& c : cases) {
    char text[kPathSize];
    CopyText(text, sizeof text, c.text);
    ReplaceExtension(text, sizeof text, c.extension);
    EXPECT_STREQ(text, c.result) << c.text << " + " << c.extension;
  }
  // "ab" + ".longer" needs nine characters, but eight bytes hold seven and the terminator, which
  // leaves "ab.long".
  char small[8] = "ab.c";
  ReplaceExtension(small, sizeof small, ".longer");
  EXPECT_STREQ(small, "ab.long");  // cut to the buffer
}

// The count runs from the left and the result is an index from zero: in "C:\a\b" the backslashes
// lie at 2 and 4. A result equal to the length means there was no such backslash, so it must not
// be used as the position of one.
TEST(PathRules, NthBackslashCountsFromOne) {
  EXPECT_EQ(NthBackslash("C:\\a\\b", 1), 2u);
  EXPECT_EQ(NthBackslash("C:\\a\\b", 2), 4u);
  EXPECT_EQ(NthBackslash("C:\\a\\b", 3), 6u);  // fewer: the length
  EXPECT_EQ(NthBackslash("", 1), 0u);
}

// A drive is a root only with its backslash. A network path is one as long as at most one
// backslash follows the leading pair, so "\\server\share" is a root and "\\server\share\" isn't.
TEST(PathRules, IsRoot) {
  struct Case {
    const char* path;
    bool root;
  };
  const Case cases[] = {
      {"\\", true},           {"\\\\", true},          {"\\\\server", true},
      {"\\\\server\\share", true}, {"\\\\server\\share\\", false},
      {"\\\\server\\share\\x", false}, {"C:\\", true},  {"c:\\", true},
      {"C:", false},          {"C:\\a", false},        {"\\a", false},
      {"", false},            {"a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsRoot(c.path), c.root) << c.path;
}

// Each call shortens the text in place and returns 1, until only a root, a drive or nothing is
// left; then it returns 0. "C:\a\b" first loses "\b", but the next cut keeps the backslash and
// gives "C:\", since that one belongs to the root.
TEST(PathRules, CutLastComponentSequences) {
  struct Case {
    const char* path;
    std::vector<std::string> steps;  // the text after each successful cut
  };
  const Case cases[] = {
      {"C:\\a\\b", {"C:\\a", "C:\\"}},
      {"\\\\server\\share\\x", {"\\\\server\\share", "\\\\server", "\\\\"}},
      {"a\\b", {"a", ""}},
      {"\\a\\b", {"\\a", "\\"}},
      {"C:a", {"C:"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    char path[kPathSize];
    CopyText(path, sizeof path, c.path);
    for (const std::string& step : c.steps) {
      // A failed cut ends the test, as the steps after it would be compared with the wrong text.
      ASSERT_EQ(CutLastComponent(path), 1) << c.path;
      EXPECT_EQ(Buffer(path), step) << c.path;
    }
    // Copied before the last call, which works on the buffer itself, to show that a refused cut
    // changes nothing.
    const std::string last = path;
    EXPECT_EQ(CutLastComponent(path), 0) << c.path;
    EXPECT_EQ(Buffer(path), last) << c.path;
  }
}

// Root and rest together give the path again. A network root ends without a backslash, so its rest
// starts with one, while the roots "C:\" and "\" take theirs along. "C:a" has no root and is
// returned whole as the rest.
TEST(PathRules, RootAndTheRestOfAPath) {
  struct Case {
    const char* path;
    int hasRoot;
    const char* root;
    const char* rest;
  };
  const Case cases[] = {
      {"C:\\a\\b", 1, "C:\\", "a\\b"},
      {"C:\\", 1, "C:\\", ""},
      {"\\\\server\\share\\x\\y", 1, "\\\\server\\share", "\\x\\y"},
      {"\\a\\b", 1, "\\", "a\\b"},
      {"a\\b", 0, "", "a\\b"},
      {"C:a", 0, "", "C:a"},
  };
  for (const Case& c : cases) {
    // The old content shows that CopyRoot empties the buffer when there is no root, instead of
    // leaving it as it was.
    char root[kPathSize] = "junk";
    EXPECT_EQ(CopyRoot(c.path, root, sizeof root), c.hasRoot) << c.path;
    EXPECT_STREQ(root, c.root) << c.path;
    char rest[kPathSize];
    CopyWithoutRoot(c.path, rest, sizeof rest);
    EXPECT_STREQ(rest, c.rest) << c.path;
  }
}

// The pattern has to cover the whole name. "A.TXT.TXT" matches "*.TXT" only if the star can run
// past the first ".TXT". "*.*" needs no dot in the name, and "N*.*" accepts "NAME" because the
// rest of the pattern is again "*.*".
TEST(PathRules, MatchWildcard) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  };
  const Case cases[] = {
      {"README", "*.*", true},       {"", "*.*", true},
      {"A.TXT", "*", true},          {"", "*", true},
      {"", "", true},                {"A", "", false},
      {"A.TXT", "*.TXT", true},      {"A.TX", "*.TXT", false},
      {"A.TXT.TXT", "*.TXT", true},  {".TXT", "*.TXT", true},
      {"A", "?", true},              {"", "?", false},
      {"AB", "?", false},            {"A", "A*", true},
      {"ABC", "A*", true},           {"BA", "A*", false},
      {"ABC", "A?C", true},          {"AC", "A?C", false},
      {"ABCD", "*?D", true},         {"D", "*?D", false},  // the star takes a character
      {"A*B", "A**B", true},         {"AXB", "A**B", false},  // a star after a star is literal
      {"abc", "ABC", false},         // exact bytes
      {"X.DAT", "*.*", true},        {"NAME", "N*.*", true},  // "*.*" matches at any level
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchWildcard(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

// The code page 932 character 0x95 0x5C has a backslash as its trail byte.
class DoubleBytePaths : public ::testing::Test {
 protected:
  // The old pages are saved before the switch, since afterwards they could no longer be read. If
  // the switch fails, the test body is skipped but TearDown still runs and finds the saved values.
  void SetUp() override {
    ansi_ = plat::AnsiCodePage();
    oem_ = plat::OemCodePage();
    ASSERT_TRUE(plat::SetCodePages(932, 932));
  }
  void TearDown() override { plat::SetCodePages(ansi_, oem_); }
  u32 ansi_ = 0, oem_ = 0;
};

// A search by single bytes would take the 0x5C inside the character for a separator and return
// ".txt" as the name.
TEST_F(DoubleBytePaths, TrailBytesAreNotSeparators) {
  const char* path = "C:\\dir\\\x95\x5C.txt";
  EXPECT_STREQ(FileNamePart(path), "\x95\x5C.txt");
  char folder[kPathSize];
  CopyFolderPart(path, folder, sizeof folder);
  EXPECT_STREQ(folder, "C:\\dir\\");

  // After the first cut the text ends in the byte 0x5C, which is half of a character. The second
  // cut must remove that whole character and stop at the drive root.
  char cut[kPathSize] = "C:\\\x95\x5C\\\x95\x5C";
  ASSERT_EQ(CutLastComponent(cut), 1);
  EXPECT_STREQ(cut, "C:\\\x95\x5C");
  ASSERT_EQ(CutLastComponent(cut), 1);
  EXPECT_STREQ(cut, "C:\\");

  // Counting bytes would find two backslashes after the leading pair and refuse the path, as with
  // "\\server\share\".
  EXPECT_TRUE(IsRoot("\\\\\x95\x5C\\share"));     // one backslash after the server
}

// On page 1252 the byte 0x5C is a character of its own and therefore a separator. The pages saved
// by SetUp aren't touched by this second switch, so TearDown still restores the right ones.
TEST_F(DoubleBytePaths, SingleBytePageSplitsTheSameBytes) {
  ASSERT_TRUE(plat::SetCodePages(1252, 850));
  EXPECT_STREQ(FileNamePart("C:\\dir\\\x95\x5C.txt"), ".txt");
}

}  // namespace
}  // namespace vlr
