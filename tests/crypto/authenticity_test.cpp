// The authenticity check over signed files built in the tests: every result code, the
// three hash kinds, the encrypted framing of the block, progress during hashing and the
// signing time.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "common/crc32.h"
#include "common/crypto.h"
#include "engine/authenticity.h"
#include "pack/encrypt.h"
#include "pack/keys.h"
#include "pack/sign.h"
#include "platform/platform.h"
#include "signing_fixture.h"
#include "support/memory_host.h"
#include "support/temp_dir.h"

namespace vlr::engine {
namespace {

using namespace format;
using test::Keys;

constexpr u32 kSigningTime = 0x4142796A;  // 2012-10-02 15:11:20

// A file made of a program part, an archive part, the block and an end block.
struct SignedFile {
  std::vector<u8> bytes;
  u64 position = 0;  // of the block (of its length prefix when framed)
  std::size_t programBytes = 0;
};

std::vector<u8> Filler(std::size_t n, u32 seed) {
  std::vector<u8> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<u8>((i * 2654435761u + seed) >> 13);
  return out;
}

std::vector<u8> Digest(u32 hashKind, const std::vector<u8>& bytes, std::size_t count) {
  std::vector<u8> out(crypto::kMaxDigestSize);
  out.resize(crypto::DigestOf(pack::HashKindOf(hashKind), bytes.data(), count, out.data()));
  return out;
}

// The signed part: 70,000 bytes of "program" (more than one hashing chunk) and 3,000 of
// "archive".
SignedFile Unsigned() {
  SignedFile f;
  f.bytes = Filler(70000, 1);
  f.programBytes = f.bytes.size();
  const std::vector<u8> archive = Filler(3000, 2);
  f.bytes.insert(f.bytes.end(), archive.begin(), archive.end());
  f.position = f.bytes.size();
  return f;
}

void Append(SignedFile& f, const u8* block, std::size_t size) {
  f.bytes.insert(f.bytes.end(), block, block + size);
  const u8 end[7] = {0, 0, 0x53, 0, 0, 7, 0};
  f.bytes.insert(f.bytes.end(), end, end + 7);
}

SignedFile MakeSigned(u32 hashKind, const std::function<void(u8*)>& tweak = {}) {
  SignedFile f = Unsigned();
  const std::vector<u8> digest = Digest(hashKind, f.bytes, f.bytes.size());
  const pack::Signer signer{&Keys().signer, Keys().certificate, hashKind};
  u8 block[kAuthBlockSize];
  EXPECT_TRUE(pack::BuildAuthenticityBlock(signer, digest.data(), digest.size(), kSigningTime,
                                           block));
  if (tweak) tweak(block);
  Append(f, block, sizeof block);
  return f;
}

// A block whose signature contents are given as they are (signed with the signer key).
SignedFile WithSignatureContents(u32 hashKind, const std::vector<u8>& contents,
                                 const u8* certificate = nullptr) {
  return MakeSigned(hashKind, [&](u8* block) {
    if (certificate != nullptr) std::memcpy(block + kAuthCertificateOffset, certificate, 384);
    const std::vector<u8> rsa = test::RawRsaBlock(Keys().signer, contents);
    std::memcpy(block + kAuthSignatureOffset, rsa.data(), rsa.size());
    test::FixBlockCrc(block, kAuthBlockSize);
  });
}

// A certificate whose contents are given as they are (made with the root key).
std::vector<u8> CertificateOf(const std::vector<u8>& contents) {
  std::vector<u8> cert;
  for (std::size_t at = 0; at < 3; ++at) {
    const std::size_t from = std::min(contents.size(), at * 117);
    const std::size_t to = std::min(contents.size(), from + 117);
    const std::vector<u8> piece(contents.begin() + from, contents.begin() + to);
    const std::vector<u8> rsa = test::RawRsaBlock(Keys().root, piece);
    cert.insert(cert.end(), rsa.begin(), rsa.end());
  }
  return cert;
}

struct VerifierTest : ::testing::Test {
  test::TempDir dir;
  test::MemoryHost host;
  EngineCallbacks callbacks{};
  Verifier verifier{&host, &callbacks};
  AuthenticityResult out{};

  VerifierTest() { verifier.SetRootKey(Keys().rootRecord); }

  int Verify(const SignedFile& f, bool encrypted = false, const char* password = "") {
    const std::string path = dir.Join("signed.exe");
    test::WriteWholeFile(path, f.bytes);
    host.result = kResultOk;
    return verifier.VerifyAuthenticity(test::Internal(path).c_str(), f.position, encrypted,
                                       password, &out);
  }
};

TEST_F(VerifierTest, EachHashKindVerifiesAndYieldsSignerAndTime) {
  for (u32 kind : {kAuthHashSha512, kAuthHashSha256, kAuthHashMd5}) {
    out = {};
    EXPECT_EQ(Verify(MakeSigned(kind)), 1) << "hash kind " << kind;
    EXPECT_EQ(host.result, kResultOk);
    EXPECT_EQ(out.verified, 1u);
    EXPECT_STREQ(out.signer, "Test Signer");
  }
}

// 0x4142796A is the DOS date 2012-10-02 and time 15:11:20, local time of the signer; the
// result holds it as UTC.
TEST_F(VerifierTest, SigningTimeIsTheDosTimeTakenAsLocalTime) {
  ASSERT_EQ(Verify(MakeSigned(kAuthHashSha512)), 1);
  // Days from 1601-01-01 to 2012-10-02: 400-year cycles and the days of the years after.
  auto daysBefore = [](int year) {
    const int y = year - 1601;
    return y * 365 + y / 4 - y / 100 + y / 400;
  };
  const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30};  // 2012 is a leap year
  int days = daysBefore(2012) + 1;  // the second day of October
  for (int m : monthDays) days += m;
  const FileTime expectedLocal =
      (static_cast<FileTime>(days) * 86400 + 15 * 3600 + 11 * 60 + 20) * 10000000ull;
  EXPECT_EQ(plat::UtcToLocal(out.signingTime), expectedLocal);
}

TEST_F(VerifierTest, Sha256ComparesOnlyThirtyTwoBytesOfTheDigestField) {
  SignedFile f = Unsigned();
  std::vector<u8> contents = Digest(kAuthHashSha256, f.bytes, f.bytes.size());
  const std::vector<u8> junk = Filler(32, 9);
  contents.insert(contents.end(), junk.begin(), junk.end());
  contents.resize(68);
  test::PutLe32(contents.data() + 64, kSigningTime);
  EXPECT_EQ(Verify(WithSignatureContents(kAuthHashSha256, contents)), 1);

  contents[31] ^= 1;
  EXPECT_EQ(Verify(WithSignatureContents(kAuthHashSha256, contents)), 0);
  EXPECT_EQ(host.result, kResultAuthMismatch);
}

TEST_F(VerifierTest, AnyChangedByteBeforeTheBlockIsAMismatch) {
  const SignedFile good = MakeSigned(kAuthHashSha512);
  for (std::size_t at : {std::size_t{0}, good.programBytes - 1, good.programBytes + 17,
                         static_cast<std::size_t>(good.position - 1)}) {
    SignedFile f = good;
    f.bytes[at] ^= 0x40;
    out = {};
    EXPECT_EQ(Verify(f), 0) << "byte " << at;
    EXPECT_EQ(host.result, kResultAuthMismatch) << "byte " << at;
    EXPECT_EQ(out.verified, 0u);
    EXPECT_STREQ(out.signer, "");
  }
}

TEST_F(VerifierTest, MalformedBlocksAndFailedKeyStepsHaveTheirCodes) {
  const std::vector<u8> rightDigest = [] {
    SignedFile f = Unsigned();
    return Digest(kAuthHashSha512, f.bytes, f.bytes.size());
  }();
  auto contentsOfLength = [&](std::size_t n) {
    std::vector<u8> c = rightDigest;
    c.resize(n);
    return c;
  };
  std::vector<u8> shortCertContents(Keys().signerRecord, Keys().signerRecord + 257);
  const std::vector<u8> shortCert = CertificateOf(shortCertContents);

  struct Case {
    const char* what;
    std::function<SignedFile()> make;
    ResultCode code;
  };
  const Case cases[] = {
      {"block CRC", [] { return MakeSigned(kAuthHashSha512, [](u8* b) { b[100] ^= 1; }); },
       kResultAuthMismatch},
      {"format byte",
       [] {
         return MakeSigned(kAuthHashSha512, [](u8* b) {
           b[7] = 12;
           test::FixBlockCrc(b, kAuthBlockSize);
         });
       },
       kResultAuthMalformed},
      {"type",
       [] {
         return MakeSigned(kAuthHashSha512, [](u8* b) {
           b[2] = 0x42;
           test::FixBlockCrc(b, kAuthBlockSize);
         });
       },
       kResultAuthMalformed},
      {"size",
       [] {
         return MakeSigned(kAuthHashSha512, [](u8* b) {
           test::PutLe16(b + 5, 519);
           test::FixBlockCrc(b, kAuthBlockSize);
         });
       },
       kResultAuthMalformed},
      {"signature contents of 67 bytes",
       [&] { return WithSignatureContents(kAuthHashSha512, contentsOfLength(67)); },
       kResultAuthMalformed},
      {"signature contents of 69 bytes",
       [&] { return WithSignatureContents(kAuthHashSha512, contentsOfLength(69)); },
       kResultAuthMalformed},
      {"certificate contents of 257 bytes",
       [&] {
         return WithSignatureContents(kAuthHashSha512, contentsOfLength(68), shortCert.data());
       },
       kResultAuthKeyFailed},
      {"signature padding with seven FF bytes",
       [&] { return WithSignatureContents(kAuthHashSha512, contentsOfLength(118)); },
       kResultAuthKeyFailed},
      {"signature block type 2",
       [&] {
         return MakeSigned(kAuthHashSha512, [&](u8* b) {
           const std::vector<u8> rsa = test::RawRsaBlock(Keys().signer, contentsOfLength(68), 2);
           std::memcpy(b + kAuthSignatureOffset, rsa.data(), rsa.size());
           test::FixBlockCrc(b, kAuthBlockSize);
         });
       },
       kResultAuthKeyFailed},
      {"signature value not below the modulus",
       [] {
         return MakeSigned(kAuthHashSha512, [](u8* b) {
           std::memset(b + kAuthSignatureOffset, 0xFF, 128);
           test::FixBlockCrc(b, kAuthBlockSize);
         });
       },
       kResultAuthKeyFailed},
      {"certificate of another root",
       [] {
         return MakeSigned(kAuthHashSha512, [](u8* b) {
           // Issued by the signer key instead of the root.
           u8 cert[384];
           EXPECT_TRUE(pack::MakeCertificate(Keys().signer, Keys().signerRecord, "X", cert));
           std::memcpy(b + kAuthCertificateOffset, cert, sizeof cert);
           test::FixBlockCrc(b, kAuthBlockSize);
         });
       },
       kResultAuthKeyFailed},
      {"block cut short",
       [] {
         SignedFile f = MakeSigned(kAuthHashSha512);
         f.bytes.resize(f.position + 519);
         return f;
       },
       kResultAuthMismatch},
  };
  for (const Case& c : cases) {
    out = {};
    EXPECT_EQ(Verify(c.make()), 0) << c.what;
    EXPECT_EQ(host.result, c.code) << c.what;
    EXPECT_EQ(out.verified, 0u) << c.what;
  }
}

TEST_F(VerifierTest, MissingFileIsAnAccessFailure) {
  host.result = kResultOk;
  EXPECT_EQ(verifier.VerifyAuthenticity(test::Internal(dir.Join("none")).c_str(), 0, false, "",
                                        &out),
            0);
  EXPECT_EQ(host.result, kResultFileAccess);
}

// In an archive with encrypted headers the block is a 16-bit length L and L bytes under
// the header key; the password in force is used, never asked for.
TEST_F(VerifierTest, EncryptedFramingOfTheBlock) {
  const SignedFile plain = MakeSigned(kAuthHashSha256);
  const std::vector<u8> block(plain.bytes.begin() + plain.position,
                              plain.bytes.begin() + plain.position + kAuthBlockSize);
  auto framed = [&](u32 length, const char* password, u32 storedLength) {
    SignedFile f = Unsigned();
    pack::HeaderEncryptor enc;
    EXPECT_TRUE(enc.SetPassword(password));
    std::vector<u8> padded = block;
    padded.resize((length + 7) / 8 * 8, 0x5A);
    enc.Encrypt(padded.data(), padded.size());
    std::vector<u8> framedBytes(2);
    framedBytes.insert(framedBytes.end(), padded.begin(), padded.end());
    // The stored length may be shorter than the whole blocks written.
    test::PutLe16(framedBytes.data(), storedLength);
    framedBytes.resize(2 + storedLength);
    // The signed bytes end before the length prefix, as in the plain file.
    Append(f, framedBytes.data(), framedBytes.size());
    return f;
  };
  EXPECT_EQ(Verify(framed(520, "secret", 520), true, "secret"), 1);
  // The largest length accepted, not a whole number of cipher blocks: the last block is
  // still decrypted whole.
  EXPECT_EQ(Verify(framed(4100, "secret", 4100), true, "secret"), 1);

  struct Case {
    u32 length;
    const char* writtenWith;
    const char* readWith;
    ResultCode code;
  };
  const Case cases[] = {
      {520, "secret", "other", kResultAuthMismatch},  // another password fails the CRC
      {519, "secret", "secret", kResultAuthMalformed},
      {4101, "secret", "secret", kResultAuthMalformed},
      {65535, "secret", "secret", kResultAuthMalformed},
  };
  for (const Case& c : cases) {
    // Whole blocks of the block itself are written; the stored length says the rest.
    const u32 written = std::min<u32>(std::max<u32>(c.length, 520), 4104);
    EXPECT_EQ(Verify(framed(written, c.writtenWith, c.length), true, c.readWith), 0)
        << c.length;
    EXPECT_EQ(host.result, c.code) << c.length;
  }
  // A length prefix cut off, and a block cut short.
  SignedFile cut = framed(520, "secret", 520);
  cut.bytes.resize(cut.position + 1);
  EXPECT_EQ(Verify(cut, true, "secret"), 0);
  EXPECT_EQ(host.result, kResultAuthMismatch);
  cut = framed(520, "secret", 520);
  cut.bytes.resize(cut.position + 2 + 519);
  EXPECT_EQ(Verify(cut, true, "secret"), 0);
  EXPECT_EQ(host.result, kResultAuthMismatch);
}

TEST_F(VerifierTest, HashingReportsTotalsAndProgressAndRestoresTheJobCounters) {
  static std::vector<std::pair<u64, u32>> totals;
  totals.clear();
  callbacks.onTotals.fn = [](u32, u32 low, u32 high, u32 kind) -> i32 {
    totals.push_back({static_cast<u64>(high) << 32 | low, kind});
    return 1;
  };
  host.job.bytesDone = 11;
  host.job.outputSize = 22;
  const SignedFile f = MakeSigned(kAuthHashMd5);
  ASSERT_EQ(Verify(f), 1);
  ASSERT_EQ(totals.size(), 1u);
  EXPECT_EQ(totals[0].first, f.position);
  EXPECT_EQ(totals[0].second, kTotalsHashing);
  // 73,000 bytes in chunks of 65,536: two reports, the last at 100 %.
  EXPECT_EQ(host.percents, (std::vector<u32>{89, 100}));
  EXPECT_EQ(host.job.bytesDone, 11u);
  EXPECT_EQ(host.job.outputSize, 22u);

  host.percents.clear();
  host.progressAnswer = [](u32) { return 0; };
  EXPECT_EQ(Verify(f), 0);
  EXPECT_EQ(host.result, kResultUserAbort);
  EXPECT_EQ(host.percents.size(), 1u) << "hashing stops at the first cancel";
  EXPECT_EQ(host.job.bytesDone, 11u);
}

// A block with an unknown hash kind keeps the kind of the previous check (MD5 before any).
TEST_F(VerifierTest, UnknownHashKindKeepsThePreviousKind) {
  auto relabelled = [](u32 signedWith) {
    return MakeSigned(signedWith, [](u8* b) {
      test::PutLe16(b + 3, 7);
      test::FixBlockCrc(b, kAuthBlockSize);
    });
  };
  EXPECT_EQ(Verify(relabelled(kAuthHashMd5)), 1) << "MD5 before any check";
  ASSERT_EQ(Verify(MakeSigned(kAuthHashSha256)), 1);
  EXPECT_EQ(Verify(relabelled(kAuthHashSha256)), 1) << "SHA-256 from the previous check";
  EXPECT_EQ(Verify(relabelled(kAuthHashMd5)), 0);
  EXPECT_EQ(host.result, kResultAuthMismatch);
}

TEST(RsaRecover, LimitBelowCountIsTooLong) {
  u8 input[384] = {};
  u8 output[384];
  u32 length = 99;
  ResultCode result = kResultOk;
  EXPECT_EQ(RsaRecover(input, 384, output, &length, 383, Keys().rootRecord, &result), 0);
  EXPECT_EQ(result, kResultAuthTooLong);
  EXPECT_EQ(length, 0u);
}

TEST(RsaRecover, PiecesOfOneHundredTwentyEightBytesAreConcatenated) {
  std::vector<u8> contents(Keys().signerRecord, Keys().signerRecord + 258);
  for (char ch : std::string("Name\0", 5)) contents.push_back(static_cast<u8>(ch));
  const std::vector<u8> cert = CertificateOf(contents);
  u8 output[384];
  u32 length = 0;
  ResultCode result = kResultOk;
  ASSERT_EQ(RsaRecover(cert.data(), 384, output, &length, 384, Keys().rootRecord, &result), 1);
  EXPECT_EQ(std::vector<u8>(output, output + length), contents);
  // A key record whose bit count says fewer than eleven bytes can hold no padding.
  u8 tiny[258];
  std::memcpy(tiny, Keys().rootRecord, 258);
  test::PutLe16(tiny, 80);
  EXPECT_EQ(RsaRecover(cert.data(), 384, output, &length, 384, tiny, &result), 0);
  EXPECT_EQ(result, kResultAuthKeyFailed);
}

}  // namespace
}  // namespace vlr::engine
