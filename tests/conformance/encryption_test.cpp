// Encrypted entries (AES-128 with the MD5 key, AES-256 with the SHA-256 key, ECB over the
// zero-padded packed data) and encrypted headers (every block after the main block framed
// as a length and Blowfish-encrypted bytes), made with libcrypto directly and read by the
// product's reader with passwords from its callbacks.
#include <gtest/gtest.h>

#include <algorithm>

#include "conformance/archive_writer.h"
#include "conformance/engine_harness.h"
#include "conformance/lz_writer.h"
#include "support/temp_dir.h"

namespace vlr::conf {
namespace {

struct Entry {
  std::string name;
  Bytes data;
};

// Files of every kind of encryption; plain, stored and compressed.
struct Fixture {
  std::vector<Entry> entries;
  Archive archive;
};

Fixture EncryptedEntries(const std::string& password, u16 mainFlags = 0) {
  Fixture fx;
  Archive& a = fx.archive;
  a.Add(MainBlock(mainFlags));
  auto stored = [&](const std::string& name, const Bytes& data, u32 kind, u16 extra = 0) {
    FileFields f;
    f.name = name;
    f.flags = static_cast<u16>((kind == 1 ? kFileAes128 : kind == 2 ? kFileAes256 : 0) | extra);
    f.crc = CrcRegister(data);
    f.unpackedSize = data.size();
    a.File(f, kind ? EncryptEntry(kind, password, data) : data);
    fx.entries.push_back({name, data});
  };
  auto packed = [&](const std::string& name, const Bytes& data, u32 kind, const lz::FilterParams* filter) {
    lz::Writer w(1u << 15);
    lz::EntryPlan plan;
    plan.filter = filter;
    FileFields f;
    f.name = name;
    f.method = 2;
    f.filterHeader = filter ? 1 : 0;
    f.flags = static_cast<u16>((kind == 1 ? kFileAes128 : kFileAes256) | DictionaryBits(0));
    f.crc = CrcRegister(data);
    f.unpackedSize = data.size();
    a.File(f, EncryptEntry(kind, password, lz::CompressEntry(w, data, plan, false)));
    fx.entries.push_back({name, data});
  };
  stored("plain.txt", ToBytes("not encrypted"), 0);
  stored("aes128.txt", SampleText(1000, 1), 1);   // 1000: the last cipher block is padded
  stored("aes256.bin", Noise(2).Fill(4096), 2);   // a whole number of blocks
  lz::FilterParams delta;
  delta.flags = 4;
  delta.deltaStart = 10;
  // Longer than one 16 KiB refill of the bit reader, so decryption runs over several reads.
  packed("dir\\lz128.txt", SampleText(90000, 3), 1, nullptr);
  packed("dir\\lz256.txt", SampleText(40000, 4), 2, &delta);
  stored("empty.txt", {}, 2);
  stored("big.bin", Noise(7).Fill(200001), 1);  // several 64 KiB reads, a padded last block
  stored("both.txt", ToBytes("both bits: the first kind wins"), 1, kFileAes256);
  return fx;
}

std::vector<std::pair<std::string, Bytes>> Files(const Fixture& fx) {
  std::vector<std::pair<std::string, Bytes>> out;
  for (const auto& e : fx.entries) {
    std::string n = e.name;
    for (char& ch : n)
      if (ch == '\\') ch = '/';
    out.push_back({n, e.data});
  }
  std::sort(out.begin(), out.end());
  return out;
}

class Encryption : public testing::Test {
 protected:
  test::TempDir dir;
};

TEST_F(Encryption, EntriesOfBothKindsWithOnePassword) {
  Fixture fx = EncryptedEntries("s3cret");
  fx.archive.Add(EndBlock());
  const std::string path = dir.Join("enc.vlr");
  WriteFile(path, fx.archive.Serialize());

  Answers ans;
  ans.filePasswords = {"s3cret"};
  const std::string out = dir.Join("out");
  EXPECT_EQ(ExtractArchive(path, out, &ans).run, kResultOk);
  EXPECT_EQ(FilesBelow(out), Files(fx));
  // Asked once, for the first encrypted entry, with its file-name part.
  EXPECT_EQ(ans.filePrevious, (std::vector<std::string>{""}));
  EXPECT_EQ(ans.fileNames, (std::vector<std::string>{"aes128.txt"}));

  const ListOutcome l = ListArchive(path);
  ASSERT_EQ(l.entries.size(), fx.entries.size());
  const u32 kinds[] = {0, 1, 2, 1, 2, 2, 1, 1};
  for (std::size_t i = 0; i < l.entries.size(); ++i) EXPECT_EQ(l.entries[i].record.encryption, kinds[i]);
  EXPECT_EQ(l.info.encryption, 2u);  // the last encrypted file is AES-128
}

TEST_F(Encryption, WrongPasswordIsAskedAgainAndWrittenOnce) {
  Fixture fx = EncryptedEntries("right");
  fx.archive.Add(EndBlock());
  const std::string path = dir.Join("enc.vlr");
  WriteFile(path, fx.archive.Serialize());

  Answers ans;
  ans.filePasswords = {"wrong", "right"};
  const std::string out = dir.Join("out");
  EXPECT_EQ(ExtractArchive(path, out, &ans).run, kResultOk);
  EXPECT_EQ(FilesBelow(out), Files(fx));
  EXPECT_EQ(ans.filePrevious, (std::vector<std::string>{"", "wrong"}));
  // The entry was begun once and finished once: the retry goes back inside the entry.
  std::vector<ResultCode> aes128;
  for (const auto& d : ans.done)
    if (d.first == "aes128.txt") aes128.push_back(d.second);
  EXPECT_EQ(aes128, (std::vector<ResultCode>{kResultOk}));
  EXPECT_EQ(std::count(ans.begun.begin(), ans.begun.end(), "\\aes128.txt"), 1);

  // Cancelling the prompt ends the run; the entry's target is gone.
  Answers cancel;
  cancel.filePasswords = {"wrong"};
  const std::string out2 = dir.Join("out2");
  EXPECT_EQ(ExtractArchive(path, out2, &cancel).run, kResultUserAbort);
  EXPECT_TRUE(Exists(out2 + "/plain.txt"));
  EXPECT_FALSE(Exists(out2 + "/aes128.txt"));

  // The two kinds use different digests of the same password: an entry marked AES-256
  // whose data was encrypted with AES-128 under the MD5 key does not decrypt.
  Archive mixed;
  mixed.Add(MainBlock(0));
  const Bytes data = SampleText(500, 9);
  FileFields f;
  f.name = "mixed.txt";
  f.flags = kFileAes256;
  f.crc = CrcRegister(data);
  f.unpackedSize = data.size();
  mixed.File(f, EncryptEntry(1, "right", data));
  mixed.Add(EndBlock());
  WriteFile(path, mixed.Serialize());
  Answers once;
  once.filePasswords = {"right"};
  EXPECT_EQ(TestArchive(path, &once).run, kResultUserAbort);  // asked again, then cancelled
  EXPECT_EQ(once.filePrevious, (std::vector<std::string>{"", "right"}));
}

TEST_F(Encryption, EncryptedHeadersHideEveryBlock) {
  const std::string header = "header pw";
  Fixture fx = EncryptedEntries("entry pw", kMainEncryptedHeaders | kMainComment);
  // The archive comment right after the main block, framed like every other block.
  fx.archive.pieces.insert(fx.archive.pieces.begin() + 1,
                           {true, CommentBlock(0, ToBytes("hidden comment"))});
  // A file with a sub-block chain and an entry comment, a recovery block, an unknown block.
  FileFields f;
  f.name = "times.txt";
  f.flags = kFileSubBlocks | kFileComment;
  const Bytes data = SampleText(300, 5);
  f.crc = CrcRegister(data);
  f.unpackedSize = data.size();
  fx.archive.File(f, data,
                  {TimesSubBlock(true, FileTimeOf(2010, 1, 1, 0, 0, 0), FileTimeOf(2011, 1, 1, 0, 0, 0),
                                 FileTimeOf(2012, 1, 1, 0, 0, 0)),
                   SubBlock(false, "LAVL", Bytes(5, 1))},
                  CommentBlock(0, ToBytes("entry note")));
  fx.entries.push_back({"times.txt", data});
  fx.archive.Add(RecoveryBlock(77, 0, 3));
  fx.archive.Data(Bytes(6, 0xAB));
  fx.archive.Add(Header(0x7A, 0, Bytes(9, 9)));
  fx.archive.Add(EndBlock());
  std::vector<std::size_t> starts;
  const Bytes file = fx.archive.Serialize(&header, &starts);
  const std::string path = dir.Join("hidden.vlr");
  WriteFile(path, file);
  // Not a single plain name is left in the file.
  EXPECT_EQ(std::search(file.begin(), file.end(), f.name.begin(), f.name.end()), file.end());

  // A wrong header password is asked again (never reported as invalid data); the entry
  // password is separate.
  Answers ans;
  ans.headerPasswords = {"not it", header};
  ans.filePasswords = {"entry pw"};
  const ListOutcome l = ListArchive(path, &ans);
  ASSERT_EQ(l.open, kResultOk);
  EXPECT_EQ(l.list, kResultOk);
  EXPECT_EQ(ans.headerPrevious, (std::vector<std::string>{"", "not it"}));
  EXPECT_EQ(l.archiveComment, "hidden comment");
  EXPECT_EQ(l.info.encryptedHeaders, 1u);
  EXPECT_EQ(l.info.recoveryValue, 77u);
  ASSERT_EQ(l.entries.size(), fx.entries.size());
  const Listed& t = l.entries.back();
  EXPECT_STREQ(t.record.name, "times.txt");
  EXPECT_EQ(t.comment, "entry note");
  EXPECT_TRUE(t.record.hasTimes);
  // Positions and lengths are those on disk: the block's length prefix, and L + 2 per header.
  const std::size_t fileBlock = fx.archive.pieces.size() - 9;
  EXPECT_EQ(t.record.blockPosition, starts[fileBlock]);
  EXPECT_EQ(t.record.headerLength, starts[fileBlock + 4] - starts[fileBlock]);

  Answers run;
  run.headerPasswords = {header};
  run.filePasswords = {"entry pw"};
  const std::string out = dir.Join("out");
  EXPECT_EQ(ExtractArchive(path, out, &run).run, kResultOk);
  EXPECT_EQ(FilesBelow(out), Files(fx));

  // Cancelling the header password: 28001 at Open, nothing read.
  Answers cancel;
  EXPECT_EQ(ListArchive(path, &cancel).open, kResultUserAbort);
}

TEST_F(Encryption, LongPasswordsAndSplitEncryptedEntries) {
  // A 270-character password: the header key uses its first 260 bytes, the entry keys all.
  std::string pw(270, 'p');
  for (std::size_t i = 0; i < pw.size(); ++i) pw[i] = static_cast<char>('a' + i % 26);
  const Bytes data = SampleText(50000, 6);
  lz::Writer w(1u << 15);
  const Bytes enc = EncryptEntry(2, pw, lz::CompressEntry(w, data, {}, false));
  // Two volumes with encrypted headers; the entry is cut at an odd offset.
  const std::size_t cut = 12345;
  FileFields f;
  f.name = "big.txt";
  f.method = 1;
  f.crc = CrcRegister(data);
  f.unpackedSize = data.size();
  Archive v1, v2;
  v1.Add(MainBlock(kMainEncryptedHeaders | kMainVolumes));
  FileFields p1 = f;
  p1.flags = kFileAes256 | kFileToNext;
  p1.crc = 0;
  v1.File(p1, Bytes(enc.begin(), enc.begin() + cut));
  v1.Add(EndBlock());
  v2.Add(MainBlock(kMainEncryptedHeaders | kMainVolumes | kMainLastVolume));
  FileFields p2 = f;
  p2.flags = kFileAes256 | kFileFromPrevious;
  v2.File(p2, Bytes(enc.begin() + cut, enc.end()));
  v2.Add(EndBlock());
  const std::string headerPw = pw.substr(0, 260) + "ignored tail";
  WriteFile(dir.Join("long.vlr"), v1.Serialize(&pw));
  WriteFile(dir.Join("long.001"), v2.Serialize(&headerPw));
  Answers ans;
  ans.headerPasswords = {pw};
  ans.filePasswords = {pw};
  const std::string out = dir.Join("out");
  EXPECT_EQ(ExtractArchive(dir.Join("long.vlr"), out, &ans).run, kResultOk);
  EXPECT_EQ(FilesBelow(out), (std::vector<std::pair<std::string, Bytes>>{{"big.txt", data}}));
  EXPECT_EQ(ans.headerPrevious.size(), 1u);

  // A wrong entry password shows only at the end of the entry, in the second volume: the
  // run goes back to the first volume, asks again and decodes the entry once more.
  Answers retry;
  retry.headerPasswords = {pw};
  retry.filePasswords = {"wrong", pw};
  const std::string out2 = dir.Join("out2");
  EXPECT_EQ(ExtractArchive(dir.Join("long.vlr"), out2, &retry).run, kResultOk);
  EXPECT_EQ(FilesBelow(out2), (std::vector<std::pair<std::string, Bytes>>{{"big.txt", data}}));
  EXPECT_EQ(retry.filePrevious, (std::vector<std::string>{"", "wrong"}));
}

TEST_F(Encryption, ToolTakesThePasswordFromAFile) {
  // One password for the headers and the entries, as the tool's password file gives it.
  Fixture fx = EncryptedEntries("tool password", kMainEncryptedHeaders);
  fx.archive.Add(EndBlock());
  const std::string pw = "tool password";
  const std::string path = dir.Join("tool.vlr");
  WriteFile(path, fx.archive.Serialize(&pw));
  WriteFile(dir.Join("pw.txt"), ToBytes(pw + "\n"));
  const auto x = Tool({"x", "--password-file", dir.Join("pw.txt"), "-o", dir.Join("out"), path});
  EXPECT_EQ(x.exitCode, 0) << x.out << x.err;
  EXPECT_EQ(FilesBelow(dir.Join("out")), Files(fx));
  const auto l = Tool({"l", "--password-file", dir.Join("pw.txt"), path});
  EXPECT_EQ(l.exitCode, 0) << l.err;
  EXPECT_NE(l.out.find("lz256.txt"), std::string::npos) << l.out;
  EXPECT_EQ(Tool({"t", "--password-file", dir.Join("pw.txt"), path}).exitCode, 0);
}

}  // namespace
}  // namespace vlr::conf
