// The product's cryptography backend against OpenSSL as an independent implementation:
// long runs of AES blocks, and RSA keys passed between the two in both directions (the key
// files `vlr` writes stay readable by other tools, and keys made elsewhere load).
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <vector>

#include "common/crypto.h"

namespace vlr::crypto {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::vector<u8> Pattern(std::size_t count, u32 seed) {
  std::vector<u8> out(count);
  for (u8& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<u8>(seed >> 16);
  }
  return out;
}

// OpenSSL's AES-ECB over the whole buffer, without padding.
std::vector<u8> ReferenceAes(const std::vector<u8>& key, const std::vector<u8>& in, bool decrypt) {
  const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_ecb() : EVP_aes_256_ecb();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<u8> out(in.size());
  int length = 0;
  EXPECT_EQ(EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, decrypt ? 0 : 1), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &length, in.data(), static_cast<int>(in.size())), 1);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// Distinct blocks, more of them than the backend handles in one internal step, and counts
// that end inside a step.
TEST(Backend, AesMatchesAnIndependentImplementationOverManyBlocks) {
  for (std::size_t keyBytes : {16u, 32u}) {
    for (std::size_t blocks : {1u, 255u, 256u, 257u, 1000u}) {
      SCOPED_TRACE(testing::Message() << keyBytes << "-byte key, " << blocks << " blocks");
      const std::vector<u8> key = Pattern(keyBytes, static_cast<u32>(keyBytes));
      const std::vector<u8> plain = Pattern(blocks * 16, static_cast<u32>(blocks));
      std::vector<u8> data = plain;
      AesEcb enc;
      ASSERT_TRUE(enc.SetKey(key.data(), key.size(), false));
      enc.Process(data.data(), blocks);
      EXPECT_EQ(data, ReferenceAes(key, plain, false));
      AesEcb dec;
      ASSERT_TRUE(dec.SetKey(key.data(), key.size(), true));
      dec.Process(data.data(), blocks);
      EXPECT_EQ(data, plain);
    }
  }
}

Pkey ReadPem(const std::string& text) {
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  Pkey key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return key;
}

std::string WritePem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  EXPECT_EQ(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return text;
}

std::vector<u8> ReferenceModulus(EVP_PKEY* key) {
  BIGNUM* n = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n), 1);
  std::vector<u8> out(static_cast<std::size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, out.data());
  BN_free(n);
  return out;
}

// OpenSSL's raw private-key operation (no padding).
std::vector<u8> ReferencePrivate(EVP_PKEY* key, const std::vector<u8>& input) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  std::vector<u8> out(input.size());
  std::size_t length = out.size();
  EXPECT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING), 1);
  EXPECT_EQ(EVP_PKEY_decrypt(ctx, out.data(), &length, input.data(), input.size()), 1);
  EVP_PKEY_CTX_free(ctx);
  return out;
}

// Both sides must compute the same private operation from the same key file.
void ExpectSameKey(const RsaPrivateKey& ours, EVP_PKEY* reference) {
  ASSERT_EQ(ours.Bits(), 1024u);
  std::vector<u8> modulus(128);
  ASSERT_TRUE(ours.Modulus(modulus.data(), modulus.size()));
  EXPECT_EQ(modulus, ReferenceModulus(reference));
  std::vector<u8> input = Pattern(128, 7);
  input[0] = 0x00;  // below the modulus
  std::vector<u8> out(128);
  ASSERT_TRUE(ours.PrivateRaw(input.data(), out.data()));
  EXPECT_EQ(out, ReferencePrivate(reference, input));
}

TEST(Backend, RsaKeysPassToAndFromAnIndependentImplementation) {
  RsaPrivateKey made;
  ASSERT_TRUE(made.Generate(1024));
  std::vector<char> pem(4096);
  const std::size_t length = made.ExportPem(pem.data(), pem.size());
  ASSERT_GT(length, 0u);
  Pkey read = ReadPem(std::string(pem.data(), length));
  ASSERT_TRUE(read) << "OpenSSL reads the PKCS #8 text we write";
  ExpectSameKey(made, read.get());

  Pkey generated(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(1024)));
  ASSERT_TRUE(generated);
  const std::string text = WritePem(generated.get());
  RsaPrivateKey loaded;
  ASSERT_TRUE(loaded.ImportPem(text.data(), text.size()));
  ExpectSameKey(loaded, generated.get());

  // A cut or damaged key text is refused, never half loaded.
  const std::string cut = text.substr(0, text.size() / 2) + "\n-----END PRIVATE KEY-----\n";
  RsaPrivateKey refused;
  EXPECT_FALSE(refused.ImportPem(cut.data(), cut.size()));
  EXPECT_FALSE(refused.Loaded());
}

}  // namespace
}  // namespace vlr::crypto
