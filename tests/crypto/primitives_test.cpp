// The cryptography interface against published test vectors and the byte order our
// headers use, and the RSA pieces the writer and the reader build on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/crypto.h"

namespace vlr::crypto {
namespace {

std::vector<u8> Hex(const std::string& text) {
  std::vector<u8> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<u8>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

TEST(Digest, KnownAnswersAndIncrementalFeeding) {
  struct Case {
    HashKind kind;
    const char* expected;
  };
  const Case cases[] = {
      {HashKind::Md5, "900150983cd24fb0d6963f7d28e17f72"},
      {HashKind::Sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {HashKind::Sha512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const Case& c : cases) {
    const std::vector<u8> expected = Hex(c.expected);
    u8 out[kMaxDigestSize];
    ASSERT_EQ(DigestOf(c.kind, "abc", 3, out), expected.size());
    EXPECT_EQ(std::vector<u8>(out, out + expected.size()), expected);
    Digest digest;
    ASSERT_TRUE(digest.Start(c.kind));
    digest.Update("a", 1);
    digest.Update("", 0);
    digest.Update("bc", 2);
    ASSERT_EQ(digest.Finish(out), expected.size());
    EXPECT_EQ(std::vector<u8>(out, out + expected.size()), expected);
    EXPECT_EQ(digest.Finish(out), 0u) << "a finished digest must be started again";
  }
}

TEST(Aes, Fips197VectorsBothKeySizesInPlace) {
  const std::vector<u8> plain = Hex("00112233445566778899aabbccddeeff");
  struct Case {
    const char* key;
    const char* cipher;
  };
  const Case cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const Case& c : cases) {
    const std::vector<u8> key = Hex(c.key);
    const std::vector<u8> cipher = Hex(c.cipher);
    // Three copies of the block: ECB must give three equal cipher blocks.
    std::vector<u8> data;
    for (int i = 0; i < 3; ++i) data.insert(data.end(), plain.begin(), plain.end());
    AesEcb enc;
    ASSERT_TRUE(enc.SetKey(key.data(), key.size(), false));
    enc.Process(data.data(), 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(std::vector<u8>(data.begin() + 16 * i, data.begin() + 16 * (i + 1)), cipher);
    }
    AesEcb dec;
    ASSERT_TRUE(dec.SetKey(key.data(), key.size(), true));
    dec.Process(data.data(), 3);
    EXPECT_EQ(std::vector<u8>(data.begin(), data.begin() + 16), plain);
    EXPECT_EQ(std::vector<u8>(data.begin() + 32, data.end()), plain);
  }
  AesEcb bad;
  u8 key24[24] = {};
  EXPECT_FALSE(bad.SetKey(key24, sizeof key24, true));
  EXPECT_FALSE(bad.Ready());
}

// Our headers read each half of a Blowfish block as a little-endian word. The standard
// vectors are big-endian blocks, so their bytes appear reversed per half here.
TEST(Blowfish, HalvesAreLittleEndianWords) {
  const std::vector<u8> key = Hex("f0e1d2c3b4a5968778695a4b3c2d1e0f");
  Blowfish bf;
  ASSERT_TRUE(bf.SetKey(key.data()));

  // Standard vector: block FEDCBA98 76543210 encrypts to 93142887 EE3BE15C.
  u8 block[8] = {0x98, 0xBA, 0xDC, 0xFE, 0x10, 0x32, 0x54, 0x76};
  bf.Encrypt(block, 1);
  EXPECT_EQ(std::vector<u8>(block, block + 8), Hex("87281493" "5ce13bee"));
  bf.Decrypt(block, 1);
  EXPECT_EQ(std::vector<u8>(block, block + 8), Hex("98badcfe" "10325476"));

  // The stored bytes 01..08 are the left word 0x04030201 and the right word 0x08070605;
  // the standard cipher decrypts the block 04030201 08070605 to CB58961C 562BB855.
  u8 stored[16] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8};
  bf.Decrypt(stored, 2);
  EXPECT_EQ(std::vector<u8>(stored, stored + 16),
            Hex("1c9658cb" "55b82b56" "1c9658cb" "55b82b56"));
}

TEST(Rsa, PublicOperationRejectsInputsNotBelowTheModulus) {
  // n = 3233 (61 * 53), e = 17: 65^17 mod 3233 = 2790.
  const u8 n[] = {0x0C, 0xA1};
  const u8 e[] = {0x00, 0x11};
  const u8 m[] = {0x00, 0x00, 0x41};  // leading zeros are allowed
  u8 out[4];
  ASSERT_TRUE(RsaPublic(n, 2, e, 2, m, 3, out, 4));
  EXPECT_EQ(std::vector<u8>(out, out + 4), (std::vector<u8>{0, 0, 0x0A, 0xE6}));
  EXPECT_FALSE(RsaPublic(n, 2, e, 2, n, 2, out, 4)) << "input equal to the modulus";
  const u8 big[] = {0x0C, 0xA2};
  EXPECT_FALSE(RsaPublic(n, 2, e, 2, big, 2, out, 4));
  EXPECT_FALSE(RsaPublic(n, 2, e, 2, m, 3, out, 1)) << "result does not fit";
  const u8 zero[] = {0, 0};
  EXPECT_FALSE(RsaPublic(zero, 2, e, 2, m, 3, out, 4));
}

TEST(Rsa, PrivateKeyRoundTripsThroughPemAndInvertsThePublicOperation) {
  RsaPrivateKey key;
  ASSERT_TRUE(key.Generate(1024));
  EXPECT_EQ(key.Bits(), 1024u);
  EXPECT_EQ(key.ModulusBytes(), 128u);
  std::vector<char> pem(4096);
  const std::size_t length = key.ExportPem(pem.data(), pem.size());
  ASSERT_GT(length, 0u);
  EXPECT_EQ(std::string(pem.data(), 27), "-----BEGIN PRIVATE KEY-----");
  char tiny[16];
  EXPECT_EQ(key.ExportPem(tiny, sizeof tiny), 0u);

  // Text before the PEM header is ignored.
  std::string noted = "a note line\nanother\n" + std::string(pem.data(), length);
  RsaPrivateKey loaded;
  ASSERT_TRUE(loaded.ImportPem(noted.data(), noted.size()));
  u8 n1[128], n2[128], e[128];
  ASSERT_TRUE(key.Modulus(n1, sizeof n1));
  ASSERT_TRUE(loaded.Modulus(n2, sizeof n2));
  EXPECT_EQ(0, std::memcmp(n1, n2, 128));
  ASSERT_TRUE(loaded.PublicExponent(e, sizeof e));
  EXPECT_EQ(e[125], 0x01);
  EXPECT_EQ(e[126], 0x00);
  EXPECT_EQ(e[127], 0x01);
  EXPECT_FALSE(key.Modulus(n1, 64)) << "a 1024-bit modulus does not fit 64 bytes";

  u8 message[128] = {0x00, 0x01};
  for (int i = 2; i < 128; ++i) message[i] = static_cast<u8>(i * 7);
  u8 signature[128], recovered[128];
  ASSERT_TRUE(loaded.PrivateRaw(message, signature));
  ASSERT_TRUE(RsaPublic(n1, 128, e, 128, signature, 128, recovered, 128));
  EXPECT_EQ(0, std::memcmp(message, recovered, 128));

  RsaPrivateKey garbage;
  EXPECT_FALSE(garbage.ImportPem("not a key", 9));
  EXPECT_FALSE(garbage.Loaded());
}

}  // namespace
}  // namespace vlr::crypto
