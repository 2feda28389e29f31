// Damaged archives: cut at every byte, wrong CRCs, sizes beyond the file or beyond any
// position, and a disk that fills up. The reader reports a code, never writes a partial
// file, and never loops.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "common/text.h"
#include "fixture.h"
#include "pack/archive_writer.h"
#include "pack/encrypt.h"

namespace vlr::test {
namespace {

namespace fs = std::filesystem;

TEST(Truncation, EveryCutGivesACodeAndOnlyWholeFiles) {
  const Bytes a = Pattern(3000), b = Pattern(10, 9);
  FileSpec af{.name = "dir\\a", .flags = 0x8000 | 0x20, .crc = CrcOf(a), .packed = a.size(),
              .unpacked = a.size()};
  const Bytes archive = Concat({Bytes(40, 0xEE), MainBlock(0x20), CommentBlock({'x', 'y'}),
                                FolderBlock("dir"), FileBlock(af), TimesBlock(1, 2, 3),
                                CommentBlock({'c'}), a, StoredFile("b", b), EndBlock()});
  TempDir dir;
  const std::string path = dir.Join("t.vlr");
  for (std::size_t cut = 0; cut <= archive.size(); ++cut) {
    WriteWholeFile(path, Bytes(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(cut)));
    TempDir out;
    Harness h;
    h.answers.totals = true;
    const ResultCode r = h.Extract(path, out.path());
    EXPECT_TRUE(r == kResultOk || r == kResultFileAccess || r == kResultCrcError ||
                r == kResultNotArchive)
        << "cut " << cut << ": " << r;
    if (fs::exists(out.Join("dir/a"))) {
      EXPECT_EQ(ReadWholeFile(out.Join("dir/a")), a) << cut;
    }
    if (fs::exists(out.Join("b"))) {
      EXPECT_EQ(ReadWholeFile(out.Join("b")), b) << cut;
    }
    // Every cut is reported, one between two blocks too: the blocks end with the end block.
    const std::size_t main = 40 + 25;
    if (cut >= main) {
      EXPECT_EQ(r == kResultOk, cut == archive.size()) << cut << " of " << archive.size() << ": " << r;
    } else {
      EXPECT_EQ(r, kResultNotArchive) << cut;
    }
    Harness t;
    const ResultCode tr = t.Test(path);
    EXPECT_TRUE(tr == r || (r == kResultOk && tr == kResultOk)) << "test of cut " << cut;
  }
}

TEST(Damage, SizesAndCrcs) {
  // Only the first 500 of the entry's 1000 bytes are in the file.
  const Bytes whole = Pattern(1000);
  const Bytes data(whole.begin(), whole.begin() + 500);
  FileSpec ok{.name = "f", .crc = CrcOf(whole), .packed = 1000, .unpacked = 1000};
  struct Case {
    const char* what;
    Bytes archive;
    ResultCode result;
  } cases[] = {
      {"data CRC", Concat({MainBlock(), FileBlock({.name = "f", .crc = 7, .packed = 500, .unpacked = 500}), data, EndBlock()}), kResultCrcError},
      {"packed size beyond the file", Concat({MainBlock(), FileBlock(ok), data}), kResultCrcError},
      {"64-bit packed size beyond the file", Concat({MainBlock(), FileBlock({.name = "f", .flags = 0x80, .crc = ok.crc, .packed = 1ull << 40, .unpacked = 1000}), data}), kResultCrcError},
      {"64-bit unpacked size", Concat({MainBlock(), FileBlock({.name = "f", .flags = 0x80, .crc = ok.crc, .packed = 1000, .unpacked = 1ull << 40}), data, EndBlock()}), kResultCrcError},
      {"next position beyond any file", Concat({MainBlock(), FileBlock({.name = "s", .flags = 0x80, .packed = ~0ull - 10}), FileBlock(ok)}), kResultBadData},
  };
  for (const auto& c : cases) {
    TempDir dir, out;
    Harness h;
    EXPECT_EQ(h.Extract(WriteArchive(dir, "d.vlr", c.archive), out.path(),
                        [](engine::ExtractOptions& o) { o.usePaths = 1; }, {"f", "s"}),
              c.result)
        << c.what;
    EXPECT_FALSE(fs::exists(out.Join("f"))) << c.what;
  }
}

TEST(Damage, RecoveryCountsThatWouldWrapAroundAreInvalid) {
  struct Case {
    u64 a, b;
  } cases[] = {{~0ull >> 9, 0}, {0, ~0ull >> 1}, {(1ull << 54) - 1, (1ull << 62) - 1}};
  for (const auto& c : cases) {
    Bytes body(5, 0);
    Put32(body, 1);
    Put64(body, c.b);
    Put64(body, c.a);
    TempDir dir;
    const Bytes archive = Concat({MainBlock(), StoredFile("x", Pattern(3)), Block(0x58, 0, body),
                                  StoredFile("y", Pattern(3))});
    Harness h;
    std::vector<engine::EntryRecord> r;
    EXPECT_EQ(h.List(WriteArchive(dir, "r.vlr", archive), &r), kResultBadData) << c.a;
  }
}

TEST(Damage, DamagedEncryptedHeaderAfterOneThatDecryptedIsInvalidData) {
  // A damaged encrypted header fails its CRC under every password. The header before it
  // decrypted under the password in force, so the password is right: the damage is
  // invalid data, not a question asked again and again.
  TempDir dir, out;
  const std::string path = dir.Join("e.vlr");
  pack::HeaderEncryptor cipher;
  ASSERT_TRUE(cipher.SetPassword("pw"));
  pack::ArchiveSettings s;
  s.headerCipher = &cipher;
  pack::ArchiveWriter w;
  ASSERT_TRUE(w.Create(Internal(path).c_str(), s));
  u64 second = 0;
  for (const char* name : {"one", "two"}) {
    if (std::string(name) == "two") second = w.VolumePosition();
    pack::EntryInfo e;
    e.name = name;
    e.size = 0;
    struct Empty final : pack::ByteSource {
      i64 Read(u8*, std::size_t) override { return 0; }
    } empty;
    pack::StoredEncoder stored;
    ASSERT_TRUE(w.AddFile(e, empty, stored));
  }
  ASSERT_TRUE(w.Finish());
  Bytes bytes = ReadWholeFile(path);
  bytes[second + 5] ^= 0x40;  // inside the second header's encrypted bytes
  WriteWholeFile(path, bytes);
  Harness h;
  h.answers.directoryPassword = [](const char*, char* answer) {
    CopyText(answer, kPathSize, "pw");
    return 1;
  };
  EXPECT_EQ(h.Extract(path, out.path()), kResultBadData);
  EXPECT_TRUE(fs::exists(out.Join("one")));
  EXPECT_EQ(h.seen.directoryPasswordQuestions, 1);
}

TEST(FullDisk, WriteFailureRemovesThePartialFile) {
  TempDir dir, out;
  const Bytes big = Pattern(400000);
  const std::string path =
      WriteArchive(dir, "f.vlr", Concat({MainBlock(), StoredFile("big", big), EndBlock()}));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The file system takes 100,000 bytes per file and then refuses further writes.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
    Harness h;
    const ResultCode r = h.Extract(path, out.path());
    _exit(r == kResultWriteFailed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the run did not end with 28004";
  EXPECT_FALSE(fs::exists(out.Join("big")));
}

}  // namespace
}  // namespace vlr::test
