// One archive with every kind of block, built byte by byte, read by the product's reader
// in-process (List, Extract, Test) and by the tool: names, sizes, times, attributes,
// comments in three encodings, sub-block chains, recovery data, blocks of unknown types
// and the archive information record.
#include <gtest/gtest.h>

#include <filesystem>

#include "conformance/archive_writer.h"
#include "conformance/engine_harness.h"
#include "conformance/environment.h"
#include "conformance/lz_writer.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace vlr::conf {
namespace {

// What the reader should report for one entry. The rows in BuildSink fill it by position, so a
// field that is moved or inserted here shifts the values in all of them.
struct Expected {
  std::string name;     // cleaned name as the reader reports it (ANSI)
  std::string onDisk;   // relative POSIX path after extraction (UTF-8), empty for folders
  u32 type, flags, attributes, dosTime, crc, method, infoByte, nameLength;
  // Zero for folders. For compressed files the two differ, and the totals in the information
  // record are summed from them.
  u64 packed, unpacked;
  std::string comment;  // ANSI
  Bytes data;
  // Passed as 0 in the rows, like headerLength, and filled in by the add lambda, which knows the
  // place in the file.
  u64 blockPosition;
  u32 headerLength;
  bool hasTimes;
};

// The entries are in archive order, because the list test compares them with the reader's entries
// by index.
struct Sink {
  Bytes file;
  std::vector<Expected> entries;
};

const u64 kCreation = FileTimeOf(2001, 2, 3, 4, 5, 6);
const u64 kAccess = FileTimeOf(2019, 7, 8, 9, 10, 12);
const u64 kWrite = FileTimeOf(2020, 1, 31, 23, 59, 58);

// Writes the blocks and, beside them, what the reader should make of each entry. Recovery data and
// unknown blocks lie between the files, so the entries behind them are only found if the reader
// skips exactly the right number of bytes.
Sink BuildSink() {
  Sink s;
  Archive a;
  // The flag announces an archive comment, so the comment block has to come next.
  a.Add(MainBlock(kMainComment));
  a.Add(CommentBlock(0, ToBytes("Archive comment, plain ANSI")));
  // Adds the header, the blocks that belong to it and then the data, and completes the expected
  // entry on the way.
  auto add = [&](Expected e, const Bytes& header, const std::vector<Bytes>& more, const Bytes& data) {
    // Must be taken before the header is added: the size so far is the offset at which the block
    // starts.
    e.blockPosition = a.Serialize().size();
    e.headerLength = static_cast<u32>(header.size());
    a.Add(header);
    for (const auto& m : more) {
      a.Add(m);
      // The header length covers the sub-blocks and the comment block too, so block position plus
      // header length is where the data starts.
      e.headerLength += static_cast<u32>(m.size());
    }
    if (!data.empty()) a.Data(data);
    s.entries.push_back(e);
  };

  {  // Stored, read-only, dictionary exponent 3 (the first entry gives the dictionary).
    FileFields f;
    f.name = "docs\\readme.txt";
    // Exponent 3 stands for 32 KiB * 2^3 = 256 KiB. The next file has exponent 5, so the
    // information record shows whether the first entry decides.
    f.flags = DictionaryBits(3);
    f.attributes = 0x21;
    f.dosTime = DosTimeOf(2012, 10, 2, 15, 11, 20);
    const Bytes data = SampleText(3000, 1);
    f.crc = CrcRegister(data);
    f.packedSize = f.unpackedSize = data.size();
    add({f.name, "docs/readme.txt", kTypeFile, f.flags, f.attributes, f.dosTime, f.crc, 0, 20,
         15, data.size(), data.size(), "", data, 0, 0, false},
        FileBlock(f), {}, data);
  }
  {  // 64-bit sizes, a time sub-block and another tag in a chain, an OEM comment after them.
    FileFields f;
    f.name = "docs\\wide.bin";
    // The flag for wide sizes isn't in f.flags; FileBlock sets it because of this field, and the
    // expected flags below add it.
    f.wide = true;
    f.flags = kFileSubBlocks | kFileComment | DictionaryBits(5);
    f.dosTime = DosTimeOf(1999, 12, 31, 23, 59, 58);
    f.infoByte = 29;
    const Bytes data = Noise(2).Fill(500);
    f.crc = CrcRegister(data);
    f.packedSize = f.unpackedSize = data.size();
    // The first argument of a sub-block tells whether another follows: true on the times, false on
    // "SUVL", which ends the chain. Only then comes the comment block. Its OEM byte 0x82 is
    // reported as the ANSI byte 0xE9.
    add({f.name, "docs/wide.bin", kTypeFile, u32{f.flags} | kFileWideSizes, 0x20, f.dosTime, f.crc, 0,
         29, 13, data.size(), data.size(), "caf\xE9 au lait", data, 0, 0, true},
        FileBlock(f),
        {TimesSubBlock(true, kCreation, kAccess, kWrite), SubBlock(false, "SUVL", Bytes(20, 7)),
         CommentBlock(kCommentOem, ToBytes("caf\x82 au lait"))},
        data);
  }
  // Folders: one stored without its trailing backslash and with a comment (not counted in
  // the information record), one read-only with a time sub-block.
  add({"emptydir\\", "", kTypeFolder, kFileComment, 0x10, 0, 0, 0, 0, 8, 0, 0, "folder note", {}, 0,
       0, false},
      FolderBlock(kFileComment, 0x10, "emptydir"), {CommentBlock(0, ToBytes("folder note"))}, {});
  // The stored name already has its backslash, so the name length is 3. For "emptydir" the reader
  // adds one to the name, but the reported length stays 8, as stored.
  add({"ro\\", "", kTypeFolder, kFileSubBlocks, 0x11, 0, 0, 0, 0, 3, 0, 0, "", {}, 0, 0, true},
      FolderBlock(kFileSubBlocks, 0x11, "ro\\"), {TimesSubBlock(false, kCreation, kAccess, kWrite)},
      {});
  {  // OEM name, compressed with the independent LZ writer.
    FileFields f;
    f.name = "oem\x82.txt";
    f.flags = kFileOemName | DictionaryBits(3);
    f.method = 2;
    const Bytes data = SampleText(20000, 3);
    // The window of 2^18 bytes is 256 KiB, the same as the dictionary exponent 3 in the flags.
    lz::Writer w(1u << 18);
    const Bytes packed = lz::CompressEntry(w, data, {}, false);
    f.crc = CrcRegister(data);
    f.packedSize = packed.size();
    f.unpackedSize = data.size();
    // The name has three forms: OEM 0x82 in the archive, ANSI 0xE9 in the list and the UTF-8 pair
    // C3 A9 on disk.
    add({"oem\xE9.txt", "oem\xC3\xA9.txt", kTypeFile, f.flags, 0x20, f.dosTime, f.crc, 2, 20, 8,
         packed.size(), data.size(), "", data, 0, 0, false},
        FileBlock(f), {}, packed);
  }
  // Recovery block: value kept, 512 * 1 + 2 * 4 bytes of data skipped.
  a.Add(RecoveryBlock(0x00C0FFEE, 1, 4));
  // Noise, so a reader that skips too few or too many bytes doesn't meet a valid header by chance.
  a.Data(Noise(4).Fill(520));
  // Blocks of unknown types, one with a chain of two sub-blocks.
  a.Add(Header(0x5A, 0, Bytes(10, 0x44)));
  // The flag 0x8000 announces the chain here. Neither this block nor its sub-blocks may show up in
  // the entry list.
  a.Add(Header(0x51, 0x8000, ToBytes("not an entry")));
  a.Add(SubBlock(true, "ABCD", Bytes(3, 0x44)));
  a.Add(SubBlock(false, "EFGH", ToBytes("D")));
  {  // UTF-16LE entry comment.
    FileFields f;
    f.name = "docs\\utf.txt";
    f.flags = kFileComment;
    const Bytes data = ToBytes("small");
    f.crc = CrcRegister(data);
    f.packedSize = f.unpackedSize = data.size();
    Bytes utf16;
    // Five UTF-16 units make ten bytes, but the reported comment length counts the five ANSI
    // characters.
    for (u16 c : {u16{'G'}, u16{'r'}, u16{0xFC}, u16{0xDF}, u16{'e'}}) Put16(utf16, c);
    add({f.name, "docs/utf.txt", kTypeFile, f.flags, 0x20, f.dosTime, f.crc, 0, 20, 12, 5, 5,
         "Gr\xFC\xDF" "e", data, 0, 0, false},
        FileBlock(f), {CommentBlock(kCommentUtf16, utf16)}, data);
  }
  {  // An empty stored file: the CRC register never moves from its start value.
    FileFields f;
    f.name = "empty.txt";
    // The stored value is the bare register, without the final inversion that would turn it into 0
    // for an empty file.
    f.crc = 0xFFFFFFFF;
    // Differs from the values of the files before it, because the information record takes this
    // byte from the last file.
    f.infoByte = 25;
    add({f.name, "empty.txt", kTypeFile, 0, 0x20, f.dosTime, f.crc, 0, 25, 9, 0, 0, "", {}, 0, 0,
         false},
        FileBlock(f), {}, {});
  }
  a.Add(EndBlock());
  s.file = a.Serialize();
  return s;
}

// Each test runs on a new fixture object, with its own folder and a freshly written archive, so
// what one test extracts can't be seen by another.
class ArchiveRead : public testing::Test {
 protected:
  void SetUp() override {
    sink = BuildSink();
    path = dir.Join("sink.vlr");
    WriteFile(path, sink.file);
  }
  test::TempDir dir;
  Sink sink;
  std::string path;
};

TEST_F(ArchiveRead, ListReportsEveryEntryField) {
  const ListOutcome l = ListArchive(path);
  ASSERT_EQ(l.open, kResultOk);
  EXPECT_EQ(l.list, kResultOk);
  EXPECT_EQ(l.archiveComment, "Archive comment, plain ANSI");
  // Has to stop the test on a mismatch, since the loop uses the same index for both lists.
  ASSERT_EQ(l.entries.size(), sink.entries.size());
  for (std::size_t i = 0; i < l.entries.size(); ++i) {
    const Expected& e = sink.entries[i];
    const engine::EntryRecord& r = l.entries[i].record;
    SCOPED_TRACE(e.name);
    EXPECT_STREQ(r.name, e.name.c_str());
    // The length as stored in the archive, which for "emptydir\" is one less than the length of
    // the reported name.
    EXPECT_EQ(r.nameLength, e.nameLength);
    EXPECT_EQ(r.type, e.type);
    EXPECT_EQ(r.flags, e.flags);
    EXPECT_EQ(r.attributes, e.attributes);
    EXPECT_EQ(r.packedSize, e.packed);
    EXPECT_EQ(r.unpackedSize, e.unpacked);
    EXPECT_EQ(r.blockPosition, e.blockPosition);
    EXPECT_EQ(r.headerLength, e.headerLength);
    EXPECT_EQ(l.entries[i].comment, e.comment);
    EXPECT_EQ(r.commentLength, e.comment.size());
    EXPECT_EQ(r.hasTimes, e.hasTimes);
    EXPECT_EQ(r.encryption, 0u);
    // These fields are compared for files only; for folders the expected values are just zeros as
    // fillers.
    if (e.type == kTypeFile) {
      EXPECT_EQ(r.dosTime, e.dosTime);
      EXPECT_EQ(r.crc, e.crc);
      EXPECT_EQ(r.method, e.method);
      EXPECT_EQ(r.version, 20u);
      EXPECT_EQ(r.infoByte, e.infoByte);
    }
    if (e.hasTimes) {  // stored in UTC, reported in local time
      EXPECT_EQ(r.creationTime, kCreation + kLocalOffset);
      EXPECT_EQ(r.accessTime, kAccess + kLocalOffset);
      EXPECT_EQ(r.writeTime, kWrite + kLocalOffset);
    }
  }
  // The information record.
  const engine::ArchiveInfo& i = l.info;
  // Folders count neither in the totals nor in the file count: of the seven entries five are
  // files.
  u64 packed = 0, unpacked = 0;
  for (const auto& e : sink.entries)
    if (e.type == kTypeFile) packed += e.packed, unpacked += e.unpacked;
  EXPECT_EQ(i.fileCount, 5u);
  EXPECT_EQ(i.packedTotal, packed);
  EXPECT_EQ(i.unpackedTotal, unpacked);
  // A whole percentage, rounded down by the integer division.
  EXPECT_EQ(i.ratio, packed * 100 / unpacked);
  EXPECT_EQ(i.dictionaryKiB, 256u);
  // The archive comment and those of wide.bin and utf.txt; the note on the folder is left out.
  EXPECT_EQ(i.comments, 3u);
  EXPECT_EQ(i.recoveryValue, 0x00C0FFEEu);
  EXPECT_EQ(i.infoByte, 25u);  // of the last listed file
  // Follows from the files being of version 20, which is also reported as 2.0.
  EXPECT_EQ(i.newFormat, 1u);
  EXPECT_EQ(i.majorVersion, 2u);
  EXPECT_EQ(i.minorVersion, 0u);
  EXPECT_EQ(i.encryption, 0u);
  EXPECT_EQ(i.solid, 0u);
  EXPECT_EQ(i.multiVolume, 0u);
  EXPECT_EQ(i.encryptedHeaders, 0u);
  EXPECT_EQ(i.verified, 0u);
}

TEST_F(ArchiveRead, ExtractWritesBytesTimesAndAttributes) {
  const std::string out = dir.Join("out");
  const RunOutcome r = ExtractArchive(path, out);
  ASSERT_EQ(r.open, kResultOk);
  ASSERT_EQ(r.run, kResultOk);
  std::vector<std::pair<std::string, Bytes>> want;
  for (const auto& e : sink.entries)
    if (e.type == kTypeFile) want.push_back({e.onDisk, e.data});
  // The archive order isn't alphabetical (docs/utf.txt comes after the OEM name), and the lists
  // are compared element by element. The folders aren't in this list and are checked on their own.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(FilesBelow(out), want);
  EXPECT_TRUE(std::filesystem::is_directory(out + "/emptydir"));
  EXPECT_TRUE(std::filesystem::is_directory(out + "/ro"));
  for (const auto& e : sink.entries) {
    if (e.type != kTypeFile) continue;
    SCOPED_TRACE(e.name);
    FindRecord f{};
    ASSERT_TRUE(plat::Find(Internal(out + "/" + e.onDisk).c_str(), &f));
    // Without restoring the stored times every file gets its DOS time, taken as local.
    const u32 d = e.dosTime;
    // Unpacks the DOS fields: years since 1980 in the top seven bits, then month, day, hour,
    // minute and seconds in steps of two. For readme.txt that is 32 for 2012 and 10 for second 20.
    // wide.bin must show its DOS time of 1999 here too, although it carries a time sub-block.
    const u64 local = FileTimeOf(1980 + (d >> 25), (d >> 21) & 15, (d >> 16) & 31, (d >> 11) & 31,
                                 (d >> 5) & 63, 2 * (d & 31));
    // The file system keeps UTC, so the local offset is taken off again.
    EXPECT_EQ(f.writeTime, local - kLocalOffset);
    // Only the read-only bit is compared. readme.txt, stored with 0x21, is the file that has it
    // set.
    EXPECT_EQ(f.attributes & 1u, e.attributes & 1u);
  }
}

TEST_F(ArchiveRead, RestoredTimesComeFromTheTimeSubBlock) {
  const std::string out = dir.Join("out");
  // The lambda changes only these two options; the others keep the values the harness gives them.
  const RunOutcome r = ExtractArchive(path, out, nullptr, [](engine::ExtractOptions& o) {
    o.restoreTimes = 1;
    o.attributeMode = 1;  // without the archive bit: read-only survives
  });
  ASSERT_EQ(r.run, kResultOk);
  FindRecord f{};
  ASSERT_TRUE(plat::Find(Internal(out + "/docs/wide.bin").c_str(), &f));
  // No offset here: the sub-block holds UTC and so does the file system, while the list adds the
  // offset for display.
  EXPECT_EQ(f.writeTime, kWrite);
  EXPECT_EQ(f.accessTime, kAccess);
  ASSERT_TRUE(plat::Find(Internal(out + "/docs/readme.txt").c_str(), &f));
  EXPECT_EQ(f.attributes & 1u, 1u);
}

TEST_F(ArchiveRead, TestAndTheTool) {
  EXPECT_EQ(TestArchive(path).run, kResultOk);
  const auto l = Tool({"l", path});
  EXPECT_EQ(l.exitCode, 0) << l.err;
  // Only the last part of each path is looked for, so the check doesn't depend on how the tool
  // prints folders.
  for (const char* name : {"readme.txt", "wide.bin", "utf.txt", "empty.txt", "emptydir"})
    EXPECT_NE(l.out.find(name), std::string::npos) << name << "\n" << l.out;
  EXPECT_NE(l.out.find("Archive comment, plain ANSI"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("caf\xC3\xA9 au lait"), std::string::npos) << l.out;  // UTF-8 on the terminal
  const auto t = Tool({"t", path});
  EXPECT_EQ(t.exitCode, 0) << t.out << t.err;
  const std::string out = dir.Join("tool");
  // With --times the tool must restore the stored write time, as restoreTimes does in-process; the
  // check on wide.bin below relies on it.
  const auto x = Tool({"x", "-o", out, "--times", path});
  ASSERT_EQ(x.exitCode, 0) << x.out << x.err;
  std::vector<std::pair<std::string, Bytes>> want;
  for (const auto& e : sink.entries)
    if (e.type == kTypeFile) want.push_back({e.onDisk, e.data});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(FilesBelow(out), want);
  FindRecord f{};
  ASSERT_TRUE(plat::Find(Internal(out + "/docs/wide.bin").c_str(), &f));
  EXPECT_EQ(f.writeTime, kWrite);
}

// Shows which entries decide the summary fields, with small archives that differ in dictionary,
// version or encryption.
TEST(ArchiveFacts, InformationRecordFromDictionaryAndVersions) {
  struct Case {
    const char* name;
    Archive archive;
    u32 dictionary, newFormat, major, minor, fileCount, infoByte, encryption;
  };
  // Puts the given blocks between a main block without flags and the end block. The files are
  // headers without data, which is enough for listing.
  auto archive = [](std::initializer_list<Bytes> blocks) {
    Archive a;
    a.Add(MainBlock(0));
    for (const Bytes& b : blocks) a.Add(b);
    a.Add(EndBlock());
    return a;
  };
  FileFields v11;
  v11.name = "old.txt";
  v11.version = 11;
  v11.infoByte = 7;
  // The files are empty, so their CRC is the start value of the register.
  v11.crc = 0xFFFFFFFF;
  v11.flags = DictionaryBits(8);  // 8192 KiB
  FileFields v11small = v11;
  v11small.flags = DictionaryBits(2);
  FileFields big = v11;
  // The exponent runs from 0 to 10; 11 isn't taken as 65536 KiB but falls back to the smallest
  // size.
  big.flags = DictionaryBits(11);  // beyond 10: 32 KiB
  big.version = 20;
  FileFields aes = big;
  // Replaces all flags, including the dictionary bits copied from big, so these archives report 32
  // KiB through exponent 0.
  aes.flags = kFileAes128;
  aes.name = "aes.txt";
  FileFields aes2 = aes;
  aes2.flags = kFileAes256;
  aes2.name = "aes2.txt";
  // Either a version 20 file or a large dictionary makes the format new: the folder with 8192 KiB
  // gives 2.0 without any file, while version 11 files keep 1.1 even with that dictionary. Without
  // files the info byte is 3. With two encrypted files the later one decides: 2 for AES-128, 4 for
  // AES-256.
  Case cases[] = {
      {"8192 KiB, all files of version 11", archive({FileBlock(v11)}), 8192, 1, 1, 1, 1, 7, 0},
      {"8192 KiB from a folder, no file", archive({FolderBlock(DictionaryBits(8), 0x10, "f")}), 8192, 1,
       2, 0, 0, 3, 0},
      {"version 11 with a small dictionary", archive({FileBlock(v11small)}), 128, 0, 1, 1, 1, 7, 0},
      {"exponent 11 gives 32 KiB", archive({FileBlock(big)}), 32, 1, 2, 0, 1, 7, 0},
      {"no entries at all", archive({}), 32, 0, 1, 1, 0, 3, 0},
      {"last encrypted file of kind 1", archive({FileBlock(aes2), FileBlock(aes)}), 32, 1, 2, 0, 2, 7, 2},
      {"last encrypted file of kind 2", archive({FileBlock(aes), FileBlock(aes2)}), 32, 1, 2, 0, 2, 7, 4},
  };
  test::TempDir dir;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes to the same path, so the list has to be read before the next case replaces
    // the file.
    const std::string path = dir.Join("info.vlr");
    WriteFile(path, c.archive.Serialize());
    const ListOutcome l = ListArchive(path);
    ASSERT_EQ(l.open, kResultOk);
    EXPECT_EQ(l.list, kResultOk);
    EXPECT_EQ(l.info.dictionaryKiB, c.dictionary);
    EXPECT_EQ(l.info.newFormat, c.newFormat);
    EXPECT_EQ(l.info.majorVersion, c.major);
    EXPECT_EQ(l.info.minorVersion, c.minor);
    EXPECT_EQ(l.info.fileCount, c.fileCount);
    EXPECT_EQ(l.info.infoByte, c.infoByte);
    EXPECT_EQ(l.info.encryption, c.encryption);
  }
}

TEST(ArchiveFacts, CommentBlockRules) {
  struct Case {
    const char* name;
    Archive archive;
    ResultCode want;
    std::string comment;
  };
  // The main block announces a comment, and whatever block is passed in takes its place. The file
  // behind it shows that reading goes on after a valid comment.
  auto withComment = [](const Bytes& comment) {
    Archive a;
    a.Add(MainBlock(kMainComment));
    a.Add(comment);
    a.Stored("f.txt", ToBytes("x"));
    a.Add(EndBlock());
    return a;
  };
  // The limit applies to the whole block with its 13 header bytes: 8179 characters make exactly
  // 8192 bytes, and one more is refused.
  Bytes longest(8192 - 13, 'c');
  Bytes tooLong(8193 - 13, 'c');
  Archive entryWrongType;
  entryWrongType.Add(MainBlock(0));
  FileFields f;
  f.name = "f.txt";
  f.flags = kFileComment;
  f.crc = CrcRegister(ToBytes("x"));
  f.unpackedSize = 1;
  // The file's flags promise a comment, but the block that follows is of type 0x58.
  entryWrongType.File(f, ToBytes("x"), {}, Header(0x58, 0, Bytes(20, 0)));
  entryWrongType.Add(EndBlock());
  Case cases[] = {
      {"empty comment of 13 bytes", withComment(CommentBlock(0, {})), kResultOk, ""},
      {"comment of 8192 bytes", withComment(CommentBlock(0, longest)), kResultOk,
       std::string(longest.begin(), longest.end())},
      {"comment of 8193 bytes", withComment(CommentBlock(0, tooLong)), kResultBadData, ""},
      {"archive comment of another type", withComment(Header(0x44, 0, Bytes(30, 0))), kResultBadData, ""},
      {"entry comment of another type", entryWrongType, kResultBadData, ""},
  };
  test::TempDir dir;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Join("c.vlr");
    WriteFile(path, c.archive.Serialize());
    const ListOutcome l = ListArchive(path);
    // Takes the first failure, whether it comes while opening, before any entry is read, or while
    // listing. The table therefore doesn't fix which of the two steps has to notice the bad block.
    EXPECT_EQ(l.open ? l.open : l.list, c.want);
    // After a failure the comment text isn't checked, so the empty strings in those rows are only
    // fillers.
    if (c.want == kResultOk) {
      EXPECT_EQ(l.archiveComment, c.comment);
    }
  }
}

}  // namespace
}  // namespace vlr::conf
