// Signed archives and self-extracting files made with libcrypto directly: a signer key of
// our own, its certificate issued with the development root key, the signature over every
// byte before the 520-byte authenticity block. The reader's information pass must verify
// them, report signer and time, and tell every kind of damage apart.
#include <gtest/gtest.h>

#include "conformance/archive_writer.h"
#include "conformance/engine_harness.h"
#include "conformance/environment.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vlr::conf {
namespace {

const u64 kSigningUtc = FileTimeOf(2012, 10, 2, 15, 11, 20) - kLocalOffset;

class Authenticity : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = LoadPrivateKey(VLR_SOURCE_DIR "/tests/fixtures/keys/dev-root.key").release();
    signer = GenerateRsaKey(1024).release();
  }
  static void TearDownTestSuite() {
    RsaKeyDeleter()(root);
    RsaKeyDeleter()(signer);
  }
  void SetUp() override {
    // Our certificates are issued with the development root key; a build that embeds
    // another root key cannot verify them.
    ASSERT_NE(root, nullptr);
    if (KeyRecord(*root) != test::ReadWholeFile(VLR_ROOT_KEY_FILE))
      GTEST_SKIP() << "the build's root key is not the development key";
  }

  // main block (signed flag) + entries + authenticity block + end block, after `prefix`.
  Bytes Signed(const Bytes& prefix, const Signature& sig, u16 mainFlags = kMainSigned,
               const std::string* headerPassword = nullptr, Archive* tail = nullptr) {
    Archive a;
    a.Add(MainBlock(mainFlags));
    a.Stored("signed.txt", SampleText(2000, 1));
    a.Add(FolderBlock(0, 0x10, "folder"));
    Bytes file = prefix;
    Append(file, a.Serialize(headerPassword));
    Bytes block = AuthenticityBlock(file, sig, *root, *signer);
    Append(file, headerPassword ? FrameHeader(*headerPassword, block) : block);
    Archive end;
    end.Add(MainBlock(0));  // placeholder, dropped: only the later pieces are framed
    if (tail) end.pieces.insert(end.pieces.end(), tail->pieces.begin(), tail->pieces.end());
    end.Add(EndBlock());
    const Bytes rest = end.Serialize(headerPassword);
    file.insert(file.end(), rest.begin() + 25, rest.end());
    return file;
  }

  ListOutcome ListFile(const Bytes& file, Answers* answers = nullptr) {
    const std::string path = dir.Join("signed.vlr");
    WriteFile(path, file);
    return ListArchive(path, answers, {"/"});  // matches nothing, reads everything
  }

  static RsaKey* root;
  static RsaKey* signer;
  test::TempDir dir;
};
RsaKey* Authenticity::root = nullptr;
RsaKey* Authenticity::signer = nullptr;

TEST_F(Authenticity, EveryHashKindVerifies) {
  struct Case {
    u16 kind;
    Bytes tail;
    const char* name;
  };
  const Case cases[] = {{0, {}, "SHA-512"},
                        {1, Bytes(32, 0xA5), "SHA-256, the rest of the digest field is free"},
                        {2, Bytes(48, 0x11), "MD5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Signature sig;
    sig.hashKind = c.kind;
    sig.digestTail = c.tail;
    const ListOutcome l = ListFile(Signed({}, sig));
    ASSERT_EQ(l.open, kResultOk);
    EXPECT_EQ(l.list, kResultOk);
    EXPECT_EQ(l.info.verified, 1u);
    EXPECT_STREQ(l.info.signer, "Conformance Signer");
    EXPECT_EQ(l.info.signingTime, kSigningUtc);  // 2012-10-02 15:11:20 local
  }
  // The tool shows the signer and the signing time in local time before testing.
  const auto t = Tool({"t", dir.Join("signed.vlr")});
  EXPECT_EQ(t.exitCode, 0) << t.err;
  EXPECT_NE(t.out.find("Conformance Signer"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("15:11:20"), std::string::npos) << t.out;
  // An unknown hash kind falls back to MD5 on a fresh reader.
  Signature md5;
  md5.hashKind = 2;
  Bytes file = Signed({}, md5);
  const std::size_t at = file.size() - 7 - 520;  // the block, right before the end block
  Set16(&file[at + 3], 9);
  Bytes block(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + 520));
  FixHeaderCrc(block);
  std::copy(block.begin(), block.end(), file.begin() + static_cast<long>(at));
  EXPECT_EQ(ListFile(file).info.verified, 1u);
  // Signed by the entry flag alone: still checked.
  Signature sig;
  Archive a;
  a.Add(MainBlock(0));
  a.Stored("flagged.txt", ToBytes("entry carries the flag"), kFileSigned);
  Bytes entryFlag = a.Serialize();
  Append(entryFlag, AuthenticityBlock(entryFlag, sig, *root, *signer));
  Append(entryFlag, EndBlock());
  EXPECT_EQ(ListFile(entryFlag).info.verified, 1u);
}

TEST_F(Authenticity, SignedSelfExtractorAndOneChangedByte) {
  SfxSettingsFields s;
  Bytes prefix = test::ReadWholeFile(VLR_SFX_BIN);
  VLR_REQUIRE_SFX_MODULE();
  prefix.resize(std::max<std::size_t>(prefix.size(), 50000), 0);
  Append(prefix, DataBlock(LanguageText(), s));
  const Bytes file = Signed(prefix, Signature{});
  const ListOutcome ok = ListFile(file);
  EXPECT_EQ(ok.list, kResultOk);
  EXPECT_EQ(ok.info.verified, 1u);
  const auto tool = Tool({"l", dir.Join("signed.vlr")});
  EXPECT_EQ(tool.exitCode, 0) << tool.err;
  EXPECT_NE(tool.out.find("Conformance Signer"), std::string::npos) << tool.out;

  struct Case {
    const char* name;
    std::size_t at;
  };
  const Case cases[] = {{"module part", 1000},
                        {"data block", prefix.size() - 20},
                        {"archive part", prefix.size() + 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = file;
    bad[c.at] ^= 0x01;
    const ListOutcome l = ListFile(bad);
    EXPECT_EQ(l.list, kResultAuthMismatch);
    EXPECT_EQ(l.info.verified, 0u);
  }
  Bytes bad = file;
  bad[500] ^= 0x80;
  const std::string path = dir.Join("changed.exe");
  WriteFile(path, bad);
  EXPECT_EQ(Tool({"l", path}).exitCode, 8);
}

TEST_F(Authenticity, MalformedBlocksAndKeys) {
  Signature sig;
  const Bytes good = Signed({}, sig);
  const std::size_t at = good.size() - 7 - 520;
  auto withBlock = [&](const Bytes& block) {
    Bytes f = good;
    std::copy(block.begin(), block.end(), f.begin() + static_cast<long>(at));
    return f;
  };
  const Bytes block(good.begin() + static_cast<long>(at), good.begin() + static_cast<long>(at + 520));
  const Bytes cert(block.begin() + 8, block.begin() + 392);
  const Bytes field = [&] {
    Bytes f = Sha512(Bytes(good.begin(), good.begin() + static_cast<long>(at)));
    Put32(f, sig.dosTime);
    return f;
  }();
  const std::size_t k = 128;

  struct Case {
    const char* name;
    Bytes file;
    ResultCode want;
  };
  std::vector<Case> cases;
  {
    Bytes b = block;
    b[7] = 12;  // format byte
    FixHeaderCrc(b);
    cases.push_back({"format byte not 11", withBlock(b), kResultAuthMalformed});
  }
  {
    Bytes b = block;
    b[300] ^= 1;  // inside the certificate, CRC left as it was: the walk over the blocks
    cases.push_back({"block CRC", withBlock(b), kResultBadData});  // meets a bad header
  }
  {
    // Certificate contents shorter than a whole signer key record.
    const Bytes shortCert = RsaSignPieces(*root, Bytes(200, 0x33), {100, 50, 50});
    cases.push_back({"certificate without a whole key",
                     withBlock(AuthenticityBlockFrom(shortCert, RsaSignPieces(*signer, field), 0)),
                     kResultAuthKeyFailed});
  }
  {
    // Seven FF bytes in the signature's padding.
    const Bytes data(k - 3 - 7, 0x42);
    const Bytes sigBlock = RsaPrivateRaw(*signer, PadType1(data, k, 7));
    cases.push_back({"padding with seven FF bytes", withBlock(AuthenticityBlockFrom(cert, sigBlock, 0)),
                     kResultAuthKeyFailed});
  }
  cases.push_back({"signature not below the modulus",
                   withBlock(AuthenticityBlockFrom(cert, Bytes(128, 0xFF), 0)), kResultAuthKeyFailed});
  {
    Bytes f67(field.begin(), field.end() - 1);
    cases.push_back({"signature contents of 67 bytes",
                     withBlock(AuthenticityBlockFrom(cert, RsaSignPieces(*signer, f67), 0)),
                     kResultAuthMalformed});
  }
  {
    // Signed by a signer whose certificate another root issued.
    RsaKeyPtr other = GenerateRsaKey(1024);
    const Bytes foreign = RsaSignPieces(*other, CertificateContents(*signer, "Impostor"));
    cases.push_back({"certificate of another root",
                     withBlock(AuthenticityBlockFrom(foreign, RsaSignPieces(*signer, field), 0)),
                     kResultAuthKeyFailed});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ListOutcome l = ListFile(c.file);
    EXPECT_EQ(l.list, c.want);
    EXPECT_EQ(l.info.verified, 0u);
  }
}

TEST_F(Authenticity, EncryptedHeadersAndTheEndOfReading) {
  const std::string pw = "headers";
  // An entry after the authenticity block is never read: the block ends the entries.
  Archive tail;
  tail.Stored("after.txt", ToBytes("never listed"));
  const Bytes file = Signed({}, Signature{}, kMainSigned | kMainEncryptedHeaders, &pw, &tail);
  Answers ans;
  ans.headerPasswords = {pw};
  const ListOutcome l = ListFile(file, &ans);
  EXPECT_EQ(l.list, kResultOk);
  EXPECT_EQ(l.info.verified, 1u);
  EXPECT_EQ(l.info.encryptedHeaders, 1u);
  Answers all;
  all.headerPasswords = {pw};
  const std::string path = dir.Join("signed.vlr");
  const ListOutcome everything = ListArchive(path, &all);
  ASSERT_EQ(everything.entries.size(), 2u);  // signed.txt and the folder, not after.txt
  Answers run;
  run.headerPasswords = {pw};
  const std::string out = dir.Join("out");
  EXPECT_EQ(ExtractArchive(path, out, &run).run, kResultOk);
  EXPECT_TRUE(Exists(out + "/signed.txt"));
  EXPECT_FALSE(Exists(out + "/after.txt"));

  // The block encrypted under another password fails its header CRC when the walk reads
  // it. The headers before it decrypted under the password in force, so that password is
  // right and the block is invalid data; the password is not asked again.
  const Bytes original = Signed({}, Signature{}, kMainSigned | kMainEncryptedHeaders, &pw);
  Bytes other = original;
  const std::size_t at = other.size() - 10 - 522;  // framed end block 2 + 8, framed block 2 + 520
  const Bytes wrong = FrameHeader("other", DecryptHeaderBlocks(pw, Bytes(other.begin() + static_cast<long>(at + 2),
                                                                          other.begin() + static_cast<long>(at + 522))));
  std::copy(wrong.begin(), wrong.end(), other.begin() + static_cast<long>(at));
  Answers once;
  once.headerPasswords = {pw};
  const ListOutcome bad = ListFile(other, &once);
  EXPECT_EQ(bad.list, kResultBadData);
  EXPECT_EQ(once.headerPrevious, (std::vector<std::string>{""}));

  // The framed block may be longer than 520 bytes (zeros after the block), up to the
  // 4,100 bytes the reader keeps for it; a longer one is refused as malformed.
  const Bytes plainBlock = DecryptHeaderBlocks(
      pw, Bytes(original.begin() + static_cast<long>(at + 2), original.begin() + static_cast<long>(at + 522)));
  for (std::size_t length : {std::size_t{4096}, std::size_t{4104}}) {
    SCOPED_TRACE(length);
    Bytes padded = plainBlock;
    padded.resize(length, 0);
    Bytes f(original.begin(), original.begin() + static_cast<long>(at));
    Put16(f, static_cast<u32>(length));
    Append(f, EncryptHeaderBlocks(pw, padded));
    f.insert(f.end(), original.end() - 10, original.end());
    Answers a;
    a.headerPasswords = {pw};
    const ListOutcome r = ListFile(f, &a);
    EXPECT_EQ(r.list, length <= 4100 ? kResultOk : kResultAuthMalformed);
    EXPECT_EQ(r.info.verified, length <= 4100 ? 1u : 0u);
  }
}

}  // namespace
}  // namespace vlr::conf
