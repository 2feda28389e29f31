// Path mapping at the system boundary: plain, relative, drive-letter and network paths,
// folding below mapped roots, names in the ANSI code page, and the process folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "tests/platform/scoped_env.h"

namespace vlr::plat {
namespace {

using test::Internal;
using test::ScopedEnv;
using test::TempDir;

// Checks the translation between internal paths, with backslashes and ANSI bytes, and native
// paths, with slashes and UTF-8, mostly through tables of input and expected text. Environment
// variables choose the mapped roots and are set for one scope at a time, so each case starts from
// a known state. Later tests cover the calls that return a folder or a full path, including
// buffers that are too small and paths that do not exist.
bool IsNativeFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class PathMapping : public ::testing::Test {
 protected:
  // The tables spell names as single Windows-1252 bytes, so the code page is fixed for every test
  // of the fixture.
  test::ScopedCodePage codePage;
  TempDir dir;
};

TEST_F(PathMapping, InternalToNative) {
  ScopedEnv drive("VLR_DRIVE_C", dir.Join("c").c_str());
  ScopedEnv unc("VLR_UNC_ROOT", dir.Join("unc").c_str());
  ScopedEnv data("XDG_DATA_HOME", dir.Join("data").c_str());
  // With no variable of its own, drive D falls back to a folder below the data folder: "D:\q"
  // becomes data/vlr/drive_d/q.
  ScopedEnv noDriveD("VLR_DRIVE_D", nullptr);
  struct Case {
    std::string internal;
    std::string native;
  };
  // Drive and network paths are folded before they join their root: in "C:\..\..\etc\.\passwd"
  // both ".." and the "." drop out, leaving etc/passwd. "c:x" counts from the drive's root, as
  // there is no current folder per drive.
  const Case cases[] = {
      {"\\a\\b", "/a/b"},
      {"a\\b", "a/b"},
      {"", ""},
      {"C:\\x\\y", dir.Join("c/x/y")},
      {"c:x", dir.Join("c/x")},
      {"C:\\", dir.Join("c")},
      {"C:\\..\\..\\etc\\.\\passwd", dir.Join("c/etc/passwd")},  // never above the root
      {"C:\\a\\..\\b\\\\c\\", dir.Join("c/b/c")},
      {"\\\\srv\\share\\d\\f", dir.Join("unc/srv/share/d/f")},
      {"\\\\..\\..\\x", dir.Join("unc/x")},
      {"D:\\q", dir.Join("data/vlr/drive_d/q")},
      {"\xE4\\\xFC.txt", "\xC3\xA4/\xC3\xBC.txt"},  // Windows-1252 to UTF-8
  };
  for (const Case& c : cases) {
    char native[4096];
    ASSERT_TRUE(ToNativePath(c.internal.c_str(), native, sizeof native)) << c.internal;
    EXPECT_EQ(std::string(native), c.native) << c.internal;
  }
  // Mapped roots exist once used: a drive root and a share always exist on Windows.
  EXPECT_TRUE(IsNativeFolder(dir.Join("c")));
  EXPECT_TRUE(IsNativeFolder(dir.Join("unc/srv/share")));
  // Mapping creates folders down to the share only; "d" below it is left to the caller.
  EXPECT_FALSE(IsNativeFolder(dir.Join("unc/srv/share/d")));
  EXPECT_TRUE(IsNativeFolder(dir.Join("data/vlr/drive_d")));
}

TEST_F(PathMapping, NativeToInternal) {
  struct Case {
    const char* native;
    const char* internal;
  };
  // A character the code page lacks becomes "?", so such a name cannot be mapped back.
  const Case cases[] = {
      {"/home/u/x", "\\home\\u\\x"},
      {"a/b", "a\\b"},
      {"/", "\\"},
      {"\xC3\xA4rger/\xE2\x82\xAC", "\xE4rger\\\x80"},  // ä and the euro sign
      {"\xCE\xA9", "?"},                               // no omega in Windows-1252
  };
  for (const Case& c : cases) {
    char out[kPathSize];
    ASSERT_TRUE(FromNativePath(c.native, out, sizeof out)) << c.native;
    EXPECT_STREQ(out, c.internal) << c.native;
  }
  // kPathSize characters leave no room for the terminator, and the path is refused rather than
  // cut.
  const std::string longPath(kPathSize, 'a');
  char out[kPathSize];
  EXPECT_FALSE(FromNativePath(longPath.c_str(), out, sizeof out));
}

TEST_F(PathMapping, TemporaryFolderComesWithATrailingBackslash) {
  struct Case {
    const char* tmpdir;
    const char* internal;
  };
  // Unset and empty both mean \tmp, and a separator already at the end is not doubled.
  const Case cases[] = {
      {nullptr, "\\tmp\\"}, {"", "\\tmp\\"}, {"/var/tmp/x", "\\var\\tmp\\x\\"}, {"/y/", "\\y\\"},
  };
  for (const Case& c : cases) {
    ScopedEnv tmp("TMPDIR", c.tmpdir);
    char out[kPathSize];
    ASSERT_TRUE(TempPath(out, sizeof out));
    EXPECT_STREQ(out, c.internal);
  }
  ScopedEnv tmp("TMPDIR", "/var/tmp/x");
  // "\var\tmp\x\" has 11 characters and needs 12 bytes with its terminator.
  char small[10];
  EXPECT_FALSE(TempPath(small, sizeof small));
}

TEST_F(PathMapping, EnvironmentPathIsTranslatedAndAbsentWhenUnsetOrEmpty) {
  char out[kPathSize] = "x";
  {
    ScopedEnv var("VLR_TEST_PATH", "/a/b c/d");
    ASSERT_TRUE(EnvironmentPath("VLR_TEST_PATH", out, sizeof out));
    EXPECT_STREQ(out, "\\a\\b c\\d");
    char small[4];
    EXPECT_FALSE(EnvironmentPath("VLR_TEST_PATH", small, sizeof small));
  }
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv var("VLR_TEST_PATH", value);
    EXPECT_FALSE(EnvironmentPath("VLR_TEST_PATH", out, sizeof out));
    // The buffer still held the path from the block above, so failure has to clear it.
    EXPECT_STREQ(out, "");
  }
}

TEST_F(PathMapping, ModulePathIsTheRunningProgram) {
  char out[kPathSize];
  ASSERT_TRUE(ModulePath(out, sizeof out));
  EXPECT_EQ(out[0], '\\');
  const std::string path = out;
  // This is the test program's own file name; renaming the program means changing it here.
  EXPECT_EQ(path.substr(path.rfind('\\') + 1), "test_platform");
}

TEST_F(PathMapping, CurrentFolderAndFullPaths) {
  // The current folder belongs to the whole process, so it is saved here and put back in the last
  // line for the tests that follow.
  char saved[kPathSize];
  ASSERT_TRUE(CurrentFolder(saved, sizeof saved));
  ASSERT_TRUE(SetCurrentFolder(Internal(dir.path()).c_str()));
  char native[4096];
  ASSERT_NE(::getcwd(native, sizeof native), nullptr);
  // Taken from getcwd and not from dir.path(), because the two differ when the temporary folder
  // lies behind a link.
  const std::string current = Internal(native);
  char out[kPathSize];
  ASSERT_TRUE(CurrentFolder(out, sizeof out));
  EXPECT_EQ(std::string(out), current);

  struct Case {
    const char* path;
    std::string full;
  };
  // Surplus ".." stop at the root, which for a network path is the share: "\\s\sh\a\..\.." ends at
  // "\\s\sh". A trailing backslash after a folder name is kept.
  const Case cases[] = {
      {"a\\.\\b\\..\\c", current + "\\a\\c"},
      {"name", current + "\\name"},
      {"\\x\\y\\..\\..\\..", "\\"},
      {"\\a\\b\\", "\\a\\b\\"},
      {"C:a\\..\\b", "C:\\b"},
      {"C:\\..", "C:\\"},
      {"\\\\s\\sh\\a\\..\\..", "\\\\s\\sh"},
      {"\\\\s\\sh\\a\\\\b", "\\\\s\\sh\\a\\b"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(FullPath(c.path, out, sizeof out)) << c.path;
    EXPECT_EQ(std::string(out), c.full) << c.path;
  }
  {
    // In code page 932, 0x95 0x5C is one character: its trail byte separates nothing.
    test::ScopedCodePage japanese(932, 932);
    ASSERT_TRUE(FullPath("\\a\\\x95\x5C..\\b", out, sizeof out));
    EXPECT_STREQ(out, "\\a\\\x95\x5C..\\b");
  }
  // Back in Windows-1252, 0x95 is a character by itself and 0x5C a separator, so the ".." now
  // removes the folder named 0x95.
  ASSERT_TRUE(FullPath("\\a\\\x95\x5C..\\b", out, sizeof out));
  EXPECT_STREQ(out, "\\a\\b");
  EXPECT_FALSE(SetCurrentFolder("\\no\\such\\folder"));
  EXPECT_EQ(LastError(), 2u);
  ASSERT_TRUE(SetCurrentFolder(saved));
}

TEST_F(PathMapping, LongPathNameOfExistingPathsOnly) {
  const std::string path = Internal(dir.path());
  char out[kPathSize];
  ASSERT_TRUE(LongPathName(path.c_str(), out, sizeof out));
  EXPECT_EQ(std::string(out), path);
  EXPECT_FALSE(LongPathName((path + "\\missing").c_str(), out, sizeof out));
  EXPECT_EQ(LastError(), 2u);
}

}  // namespace
}  // namespace vlr::plat
