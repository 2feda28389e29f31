// Block reading: the worked file block, stored names, sub-block chains, comments in their
// three encodings, recovery and unknown blocks, header damage.
#include <gtest/gtest.h>

#include "engine/reader_core.h"
#include "fixture.h"

namespace vlr::test {
namespace {

using engine::EntryRecord;

// The 44-byte file block of setup.ini from the format's worked example.
const Bytes kSetupIniBlock = {0x52, 0x50, 0x44, 0x00, 0x07, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x14,
                              0x14, 0x06, 0x28, 0x8F, 0x87, 0x2B, 0x20, 0x00, 0x00, 0x00, 0x6A,
                              0x79, 0x42, 0x41, 0x20, 0x01, 0x00, 0x00, 0x78, 0x01, 0x00, 0x00,
                              0x09, 0x00, 's',  'e',  't',  'u',  'p',  '.',  'i',  'n',  'i'};

TEST(WorkedExample, HeaderCrcIsTheLowHalfOfTheRegister) {
  ASSERT_EQ(kSetupIniBlock.size(), 44u);
  EXPECT_EQ(HeaderCrc(kSetupIniBlock.data() + 2, 42), 0x5052);
}

TEST(WorkedExample, FileBlockBecomesItsRecord) {
  TempDir dir;
  // The block's packed data (288 bytes) and then a second entry, which must start right
  // after that data.
  const Bytes archive = Concat({MainBlock(), kSetupIniBlock, Pattern(288),
                                StoredFile("next.txt", Pattern(5)), EndBlock()});
  Harness h;
  std::vector<EntryRecord> r;
  engine::ArchiveInfo info{};
  ASSERT_EQ(h.List(WriteArchive(dir, "a.vlr", archive), &r, &info), kResultOk);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_STREQ(r[0].name, "setup.ini");
  EXPECT_EQ(r[0].type, 0x44u);
  EXPECT_EQ(r[0].flags, 0x0700u);
  EXPECT_EQ(r[0].filterHeader, 0u);
  EXPECT_EQ(r[0].infoByte, 20u);
  EXPECT_EQ(r[0].version, 20u);
  EXPECT_EQ(r[0].method, 6u);
  EXPECT_EQ(r[0].crc, 0x2B878F28u);
  EXPECT_EQ(r[0].attributes, 0x20u);
  EXPECT_EQ(r[0].dosTime, 0x4142796Au);
  EXPECT_EQ(r[0].packedSize, 288u);
  EXPECT_EQ(r[0].unpackedSize, 376u);
  EXPECT_EQ(r[0].nameLength, 9u);
  EXPECT_EQ(r[0].headerLength, 44u);
  EXPECT_EQ(r[0].encryption, 0u);
  EXPECT_EQ(r[0].blockPosition, 25u);
  EXPECT_STREQ(r[1].name, "next.txt");
  EXPECT_EQ(r[1].blockPosition, 25u + 44 + 288);
  EXPECT_EQ(info.dictionaryKiB, 4096u);  // exponent 7
}

struct CleanCase {
  const char* stored;
  const char* cleaned;
};

TEST(CleanEntryName, RemovesEverythingThatLeavesTheTarget) {
  const CleanCase cases[] = {
      {"..\\..\\windows\\x.dll", "windows\\x.dll"},
      {"a\\..\\b", "a\\b"},
      {"dir\\..", "dir\\"},
      {".\\.\\f", "f"},
      {"\\.\\f", ".\\f"},  // leading "." parts go before leading separators
      {"a..b\\c", "a..b\\c"},
      {"x..", "x.."},
      {"../x", "x"},
      {"a/../b", "a/b"},
      {"\\\\\\x", "x"},
      {"a\\....\\b", "a\\b"},
      // Two dots at the start without a separator go too.
      {"..", ""},
      {"..foo", "foo"},
      {"...\\x", "x"},
      {"....", ""},
      // Characters no name may hold, from the second character on.
      {"a?b|c", "a_b_c"},
      {"a<b>\"*", "a_b___"},
      {"a\x01\x1f", "a__"},
      {"?a", "?a"},
  };
  for (const auto& c : cases) {
    char name[kPathSize];
    std::snprintf(name, sizeof name, "%s", c.stored);
    engine::CleanEntryName(name);
    EXPECT_STREQ(name, c.cleaned) << "stored: " << c.stored;
  }
}

// A name cleaned down to nothing must not make the cleaning read on past its end: the
// stack below is filled with bytes that are neither zero nor clean first (the sanitizer
// build reports a read past the buffer, a plain build a damaged result).
[[gnu::noinline]] void DirtyTheStack() {
  volatile char junk[4096];
  for (std::size_t i = 0; i < sizeof junk; ++i) junk[i] = '?';
}

TEST(CleanEntryName, NamesCleanedToNothingStayEmpty) {
  for (const char* stored : {"", "..", "\\", "..\\", "./", "...."}) {
    DirtyTheStack();
    char name[kPathSize];
    std::memset(name, '?', sizeof name);
    std::strcpy(name, stored);
    engine::CleanEntryName(name);
    EXPECT_STREQ(name, "") << "stored: " << stored;
  }
}

TEST(CleanEntryName, NoNameKeepsAParentReference) {
  // Every name over a small alphabet of dots, separators and letters.
  const char alphabet[] = {'.', '\\', '/', 'a'};
  for (int length = 1; length <= 7; ++length) {
    int total = 1;
    for (int i = 0; i < length; ++i) total *= 4;
    for (int n = 0; n < total; ++n) {
      char name[kPathSize] = {};
      for (int i = 0, v = n; i < length; ++i, v /= 4) name[i] = alphabet[v % 4];
      const std::string stored = name;
      engine::CleanEntryName(name);
      std::string s = name;
      for (char& ch : s)
        if (ch == '/') ch = '\\';
      ASSERT_FALSE(s == ".." || s.rfind("..\\", 0) == 0 || s.find("\\..\\") != std::string::npos ||
                   (s.size() >= 3 && s.compare(s.size() - 3, 3, "\\..") == 0) ||
                   (!s.empty() && s[0] == '\\'))
          << "stored " << stored << " became " << s;
    }
  }
}

TEST(StoredNames, AreCutConvertedAndStrippedOfRoots) {
  struct Case {
    std::string stored;
    bool folder;
    const char* listed;
  } cases[] = {
      {"C:\\dir\\a.txt", false, "dir\\a.txt"},
      {"\\\\server\\share\\x.txt", false, "x.txt"},
      {"/abs/b.txt", false, "abs\\b.txt"},
      {"dir/sub/c.txt", false, "dir\\sub\\c.txt"},
      // Roots written with slashes go too; one that is the whole name leaves no entry.
      {"C:/x.txt", false, "x.txt"},
      {"C:/d2/z", false, "d2\\z"},
      {"//server/share/y.txt", false, "y.txt"},
      {"C:\\", false, ""},
      {"C:/", false, ""},
      {"dir", true, "dir\\"},
      {"dir\\", true, "dir\\"},
      {"C:", true, ""},                   // cleans down to nothing: not an entry
      {"..", false, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const Bytes entry = c.folder ? FolderBlock(c.stored) : StoredFile(c.stored, Pattern(3));
    const Bytes archive = Concat({MainBlock(), entry, StoredFile("last", {}), EndBlock()});
    Harness h;
    std::vector<EntryRecord> r;
    ASSERT_EQ(h.List(WriteArchive(dir, "a.vlr", archive), &r), kResultOk) << c.stored;
    // An empty name is not an entry; the block after it is still read.
    ASSERT_EQ(r.size(), c.listed[0] ? 2u : 1u) << c.stored;
    if (c.listed[0]) {
      EXPECT_STREQ(r[0].name, c.listed) << c.stored;
      EXPECT_EQ(r[0].nameLength, c.stored.size());
    }
    EXPECT_STREQ(r.back().name, "last");
  }
}

TEST(StoredNames, LongNameIsCutTo270AndTheBlockSkippedByItsSize) {
  TempDir dir;
  const std::string name(300, 'n');
  const Bytes archive = Concat({MainBlock(), StoredFile(name, Pattern(10)),
                                StoredFile("b", Pattern(4)), EndBlock()});
  Harness h;
  std::vector<EntryRecord> r;
  ASSERT_EQ(h.List(WriteArchive(dir, "a.vlr", archive), &r), kResultOk);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(std::string(r[0].name), std::string(270, 'n'));
  EXPECT_EQ(r[0].nameLength, 270u);
  EXPECT_EQ(r[0].headerLength, 335u);
  EXPECT_STREQ(r[1].name, "b");
}

TEST(StoredNames, OemNamesAreConvertedToAnsi) {
  ASSERT_TRUE(plat::SetCodePages(1252, 850));
  TempDir dir;
  // 0x81 is u with diaeresis in code page 850, 0xFC in 1252.
  const Bytes archive = Concat({MainBlock(), StoredFile("gr\x81n", Pattern(2), 0x40),
                                FolderBlock("\x81", 0x10, 0x40), EndBlock()});
  Harness h;
  std::vector<EntryRecord> r;
  ASSERT_EQ(h.List(WriteArchive(dir, "a.vlr", archive), &r), kResultOk);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_STREQ(r[0].name, "gr\xfcn");
  EXPECT_STREQ(r[1].name, "\xfc\\");
}

TEST(FileBlock, HighSizeWordsMoveTheNameByEightBytes) {
  TempDir dir;
  FileSpec small{.name = "s", .packed = 7, .unpacked = 9};
  FileSpec large{.name = "l", .flags = 0x80, .packed = 0x100000005ull, .unpacked = 0x300000007ull};
  const Bytes archive = Concat({MainBlock(), FileBlock(small), Pattern(7), FileBlock(large)});
  Harness h;
  std::vector<EntryRecord> r;
  // The large entry's data is missing: the archive is cut short after its header.
  ASSERT_EQ(h.List(WriteArchive(dir, "a.vlr", archive), &r), kResultFileAccess);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].headerLength, 36u);
  EXPECT_EQ(r[0].packedSize, 7u);
  EXPECT_EQ(r[1].headerLength, 44u);
  EXPECT_STREQ(r[1].name, "l");
  EXPECT_EQ(r[1].packedSize, 0x100000005ull);
  EXPECT_EQ(r[1].unpackedSize, 0x300000007ull);
}

TEST(FileBlock, EncryptionKindComesFromBitsOneAndTwelve) {
  TempDir dir;
  const Bytes archive = Concat({MainBlock(), FileBlock({.name = "a", .flags = 0x0002}),
                                FileBlock({.name = "b", .flags = 0x1000}),
                                FileBlock({.name = "c", .flags = 0x1002}), EndBlock()});
  Harness h;
  std::vector<EntryRecord> r;
  engine::ArchiveInfo info{};
  ASSERT_EQ(h.List(WriteArchive(dir, "a.vlr", archive), &r, &info), kResultOk);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].encryption, 1u);
  EXPECT_EQ(r[1].encryption, 2u);
  EXPECT_EQ(r[2].encryption, 1u);
  EXPECT_EQ(info.encryption, 2u);  // the last encrypted file is of kind 1
}

TEST(SubBlocks, ChainAndCommentComeBeforeThePackedData) {
  TempDir dir;
  const Bytes data = Pattern(100);
  FileSpec f{.name = "f.txt", .flags = 0x8000 | 0x20, .crc = CrcOf(data), .packed = 100, .unpacked = 100};
  const u64 c = 130000000000000000ull, a = 130000000010000000ull, w = 130000000020000000ull;
  const Bytes first = SubBlock("SUVL", Pattern(9), 0x8000);
  const Bytes second = TimesBlock(c, a, w);
  const Bytes comment = CommentBlock({'h', 'i'});
  const Bytes archive =
      Concat({MainBlock(), FileBlock(f), first, second, comment, data, EndBlock()});
  const std::string path = WriteArchive(dir, "a.vlr", archive);
  Harness h;
  std::vector<EntryRecord> r;
  ASSERT_EQ(h.List(path, &r), kResultOk);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].headerLength, FileBlock(f).size() + first.size() + second.size() + comment.size());
  EXPECT_TRUE(r[0].hasTimes);
  EXPECT_EQ(r[0].creationTime, plat::UtcToLocal(c));
  EXPECT_EQ(r[0].accessTime, plat::UtcToLocal(a));
  EXPECT_EQ(r[0].writeTime, plat::UtcToLocal(w));
  EXPECT_EQ(h.listedComments[0], "hi");
  TempDir out;
  ASSERT_EQ(h.Extract(path, out.path()), kResultOk);
  EXPECT_EQ(ReadWholeFile(out.Join("f.txt")), data);
}

TEST(SubBlocks, BlockOfAnotherTypeIsSkippedWithItsChain) {
  TempDir dir;
  const Bytes archive = Concat({MainBlock(), Block('Z', 0x8000, Pattern(5)),
                                SubBlock("DSVL", Pattern(3)), StoredFile("after", Pattern(3)),
                                EndBlock()});
  Harness h;
  std::vector<EntryRecord> r;
  ASSERT_EQ(h.List(WriteArchive(dir, "a.vlr", archive), &r), kResultOk);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_STREQ(r[0].name, "after");
}

TEST(RecoveryBlock, IsSkippedWithItsDataAndKeepsItsValue) {
  TempDir dir;
  Bytes body(5, 0);
  Put32(body, 0xABCD1234);
  Put64(body, 4);  // B
  Put64(body, 1);  // A: 512 * 1 + 2 * 4 = 520 bytes follow
  const Bytes archive = Concat({MainBlock(), Block(0x58, 0, body), Pattern(520, 9),
                                StoredFile("after", Pattern(3)), EndBlock()});
  Harness h;
  std::vector<EntryRecord> r;
  engine::ArchiveInfo info{};
  ASSERT_EQ(h.List(WriteArchive(dir, "a.vlr", archive), &r, &info), kResultOk);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].blockPosition, 25u + 32 + 520);
  EXPECT_EQ(info.recoveryValue, 0xABCD1234u);
}

TEST(Comments, ArchiveCommentInEachEncoding) {
  ASSERT_TRUE(plat::SetCodePages(1252, 850));
  struct Case {
    Bytes block;
    std::string text;
  } cases[] = {
      {CommentBlock({'A', 0xE4}), "A\xe4"},                   // ANSI
      {CommentBlock({'O', 0x84}, 0x0040), "O\xe4"},           // OEM 850: 0x84 is a-umlaut
      {CommentBlock({'U', 0, 0xE4, 0, 0xAC, 0x20}, 0x4000), "U\xe4\x80"},  // UTF-16LE, euro sign
      {CommentBlock({}), ""},                                 // size 13: empty, no error
  };
  for (const auto& c : cases) {
    TempDir dir;
    const Bytes archive = Concat({MainBlock(0x20), c.block, StoredFile("x", Pattern(2)), EndBlock()});
    Harness h;
    std::vector<EntryRecord> r;
    engine::ArchiveInfo info{};
    ASSERT_EQ(h.List(WriteArchive(dir, "a.vlr", archive), &r, &info), kResultOk) << c.text;
    EXPECT_EQ(h.archiveComment, c.text);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].blockPosition, 25 + c.block.size());
    EXPECT_EQ(info.comments, 1u);
  }
}

TEST(Comments, EntryCommentAndBadCommentBlocks) {
  struct Case {
    Bytes comment;
    ResultCode result;
  } cases[] = {
      {CommentBlock({'o', 'k'}), kResultOk},
      {Block('Q', 0, Bytes(8, 'x')), kResultBadData},          // not a comment block
      {CommentBlock(Bytes(8192 - 12, 'x')), kResultBadData},   // size 8193
      {CommentBlock(Bytes(8192 - 13, 'x')), kResultOk},        // size 8192
      {Block(0x43, 0, Bytes(3, 'x')), kResultBadData},         // shorter than its fixed part
  };
  for (const auto& c : cases) {
    TempDir dir;
    const Bytes data = Pattern(4);
    FileSpec f{.name = "f", .flags = 0x20, .crc = CrcOf(data), .packed = 4, .unpacked = 4};
    const Bytes archive = Concat({MainBlock(), FileBlock(f), c.comment, data, EndBlock()});
    Harness h;
    std::vector<EntryRecord> r;
    engine::ArchiveInfo info{};
    EXPECT_EQ(h.List(WriteArchive(dir, "a.vlr", archive), &r, &info), c.result);
    if (c.result == kResultOk) {
      ASSERT_EQ(r.size(), 1u);
      EXPECT_EQ(h.listedComments[0].size(), c.comment.size() - 13);
      EXPECT_EQ(info.comments, 2u);
    }
  }
}

// A block's header length sums the disk lengths of its header, sub-blocks and comment:
// 65,537 sub-blocks of 64 KiB pass 4 GiB, and a 32-bit sum would wrap and send the walk
// back to an offset it has read (a 4 GiB fixture is no test to run on every build).
static_assert(sizeof(EntryRecord::headerLength) == 8 &&
              sizeof(EntryRecord::blockPosition) == 8);

TEST(HeaderDamage, IsReportedByKind) {
  const Bytes good = StoredFile("a", Pattern(3));
  Bytes badCrc = good;
  badCrc[0] ^= 1;
  Bytes tooSmall = good;
  tooSmall[5] = 6;  // size field below seven
  tooSmall[6] = 0;
  const u16 crc = HeaderCrc(tooSmall.data() + 2, 4);
  tooSmall[0] = static_cast<u8>(crc);
  tooSmall[1] = static_cast<u8>(crc >> 8);
  FileSpec shortName{.name = "abc"};
  Bytes nameBeyond = FileBlock(shortName);
  nameBeyond[33] = 9;  // the name would run past the header
  const u16 crc2 = HeaderCrc(nameBeyond.data() + 2, nameBeyond.size() - 2);
  nameBeyond[0] = static_cast<u8>(crc2);
  nameBeyond[1] = static_cast<u8>(crc2 >> 8);
  struct Case {
    const char* what;
    Bytes tail;
    ResultCode result;
  } cases[] = {
      {"crc mismatch", badCrc, kResultBadData},
      {"size below seven", tooSmall, kResultBadData},
      {"name beyond the header", nameBeyond, kResultBadData},
      {"three header bytes", Bytes(good.begin(), good.begin() + 3), kResultFileAccess},
      {"header cut after ten bytes", Bytes(good.begin(), good.begin() + 10), kResultFileAccess},
      // The blocks end with the end block: a volume that stops before it is cut short.
      {"end of file at a block boundary", {}, kResultFileAccess},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const Bytes archive = Concat({MainBlock(), StoredFile("first", Pattern(2)), c.tail});
    Harness h;
    std::vector<EntryRecord> r;
    EXPECT_EQ(h.List(WriteArchive(dir, "a.vlr", archive), &r), c.result) << c.what;
    EXPECT_EQ(r.size(), 1u) << c.what;  // the entry before the damage is listed
  }
}

}  // namespace
}  // namespace vlr::test
