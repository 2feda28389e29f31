// Special folders from the XDG variables and the user-dirs file, and the registry that
// has nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "tests/platform/scoped_env.h"

namespace vlr::plat {
namespace {

using test::Internal;
using test::ScopedEnv;
using test::TempDir;

// Checks where special folder numbers lead while HOME and two XDG variables point into a temporary
// folder. Members are built in the order declared, so dir has to stand before the variables that
// use its path. Folder turns a refused lookup into "<failed>", which lets one table expect both
// outcomes. The registry test needs none of this and stands alone.
class SpecialFolders : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv homeVariable{"HOME", dir.Join("home").c_str()};
  ScopedEnv configVariable{"XDG_CONFIG_HOME", dir.Join("config").c_str()};
  ScopedEnv dataVariable{"XDG_DATA_HOME", dir.Join("data").c_str()};
  std::string Folder(u32 csidl) {
    char out[kPathSize] = "junk";
    return SpecialFolder(csidl, out, sizeof out) ? out : "<failed>";
  }
};

TEST_F(SpecialFolders, MapToXdgAndUsualPlaces) {
  const std::string home = Internal(dir.Join("home"));
  struct Case {
    u32 csidl;
    std::string folder;
  };
  // No config folder exists here, so number 5 falls back to Documents below home.
  const Case cases[] = {
      {38, home + "\\.local\\opt"},
      {43, home + "\\.local\\opt\\common"},
      {26, Internal(dir.Join("config"))},
      {28, Internal(dir.Join("data"))},
      {5, home + "\\Documents"},
      {37, "\\usr\\lib"},
      {36, "\\usr"},
      {0x23, "<failed>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Folder(c.csidl), c.folder) << c.csidl;
  char out[kPathSize];
  ASSERT_TRUE(WindowsFolder(out, sizeof out));
  EXPECT_STREQ(out, "\\usr");
  ASSERT_TRUE(SystemFolder(out, sizeof out));
  EXPECT_STREQ(out, "\\usr\\lib");
}

TEST_F(SpecialFolders, RelativeXdgValuesAreIgnored) {
  // Covers the fixture's absolute value until the test ends; the relative one must lead to the
  // default below home.
  ScopedEnv relative("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(Folder(28), Internal(dir.Join("home")) + "\\.local\\share");
}

TEST_F(SpecialFolders, DocumentsFromTheUserDirsFile) {
  ASSERT_EQ(::mkdir(dir.Join("config").c_str(), 0777), 0);
  const std::string file = dir.Join("config/user-dirs.dirs");
  auto write = [&](const std::string& text) {
    test::WriteWholeFile(file, {text.begin(), text.end()});
  };
  write("# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  // $HOME in the file is replaced by the fixture's home folder.
  EXPECT_EQ(Folder(5), Internal(dir.Join("home")) + "\\Dokumente");
  write("XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n");
  // The rewritten file has to be noticed by the next lookup, and the trailing slash is dropped.
  EXPECT_EQ(Folder(5), "\\srv\\docs");
}

TEST(Registry, ReportsNotFound) {
  char out[8] = "junk";
  EXPECT_FALSE(ReadRegistry(kRootMachine, "Software\\Vendor\\Settings", "Folder", out,
                            sizeof out));
  // A failed read empties the buffer, so the earlier "junk" cannot pass for a value.
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(LastError(), 2u);
}

}  // namespace
}  // namespace vlr::plat
