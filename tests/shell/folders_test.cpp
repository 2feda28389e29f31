// Folder macros at the start of a target folder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "shell/folders.h"
#include "tests/platform/scoped_env.h"

namespace vlr::test {
namespace {

// Checks how folder macros become real folders, and that a folder which cannot be found is
// reported as a failure. Folder and Temp ask the shell and the platform for the folders of the
// running machine, so the expected texts are built at run time and hold under any home or temp
// path. Folder adds a missing backslash because the macro tests append the rest of the path
// directly to its result.
std::string Folder(u32 csidl) {
  char out[kPathSize] = "";
  EXPECT_EQ(shell::GetSpecialFolder(csidl, out, sizeof out), 1) << csidl;
  std::string folder = out;
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  return folder;
}

std::string Temp() {
  char out[kPathSize] = "";
  EXPECT_TRUE(plat::TempPath(out, sizeof out));
  return out;
}

TEST(ExpandFolderMacro, RecognisesAMacroOnlyAtTheStartWhateverItsCase) {
  const struct {
    const char* text;
    std::string expected;
  } cases[] = {
      {"%Temp%\\Setup", Temp() + "Setup"},
      {"%TEMP%\\Setup", Temp() + "Setup"},
      {"%temp%\\Setup", Temp() + "Setup"},
      {"%Temp%", Temp()},
      {"%Windows%\\\\\\sub", Folder(36) + "sub"},
      {"%System%\\x", Folder(37) + "x"},
      {"%Programs%\\Tools\\X", Folder(38) + "Tools\\X"},
      {"%CommonFiles%\\Shared", Folder(43) + "Shared"},
      {"%AppData%\\App", Folder(26) + "App"},
      {"%localappdata%\\App", Folder(28) + "App"},
      {"%Documents%", Folder(5)},
      {"C:\\%Temp%\\x", "C:\\%Temp%\\x"},
      {"%Unknown%\\x", "%Unknown%\\x"},
      {"plain\\folder", "plain\\folder"},
  };
  for (const auto& c : cases) {
    // The starting text makes a call that returns 1 without writing anything fail the comparison
    // below.
    char out[kPathSize] = "untouched";
    // An unknown macro, or one after "C:\", still returns 1 and comes back unchanged. Three
    // backslashes after %Windows% shrink to the one that ends the folder.
    EXPECT_EQ(shell::ExpandFolderMacro(c.text, out, sizeof out), 1) << c.text;
    EXPECT_EQ(std::string(out), c.expected) << c.text;
  }
  // The local and the roaming application-data folders are told apart.
  char local[kPathSize];
  shell::ExpandFolderMacro("%LocalAppData%", local, sizeof local);
  EXPECT_EQ(std::string(local), Folder(28));

  // An empty text also counts as success, but nothing is written, not even a terminating zero.
  char out[kPathSize] = "untouched";
  EXPECT_EQ(shell::ExpandFolderMacro("", out, sizeof out), 1);
  EXPECT_STREQ(out, "untouched");
}

TEST(ExpandFolderMacro, CutsToTheBuffer) {
  char out[8];
  // Twelve characters meet eight bytes: seven are kept, the eighth is the terminating zero, and
  // the cut is not an error.
  EXPECT_EQ(shell::ExpandFolderMacro("abcdefghijkl", out, sizeof out), 1);
  EXPECT_STREQ(out, "abcdefg");
}

TEST(ReadRegistryText, MissingValueGivesTheFallback) {
  char out[64];
  // Filling the buffer with x shows that the call terminates the text itself.
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(shell::ReadRegistryText(plat::kRootUser, "Software\\NoSuchKey", "NoValue", "C:\\Win", out,
                                    sizeof out),
            0);
  EXPECT_STREQ(out, "C:\\Win");
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(shell::ReadRegistryText(plat::kRootUser, nullptr, "v", "fallback", out, sizeof out), 0);
  EXPECT_STREQ(out, "") << "no key: zeroed, no fallback";
  EXPECT_EQ(shell::GetSpecialFolder(99, out, sizeof out), 0) << "unknown folder number";
}

TEST(GetSpecialFolder, AFolderFoundNowhereIsAnErrorNotTheWindowsFolder) {
  // A home whose folders do not fit a path: the special-folder service has no answer and
  // the registry holds no value, so the user's folders are unknown.
  const std::string home = "/" + std::string(300, 'h');
  ScopedEnv homeVar("HOME", home.c_str());
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  for (u32 csidl : {38u, 43u, 26u, 28u, 5u}) {
    char out[kPathSize] = "untouched";
    EXPECT_EQ(shell::GetSpecialFolder(csidl, out, sizeof out), 0) << csidl;
    EXPECT_STREQ(out, "") << csidl;
  }
  char out[kPathSize] = "untouched";
  // Folder 38 stands behind %Programs% and has just failed, so the expansion has to pass that
  // failure on.
  EXPECT_EQ(shell::ExpandFolderMacro("%Programs%\\App", out, sizeof out), 0);
  // The system's own folders do not depend on the home.
  EXPECT_EQ(shell::ExpandFolderMacro("%Windows%\\x", out, sizeof out), 1);
}

}  // namespace
}  // namespace vlr::test
