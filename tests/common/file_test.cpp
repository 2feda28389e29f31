// File helpers on a real folder: the open modes, read-only files, 64-bit positions, find
// records, DOS times, folder chains, the unique temporary name and the exclusive
// temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "common/file.h"
#include "common/path.h"
#include "common/text.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace vlr {
namespace {

using test::ReadWholeFile;
using test::TempDir;
using test::WriteWholeFile;

// Checks the file helpers from two sides: they get paths in the backslash form that Internal
// produces, while the outcome is mostly read back through the POSIX path with ReadWholeFile,
// Exists or stat. A wrong path conversion or a false success value therefore shows up as a
// difference on disk. The fixture gives every test its own temporary folder, so file names can
// repeat between tests. Tests that depend on the time zone or on drive and network roots set
// environment variables of the whole process and put them back or remove them at the end.
std::string Internal(const std::string& posix) {
  char out[kPathSize];
  EXPECT_TRUE(plat::FromNativePath(posix.c_str(), out, sizeof out)) << posix;
  return out;
}

std::string Text(const std::vector<unsigned char>& bytes) { return {bytes.begin(), bytes.end()}; }

// Uses lstat, which does not follow links, so a link whose target is missing still counts as
// existing.
bool Exists(const std::string& posix) {
  struct stat st;
  return ::lstat(posix.c_str(), &st) == 0;
}

class Files : public ::testing::Test {
 protected:
  TempDir dir;
  std::string Path(const char* name) { return Internal(dir.Join(name)); }
};

TEST_F(Files, OpenModes) {
  struct Case {
    char mode;
    bool opensExisting;  // on a file holding "old"
    bool createsMissing;
    bool canRead;
    bool canWrite;
    // Reading and writing share one position: in mode a the read moves it to 1 and N replaces the
    // l, giving "oNd". In mode v the read fails, the position stays 0 and the result is "Nld".
    const char* after;  // content after reading one byte and writing "N"
  };
  const Case cases[] = {
      {'a', true, false, true, true, "oNd"},
      {'b', true, true, true, true, "N"},
      {'r', true, false, true, false, "old"},
      {'v', true, false, false, true, "Nld"},
      {'w', true, true, false, true, "N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("mode ") + c.mode);
    const char mode[3] = {c.mode, 'b', '\0'};
    // A separate file for each mode, so that one mode's write or truncation cannot affect the next
    // case.
    const std::string existing = dir.Join(std::string("old_") + c.mode);
    WriteWholeFile(existing, {'o', 'l', 'd'});
    FileHandle f = OpenFile(Internal(existing).c_str(), mode);
    ASSERT_EQ(f != kNoFile, c.opensExisting);
    // createsMissing also stands for "empties an existing file", since b and w do both. So b reads
    // 0 bytes, a and r read 1, and v and w get -1 because they may not read.
    char byte;
    // An emptied file has nothing to read.
    EXPECT_EQ(ReadBytes(f, &byte, 1), c.canRead ? (c.createsMissing ? 0 : 1) : -1);
    EXPECT_EQ(WriteBytes(f, "N", 1), c.canWrite ? 1 : -1);
    EXPECT_EQ(CloseFile(f), 1);
    EXPECT_EQ(Text(ReadWholeFile(existing)), c.after);

    const std::string missing = dir.Join(std::string("new_") + c.mode);
    f = OpenFile(Internal(missing).c_str(), mode);
    EXPECT_EQ(f != kNoFile, c.createsMissing);
    EXPECT_EQ(Exists(missing), c.createsMissing);
    if (f != kNoFile) {
      // Mode w reaches this line too, so the size must be available on a handle that cannot read.
      EXPECT_EQ(FileSize(f), 0);
      CloseFile(f);
      u32 attributes = 0;
      ASSERT_TRUE(plat::GetAttributes(Internal(missing).c_str(), &attributes));
      EXPECT_EQ(attributes, kAttrArchive);
    }
  }
}

// Letters are case-sensitive, an empty string has no valid letter, and "cb" fails although b alone
// is a mode, because the first character decides. An existing file must also keep its content.
TEST_F(Files, UnknownModeLetterFailsWithoutTouchingTheFileSystem) {
  for (const char* mode : {"x", "R", "W", "", "+", "cb"}) {
    const std::string missing = dir.Join("never");
    EXPECT_EQ(OpenFile(Internal(missing).c_str(), mode), kNoFile) << mode;
    EXPECT_FALSE(Exists(missing)) << mode;
  }
  const std::string existing = dir.Join("kept");
  WriteWholeFile(existing, {'k'});
  EXPECT_EQ(OpenFile(Internal(existing).c_str(), "x"), kNoFile);
  EXPECT_EQ(Text(ReadWholeFile(existing)), "k");
}

TEST_F(Files, OnlyTheFirstModeLetterCounts) {
  const std::string existing = dir.Join("data");
  WriteWholeFile(existing, {'1', '2', '3'});
  // If the w counted, the file would be emptied on opening; if the + counted, the write below
  // would succeed.
  FileHandle f = OpenFile(Internal(existing).c_str(), "rw+");  // read, open existing
  ASSERT_NE(f, kNoFile);
  EXPECT_EQ(WriteBytes(f, "x", 1), -1);
  CloseFile(f);
  EXPECT_EQ(Text(ReadWholeFile(existing)), "123");
}

TEST_F(Files, PositionsAreSixtyFourBit) {
  FileHandle f = OpenFile(Path("big").c_str(), "b");
  ASSERT_NE(f, kNoFile);
  // 5 * 2^30 + 7 = 5368709127 does not fit in 32 bits; cut to 32 bits it would come back as
  // 1073741831.
  const i64 far = (i64{5} << 30) + 7;
  EXPECT_EQ(SeekFile(f, far, SeekOrigin::Begin), far);
  EXPECT_EQ(FilePosition(f), far);
  EXPECT_EQ(SeekFile(f, -7, SeekOrigin::Current), i64{5} << 30);
  // A target before the start of the file is refused with -1, which can never be a valid position.
  EXPECT_EQ(SeekFile(f, -1, SeekOrigin::Begin), -1);
  EXPECT_EQ(SeekFile(f, 0, SeekOrigin::Begin), 0);
  EXPECT_EQ(WriteBytes(f, "hello", 5), 5);
  // The earlier seek far beyond the end wrote nothing, so the size comes only from the five bytes
  // written at 0.
  EXPECT_EQ(FileSize(f), 5);
  // Offsets from the end are added to the size: 5 - 2 = 3, which leaves "lo" to read.
  EXPECT_EQ(SeekFile(f, -2, SeekOrigin::End), 3);
  char buffer[8];
  // Asking for 8 bytes with 2 left is a short read, not an error. A read at the end gives 0, so
  // callers can tell it from the -1 of a failure.
  EXPECT_EQ(ReadBytes(f, buffer, sizeof buffer), 2);
  EXPECT_EQ(std::memcmp(buffer, "lo", 2), 0);
  EXPECT_EQ(ReadBytes(f, buffer, sizeof buffer), 0);  // the end
  EXPECT_EQ(CloseFile(f), 1);
  EXPECT_EQ(CloseFile(kNoFile), 0);
  EXPECT_EQ(FileSize(kNoFile), -1);
  EXPECT_EQ(ReadBytes(kNoFile, buffer, 1), -1);
}

TEST_F(Files, ReadOnlyFilesResistWritingAndDeletingUntilCleared) {
  const std::string file = dir.Join("locked");
  WriteWholeFile(file, {'k', 'e', 'e', 'p'});
  const std::string path = Internal(file);
  // SetAttributes and ClearAttributes return 0 on success, whereas RemoveFile returns 1 on success
  // and 0 on failure.
  ASSERT_EQ(SetAttributes(path.c_str(), kAttrReadOnly | kAttrArchive), 0u);
  EXPECT_EQ(OpenFile(path.c_str(), "w"), kNoFile);
  EXPECT_EQ(plat::LastError(), 5u);
  EXPECT_EQ(OpenFile(path.c_str(), "a"), kNoFile);
  EXPECT_EQ(RemoveFile(path.c_str()), 0);
  FileHandle f = OpenFile(path.c_str(), "r");
  EXPECT_NE(f, kNoFile);
  CloseFile(f);
  // The refused open with w must fail before it truncates anything.
  EXPECT_EQ(Text(ReadWholeFile(file)), "keep");

  // CreateForWriting resets the attributes first, so the file can be replaced.
  f = CreateForWriting(path.c_str());
  ASSERT_NE(f, kNoFile);
  CloseFile(f);
  EXPECT_TRUE(ReadWholeFile(file).empty());
  // CreateForWriting has removed the read-only attribute, so it is set again to test
  // ClearAttributes by itself.
  ASSERT_EQ(SetAttributes(path.c_str(), kAttrReadOnly), 0u);
  EXPECT_EQ(ClearAttributes(path.c_str()), 0u);
  EXPECT_EQ(RemoveFile(path.c_str()), 1);
  EXPECT_FALSE(Exists(file));
  EXPECT_EQ(RemoveFile(path.c_str()), 0);
}

TEST_F(Files, FindEntryAndTheKindOfAPath) {
  const std::string file = dir.Join("entry.bin");
  WriteWholeFile(file, std::vector<unsigned char>(1234, 'z'));
  ASSERT_EQ(::mkdir(dir.Join("folder").c_str(), 0777), 0);
  FindRecord record;
  ASSERT_EQ(FindEntry(Internal(file).c_str(), &record), 1);
  EXPECT_STREQ(record.name, "entry.bin");
  // The size is split into two 32-bit halves; 1234 fits in the low one.
  EXPECT_EQ(record.sizeHigh, 0u);
  EXPECT_EQ(record.sizeLow, 1234u);
  EXPECT_EQ(record.attributes, kAttrArchive);
  ASSERT_EQ(FindEntry(Path("folder").c_str(), &record), 1);
  // Only the folder bit is tested, as a folder may carry other attributes; for the plain file
  // above the whole value must match.
  EXPECT_EQ(record.attributes & kAttrFolder, kAttrFolder);
  EXPECT_EQ(FindEntry(Path("missing").c_str(), &record), 0);

  struct Case {
    std::string path;
    int folder, file;
  };
  // A trailing backslash does not stop a path from being a folder, and a missing or empty path is
  // neither kind.
  const Case cases[] = {
      {Internal(file), 0, 1}, {Path("folder"), 1, 0}, {Path("folder") + "\\", 1, 0},
      {Path("missing"), 0, 0}, {"", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsFolder(c.path.c_str()), c.folder) << c.path;
    EXPECT_EQ(IsFile(c.path.c_str()), c.file) << c.path;
  }
  EXPECT_EQ(MakeFolder(Path("made").c_str()), 1);
  EXPECT_EQ(MakeFolder(Path("made").c_str()), 0);  // exists already
  // MakeFolder creates just the last component, so a missing parent is a failure; MakeFolderChain
  // is the call that fills in parents.
  EXPECT_EQ(MakeFolder(Path("no\\such\\parent").c_str()), 0);
}

TEST_F(Files, SetDosTimeTakesTheDosTimeAsLocalTime) {
  const char* saved = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer from getenv. The pointer itself
  // is later used only to tell an unset variable from a set one.
  const std::string savedTz = saved ? saved : "";
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  FileHandle f = OpenFile(Path("timed").c_str(), "w");
  ASSERT_NE(f, kNoFile);
  // 2012-10-02 15:11:20 local, summer time: 13:11:20 UTC.
  EXPECT_EQ(SetDosTime(f, 0x4142, 0x796A), 0u);
  // DOS dates hold the year since 1980 in the top 7 bits, then 4 bits of month and 5 of day:
  // 0x4142 is 32, 10, 2. The OR sets all four month bits, which gives 15. The times checked below
  // also show that this refused call left the earlier time in place.
  EXPECT_NE(SetDosTime(f, 0x4142 | 0x01E0, 0x796A), 0u);  // month 15 does not exist
  CloseFile(f);
  struct stat st;
  ASSERT_EQ(::stat(dir.Join("timed").c_str(), &st), 0);
  // Ignoring summer time would give 14:11:20 UTC, 3600 seconds more.
  EXPECT_EQ(st.st_mtime, 1349183480);  // date -u -d '2012-10-02 13:11:20' +%s
  EXPECT_EQ(st.st_atime, 1349183480);
  if (saved) ::setenv("TZ", savedTz.c_str(), 1);
  else ::unsetenv("TZ");
}

TEST_F(Files, MakeFolderChainCreatesFromTheFirstComponentBelowTheRoot) {
  // A drive path: the drive root is the temporary folder.
  ::setenv("VLR_DRIVE_T", dir.path().c_str(), 1);
  EXPECT_EQ(MakeFolderChain("T:\\a\\b\\c"), 1);
  EXPECT_TRUE(Exists(dir.Join("a/b/c")));
  // Unlike MakeFolder, the chain counts folders that already exist as success.
  EXPECT_EQ(MakeFolderChain("T:\\a\\b\\c"), 1);  // already there

  // The first component that cannot be created (a file is in the way) stops the chain.
  WriteWholeFile(dir.Join("file"), {'f'});
  EXPECT_EQ(MakeFolderChain("T:\\file\\y"), 0);
  ASSERT_EQ(::mkdir(dir.Join("x").c_str(), 0777), 0);
  WriteWholeFile(dir.Join("x/file"), {'f'});
  // The existing folder x is passed over, then the file stops the chain, so neither y nor z is
  // made.
  EXPECT_EQ(MakeFolderChain("T:\\x\\file\\y\\z"), 0);
  EXPECT_FALSE(Exists(dir.Join("x/file/y")));
  EXPECT_EQ(Text(ReadWholeFile(dir.Join("x/file"))), "f");

  // A network path begins below the server and the share.
  ::setenv("VLR_UNC_ROOT", dir.Join("unc").c_str(), 1);
  // Nothing here creates unc, server or share beforehand, so the call must also cope with a root
  // that is still missing. The trailing backslash marks q as a folder to create.
  EXPECT_EQ(MakeFolderChainOf("\\\\server\\share\\p\\q\\"), 1);
  EXPECT_TRUE(Exists(dir.Join("unc/server/share/p/q")));
  ::unsetenv("VLR_DRIVE_T");
  ::unsetenv("VLR_UNC_ROOT");
}

TEST_F(Files, CreateForWritingMakesTheParentFolders) {
  // Both deep and er are missing; they must become folders while the last component becomes the
  // file.
  const std::string path = Internal(dir.Join("deep")) + "\\er\\file.txt";
  FileHandle f = CreateForWriting(path.c_str());
  ASSERT_NE(f, kNoFile);
  EXPECT_EQ(WriteBytes(f, "abc", 3), 3);
  CloseFile(f);
  EXPECT_EQ(Text(ReadWholeFile(dir.Join("deep/er/file.txt"))), "abc");
  WriteWholeFile(dir.Join("blocker"), {'b'});
  // A file in the parent's place makes the folder chain fail, and with it the creation.
  EXPECT_EQ(CreateForWriting((Internal(dir.Join("blocker")) + "\\x.txt").c_str()), kNoFile);
}

TEST_F(Files, MakeUniqueTempNameSkipsAnExistingFile) {
  const std::string folder = Internal(dir.path()) + "\\";
  // The name the generator gives within this second is taken by a file.
  std::srand(static_cast<unsigned>(plat::CurrentUtc() / 10000000));
  // Repeats the generator's first draw from the same seed. If the second changes before the call
  // below, the first name tried may differ, but the checks still hold because a taken name is
  // never returned.
  const std::string taken = std::to_string(std::rand() % 32768) + ".~cx";
  WriteWholeFile(dir.Join(taken), {'t'});
  char out[kPathSize];
  ASSERT_EQ(MakeUniqueTempName((folder + "base.dat").c_str(), ".~cx", out, sizeof out), 1);
  const std::string name = out;
  ASSERT_EQ(name.rfind(folder, 0), 0u) << name;
  // Values below 32768 have at most five digits. The name base.dat supplies only the folder and
  // leaves no trace in the result.
  EXPECT_TRUE(std::regex_match(name.substr(folder.size()), std::regex("[0-9]{1,5}\\.~cx")));
  EXPECT_NE(name.substr(folder.size()), taken);
  // Only a name is returned and no file is made, in contrast to CreateUniqueTempFile, which hands
  // back an open file.
  EXPECT_FALSE(IsFile(out));
}

TEST_F(Files, CreateUniqueTempFileIsExclusive) {
  char out[kPathSize];
  FileHandle f = CreateUniqueTempFile(Internal(dir.path()).c_str(), ".~cx", out, sizeof out);
  ASSERT_NE(f, kNoFile);
  EXPECT_EQ(WriteBytes(f, "[data]", 6), 6);
  CloseFile(f);
  const std::string folder = Internal(dir.path()) + "\\";
  const std::string name = out;
  ASSERT_EQ(name.rfind(folder, 0), 0u) << name;
  EXPECT_TRUE(std::regex_match(name.substr(folder.size()), std::regex("[0-9]{1,8}\\.~cx")));
  EXPECT_TRUE(IsFile(out));

  // Another call gives another file; a missing folder gives none and no name.
  char second[kPathSize];
  // The folder is passed with a trailing backslash here and without one in the first call; both
  // forms must work.
  f = CreateUniqueTempFile((folder).c_str(), ".~cx", second, sizeof second);
  ASSERT_NE(f, kNoFile);
  CloseFile(f);
  EXPECT_STRNE(out, second);
  EXPECT_EQ(CreateUniqueTempFile((folder + "missing").c_str(), ".~cx", second, sizeof second),
            kNoFile);
  // The buffer still held the name from the previous call, so an empty string proves that a
  // failure clears it.
  EXPECT_STREQ(second, "");
}

TEST_F(Files, ExclusiveCreationRefusesExistingFilesAndPlantedLinks) {
  const std::string victim = dir.Join("victim");
  WriteWholeFile(victim, {'s', 'a', 'f', 'e'});
  const std::string link = dir.Join("planted.~cx");
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  const std::string dangling = dir.Join("dangling.~cx");
  ASSERT_EQ(::symlink(dir.Join("nowhere").c_str(), dangling.c_str()), 0);

  // Covers a plain file, a link to it and a link to nothing. CreateNew must treat the link itself
  // as an existing entry; following the last one would create "nowhere" in another place than the
  // name asked for.
  for (const std::string& target : {victim, link, dangling}) {
    EXPECT_EQ(plat::Open(Internal(target).c_str(), plat::kAccessWrite, plat::kShareRead,
                         plat::Disposition::CreateNew),
              plat::kInvalidHandle)
        << target;
    EXPECT_EQ(plat::LastError(), 80u) << target;
  }
  // Refusal alone is not enough: the file behind the link must keep its content too.
  EXPECT_EQ(Text(ReadWholeFile(victim)), "safe");
  EXPECT_FALSE(Exists(dir.Join("nowhere")));
}

}  // namespace
}  // namespace vlr
