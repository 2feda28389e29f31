// Files at the platform level: attribute mapping, file times, folder listing, error
// numbers and short writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "tests/platform/scoped_env.h"

namespace vlr::plat {
namespace {

using test::Internal;
using test::ScopedCodePage;
using test::TempDir;
using test::WriteWholeFile;

// Drives the platform layer's file calls on real files in a temporary folder. The tests prepare
// state with POSIX calls on native paths, hand the same paths to the layer through Internal, and
// check the outcome by reading it back through the layer or by looking at the file with stat.
// Failed calls leave their error number in LastError, read straight after the failure, while
// SetAttributes and SetTimes return the number themselves, 0 for success.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  // The mask drops the file type bits, so the result compares directly with an octal mode; a
  // failed stat gives 0.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class PlatformFiles : public ::testing::Test {
 protected:
  // GoogleTest builds the fixture anew for each test, so short names such as "a" or "f" cannot
  // meet leftovers of another test.
  TempDir dir;
};

TEST_F(PlatformFiles, AttributesMapToPermissions) {
  const std::string file = dir.Join("f");
  // The chmod that follows sets the mode outright, so the umask has no say in the modes expected
  // below.
  WriteWholeFile(file, {'x'});
  ::chmod(file.c_str(), 0664);
  const std::string path = Internal(file);
  u32 attributes = 0;
  ASSERT_TRUE(GetAttributes(path.c_str(), &attributes));
  EXPECT_EQ(attributes, kAttrArchive);

  // Read-only takes every write permission; hidden and system are not kept.
  EXPECT_EQ(SetAttributes(path.c_str(), kAttrReadOnly | kAttrHidden | kAttrSystem), 0u);
  // 0664 without the three write bits (0222) is 0444.
  EXPECT_EQ(ModeOf(file), 0444u);
  ASSERT_TRUE(GetAttributes(path.c_str(), &attributes));
  // Archive is reported although the call did not ask for it.
  EXPECT_EQ(attributes, kAttrReadOnly | kAttrArchive);
  // Clearing it gives the owner the write permission back.
  EXPECT_EQ(SetAttributes(path.c_str(), kAttrArchive), 0u);
  // Only the owner's bit returns: 0444 | 0200 = 0644, not the 0664 the file began with.
  EXPECT_EQ(ModeOf(file), 0644u);

  // A folder keeps its permissions: files can still be added, as on Windows.
  const std::string folder = dir.Join("d");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  EXPECT_EQ(SetAttributes(Internal(folder).c_str(), kAttrReadOnly), 0u);
  EXPECT_EQ(ModeOf(folder), 0755u);
  ASSERT_TRUE(GetAttributes(Internal(folder).c_str(), &attributes));
  EXPECT_EQ(attributes, kAttrFolder);

  ASSERT_EQ(::symlink(file.c_str(), dir.Join("link").c_str()), 0);
  ASSERT_TRUE(GetAttributes(Internal(dir.Join("link")).c_str(), &attributes));
  // The link shows its target's attributes plus the reparse bit.
  EXPECT_EQ(attributes, kAttrArchive | kAttrReparsePoint);
  // A link to a read-only file is no read-only file itself.
  EXPECT_EQ(SetAttributes(path.c_str(), kAttrReadOnly), 0u);
  // POSIX unlink looks at the folder's permissions and not at the file's, so this refusal has to
  // come from the platform layer.
  EXPECT_FALSE(Delete(path.c_str()));
  EXPECT_TRUE(Delete(Internal(dir.Join("link")).c_str()));

  EXPECT_FALSE(GetAttributes(Internal(dir.Join("missing")).c_str(), &attributes));
  EXPECT_EQ(LastError(), 2u);
  // Here the error number is the return value; no LastError call is needed.
  EXPECT_EQ(SetAttributes(Internal(dir.Join("missing")).c_str(), 0), 2u);
}

TEST_F(PlatformFiles, SameFileFollowsNamesAndLinks) {
  WriteWholeFile(dir.Join("a"), {'x'});
  // Same content as "a", so comparing bytes instead of identity would wrongly call the two the
  // same.
  WriteWholeFile(dir.Join("b"), {'x'});
  ASSERT_EQ(::mkdir(dir.Join("sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(dir.Join("a").c_str(), dir.Join("sub/link").c_str()), 0);
  ASSERT_EQ(::link(dir.Join("a").c_str(), dir.Join("hard").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Join("sub").c_str(), dir.Join("folderlink").c_str()), 0);
  const std::string a = Internal(dir.Join("a"));
  struct Case {
    const char* other;
    bool same;
  };
  // The last case passes two links: "folderlink" leads to "sub", and "link" in it leads to "a".
  const Case cases[] = {{"a", true},       {"sub/../a", true}, {"sub/link", true},
                        {"hard", true},    {"b", false},       {"missing", false},
                        {"folderlink/link", true}};
  for (const Case& c : cases)
    EXPECT_EQ(SameFile(a.c_str(), Internal(dir.Join(c.other)).c_str()), c.same) << c.other;
  // Equal names are not enough: the file has to exist.
  EXPECT_FALSE(SameFile(Internal(dir.Join("missing")).c_str(),
                        Internal(dir.Join("missing")).c_str()));
}

TEST_F(PlatformFiles, TimesAreSetAndReadBack) {
  const std::string path = Internal(dir.Join("t"));
  const Handle f = Open(path.c_str(), kAccessWrite, kShareRead, Disposition::CreateAlways);
  ASSERT_NE(f, kInvalidHandle);
  // The last digit, 7, stands for 700 ns, so a time cut to whole microseconds would read back as
  // ...4560 and fail.
  const FileTime access = 130000000001234567ull;  // 2012, with 100 ns digits
  const FileTime write = 129000000007654321ull;
  const FileTime creation = 120000000000000000ull;
  EXPECT_EQ(SetTimes(f, &creation, &access, &write), 0u);
  FindRecord record;
  ASSERT_TRUE(Find(path.c_str(), &record));
  EXPECT_EQ(record.accessTime, access);
  EXPECT_EQ(record.writeTime, write);
  // Absent times are left as they are.
  const FileTime later = write + 10000000;
  // Moves the write time on by one second, 10000000 units of 100 ns; the null pointers stand for
  // the times to leave alone.
  EXPECT_EQ(SetTimes(f, nullptr, nullptr, &later), 0u);
  ASSERT_TRUE(Find(path.c_str(), &record));
  EXPECT_EQ(record.accessTime, access);
  EXPECT_EQ(record.writeTime, later);
  // Only a non-zero creation time is required; whether it equals the one passed to SetTimes is
  // left open.
  EXPECT_NE(record.creationTime, 0u);
  EXPECT_TRUE(Close(f));
  // A closed handle is no longer valid, so closing it twice fails with 6.
  EXPECT_FALSE(Close(f));
  EXPECT_EQ(LastError(), 6u);
}

TEST_F(PlatformFiles, FolderListing) {
  WriteWholeFile(dir.Join("a.txt"), std::vector<unsigned char>(10, 'a'));
  ASSERT_EQ(::mkdir(dir.Join("sub").c_str(), 0777), 0);
  ASSERT_EQ(::symlink(dir.Join("sub").c_str(), dir.Join("linked").c_str()), 0);
  WriteWholeFile(dir.Join("\xC3\xA4.txt"), {'u'});  // ä in UTF-8

  // The entry name is expected as the single byte E4, which holds only in Windows-1252, so the
  // code page is fixed before the folder is opened and read.
  ScopedCodePage cp;
  const FolderHandle folder = OpenFolder(Internal(dir.path()).c_str());
  ASSERT_NE(folder, kInvalidHandle);
  std::map<std::string, FindRecord> seen;
  FindRecord record;
  while (NextEntry(folder, &record)) seen[record.name] = record;
  // Asking again after the end must fail again, not start over.
  EXPECT_FALSE(NextEntry(folder, &record));
  CloseFolder(folder);

  // Exactly the four entries made above: "." and ".." are not listed.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen["a.txt"].attributes, kAttrArchive);
  EXPECT_EQ(seen["a.txt"].sizeLow, 10u);
  EXPECT_EQ(seen["sub"].attributes, kAttrFolder);
  EXPECT_EQ(seen["linked"].attributes, kAttrFolder | kAttrReparsePoint);
  EXPECT_EQ(seen.count("\xE4.txt"), 1u);  // the name in Windows-1252

  EXPECT_EQ(OpenFolder(Internal(dir.Join("missing")).c_str()), kInvalidHandle);
  EXPECT_EQ(OpenFolder(Internal(dir.Join("a.txt")).c_str()), kInvalidHandle);
}

TEST_F(PlatformFiles, ErrorNumbers) {
  const std::string folder = Internal(dir.path());
  EXPECT_EQ(Open(folder.c_str(), kAccessRead, kShareRead, Disposition::OpenExisting),
            kInvalidHandle);
  EXPECT_EQ(LastError(), 5u);  // a folder is not a file
  EXPECT_EQ(Open((folder + "\\missing").c_str(), kAccessRead, kShareRead,
                 Disposition::OpenExisting),
            kInvalidHandle);
  EXPECT_EQ(LastError(), 2u);
  EXPECT_EQ(Open((folder + "\\missing\\x").c_str(), kAccessWrite, kShareRead,
                 Disposition::CreateAlways),
            kInvalidHandle);
  // A missing parent folder gives the same number as a missing file.
  EXPECT_EQ(LastError(), 2u);
  EXPECT_FALSE(CreateFolder(folder.c_str()));
  EXPECT_EQ(LastError(), 183u);
  EXPECT_FALSE(Delete(folder.c_str()));
  EXPECT_EQ(LastError(), 5u);
  // Access 0 asks for neither reading nor writing and is refused as a bad argument.
  EXPECT_EQ(Open((folder + "\\x").c_str(), 0, kShareRead, Disposition::CreateAlways),
            kInvalidHandle);
  EXPECT_EQ(LastError(), 87u);
}

// A write that hits the file size limit takes what fits and says so; the next takes
// nothing and fails.
TEST_F(PlatformFiles, ShortWriteAtTheSizeLimit) {
  const std::string path = Internal(dir.Join("limited"));
  // The limit is lowered in a child process, because a lowered hard limit would stay with the test
  // program and cut short the files of later tests.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // By default SIGXFSZ would kill the child at the write beyond the limit; once ignored, that
  // write returns an error instead.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const Handle f = Open(path.c_str(), kAccessWrite, kShareRead, Disposition::CreateAlways);
    const std::string data(150, 'd');
    // Of the 150 bytes asked for, 100 fit below the limit. The file is then full, so the next
    // write has no room for even one byte.
    const i64 first = Write(f, data.data(), data.size());
    const i64 second = Write(f, data.data(), 1);
    const u32 error = LastError();
    ::_exit(first == 100 && second == -1 && error == 223 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child's verdict travels in its exit status, since a failed EXPECT there would not reach
  // this process. Death by a signal counts as failure too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace vlr::plat
