// The cryptography backend over OpenSSL's libcrypto (version 3).
//
// Digests and AES go through EVP, which picks the processor's fast paths (AES-NI, SHA
// extensions). Blowfish uses the library's low-level block functions: through EVP it would
// need the "legacy" provider, a separate module file loaded at run time, and a missing
// module would silently turn every encrypted header into a failure. The low-level
// functions live in libcrypto itself; they are marked deprecated, so that warning is
// silenced here and nowhere else. The raw block functions also take the two 32-bit halves
// as words, which is exactly the little-endian word order our headers use, so no byte
// swapping is needed.
//
// RSA public operations are plain modular exponentiations on BIGNUMs (public data, so no
// constant-time concern); the padding checks are the caller's. Private-key operations go
// through EVP_PKEY without padding, which uses the CRT form with blinding.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <openssl/blowfish.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <climits>
#include <cstring>

#include "common/byte_order.h"
#include "common/crypto.h"

namespace vlr::crypto {
namespace {

const EVP_MD* MdOf(HashKind kind) {
  switch (kind) {
    case HashKind::Md5: return EVP_md5();
    case HashKind::Sha256: return EVP_sha256();
    case HashKind::Sha512: return EVP_sha512();
  }
  return nullptr;
}

EVP_PKEY* Pkey(void* key) { return static_cast<EVP_PKEY*>(key); }

void StoreLe(u8* p, u32 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
  p[2] = static_cast<u8>(v >> 16);
  p[3] = static_cast<u8>(v >> 24);
}

}  // namespace

void Wipe(void* data, std::size_t count) {
  if (data != nullptr && count > 0) OPENSSL_cleanse(data, count);
}

// ---- Digests ----------------------------------------------------------------------------
Digest::~Digest() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

bool Digest::Start(HashKind kind) {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
  kind_ = kind;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ctx_ = ctx;
  if (ctx == nullptr) return false;
  if (EVP_DigestInit_ex(ctx, MdOf(kind), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    ctx_ = nullptr;
    return false;
  }
  return true;
}

void Digest::Update(const void* data, std::size_t count) {
  if (ctx_ != nullptr && count > 0) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, count);
  }
}

std::size_t Digest::Finish(u8* out) {
  auto* ctx = static_cast<EVP_MD_CTX*>(ctx_);
  if (ctx == nullptr) return 0;
  unsigned int length = 0;
  const bool ok = EVP_DigestFinal_ex(ctx, out, &length) == 1;
  EVP_MD_CTX_free(ctx);
  ctx_ = nullptr;
  return ok && length == DigestSize(kind_) ? length : 0;
}

std::size_t DigestOf(HashKind kind, const void* data, std::size_t count, u8* out) {
  Digest digest;
  if (!digest.Start(kind)) return 0;
  digest.Update(data, count);
  return digest.Finish(out);
}

// ---- AES --------------------------------------------------------------------------------
bool AesEcb::SetKey(const u8* key, std::size_t keyBytes, bool decrypt) {
  Clear();
  const EVP_CIPHER* cipher = keyBytes == 16   ? EVP_aes_128_ecb()
                             : keyBytes == 32 ? EVP_aes_256_ecb()
                                              : nullptr;
  if (cipher == nullptr) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return false;
  if (EVP_CipherInit_ex(ctx, cipher, nullptr, key, nullptr, decrypt ? 0 : 1) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
    EVP_CIPHER_CTX_free(ctx);  // frees and cleanses the schedule
    return false;
  }
  ctx_ = ctx;
  return true;
}

void AesEcb::Process(u8* data, std::size_t blocks) {
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
  if (ctx == nullptr) return;
  // ECB keeps no state between calls, and with padding off every whole block is
  // processed at once, so the input can be handed over in large steps.
  constexpr std::size_t kStepBlocks = (INT_MAX / 2) / kBlock;
  while (blocks > 0) {
    const std::size_t step = blocks < kStepBlocks ? blocks : kStepBlocks;
    int outLength = 0;
    EVP_CipherUpdate(ctx, data, &outLength, data, static_cast<int>(step * kBlock));
    data += step * kBlock;
    blocks -= step;
  }
}

void AesEcb::Clear() {
  EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_));
  ctx_ = nullptr;
}

// ---- Blowfish ---------------------------------------------------------------------------
bool Blowfish::SetKey(const u8* key16) {
  if (schedule_ == nullptr) {
    schedule_ = OPENSSL_malloc(sizeof(BF_KEY));
    if (schedule_ == nullptr) return false;
  }
  BF_set_key(static_cast<BF_KEY*>(schedule_), static_cast<int>(kKeyBytes), key16);
  return true;
}

namespace {

// Runs one direction of the cipher over whole 8-byte blocks, each as two little-endian
// halves; nothing without a key schedule.
void BlowfishBlocks(void* schedule, u8* data, std::size_t blocks,
                    void (*direction)(BF_LONG*, const BF_KEY*)) {
  if (schedule == nullptr) return;
  for (std::size_t i = 0; i < blocks; ++i, data += Blowfish::kBlock) {
    BF_LONG halves[2] = {Get32(data), Get32(data + 4)};
    direction(halves, static_cast<BF_KEY*>(schedule));
    StoreLe(data, static_cast<u32>(halves[0]));
    StoreLe(data + 4, static_cast<u32>(halves[1]));
  }
}

}  // namespace

void Blowfish::Decrypt(u8* data, std::size_t blocks) {
  BlowfishBlocks(schedule_, data, blocks, BF_decrypt);
}

void Blowfish::Encrypt(u8* data, std::size_t blocks) {
  BlowfishBlocks(schedule_, data, blocks, BF_encrypt);
}

void Blowfish::Clear() {
  if (schedule_ != nullptr) OPENSSL_clear_free(schedule_, sizeof(BF_KEY));
  schedule_ = nullptr;
}

// ---- RSA --------------------------------------------------------------------------------
bool RsaPublic(const u8* modulus, std::size_t modulusBytes, const u8* exponent,
               std::size_t exponentBytes, const u8* input, std::size_t inputBytes, u8* out,
               std::size_t outBytes) {
  if (modulusBytes > INT_MAX || exponentBytes > INT_MAX || inputBytes > INT_MAX ||
      outBytes > INT_MAX) {
    return false;
  }
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* n = BN_bin2bn(modulus, static_cast<int>(modulusBytes), nullptr);
  BIGNUM* e = BN_bin2bn(exponent, static_cast<int>(exponentBytes), nullptr);
  BIGNUM* x = BN_bin2bn(input, static_cast<int>(inputBytes), nullptr);
  BIGNUM* r = BN_new();
  bool ok = ctx != nullptr && n != nullptr && e != nullptr && x != nullptr && r != nullptr &&
            !BN_is_zero(n) && BN_cmp(x, n) < 0 && BN_mod_exp(r, x, e, n, ctx) == 1 &&
            BN_bn2binpad(r, out, static_cast<int>(outBytes)) == static_cast<int>(outBytes);
  BN_free(r);
  BN_free(x);
  BN_free(e);
  BN_free(n);
  BN_CTX_free(ctx);
  return ok;
}

bool RsaPrivateKey::Generate(u32 bits) {
  Clear();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
  EVP_PKEY* key = nullptr;
  const bool ok = ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 &&
                  EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(bits)) == 1 &&
                  EVP_PKEY_generate(ctx, &key) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) {
    EVP_PKEY_free(key);
    return false;
  }
  key_ = key;
  return true;
}

bool RsaPrivateKey::ImportPem(const char* text, std::size_t length) {
  Clear();
  if (length > INT_MAX) return false;
  BIO* bio = BIO_new_mem_buf(text, static_cast<int>(length));
  if (bio == nullptr) return false;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (key == nullptr) return false;
  if (EVP_PKEY_is_a(key, "RSA") != 1) {
    EVP_PKEY_free(key);
    return false;
  }
  key_ = key;
  return true;
}

std::size_t RsaPrivateKey::ExportPem(char* out, std::size_t size) const {
  if (key_ == nullptr || size == 0) return 0;
  // A secure-memory BIO clears its buffer when it is freed.
  BIO* bio = BIO_new(BIO_s_secmem());
  if (bio == nullptr) return 0;
  std::size_t written = 0;
  if (PEM_write_bio_PrivateKey(bio, Pkey(key_), nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    if (length > 0 && static_cast<std::size_t>(length) < size) {
      std::memcpy(out, data, static_cast<std::size_t>(length));
      out[length] = '\0';
      written = static_cast<std::size_t>(length);
    }
  }
  BIO_free(bio);
  return written;
}

u32 RsaPrivateKey::Bits() const {
  return key_ == nullptr ? 0 : static_cast<u32>(EVP_PKEY_get_bits(Pkey(key_)));
}

static bool ExportParam(void* key, const char* name, u8* out, std::size_t size) {
  if (key == nullptr || size > INT_MAX) return false;
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(Pkey(key), name, &bn) != 1) return false;
  const bool ok = BN_bn2binpad(bn, out, static_cast<int>(size)) == static_cast<int>(size);
  BN_free(bn);
  return ok;
}

bool RsaPrivateKey::Modulus(u8* out, std::size_t size) const {
  return ExportParam(key_, OSSL_PKEY_PARAM_RSA_N, out, size);
}

bool RsaPrivateKey::PublicExponent(u8* out, std::size_t size) const {
  return ExportParam(key_, OSSL_PKEY_PARAM_RSA_E, out, size);
}

bool RsaPrivateKey::PrivateRaw(const u8* input, u8* out) const {
  if (key_ == nullptr) return false;
  const std::size_t k = ModulusBytes();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(Pkey(key_), nullptr);
  std::size_t outLength = k;
  const bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
                  EVP_PKEY_decrypt(ctx, out, &outLength, input, k) == 1 && outLength == k;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

void RsaPrivateKey::Clear() {
  EVP_PKEY_free(Pkey(key_));  // private numbers are cleared when they are freed
  key_ = nullptr;
}

bool RandomBytes(u8* out, std::size_t count) {
  return count <= INT_MAX && RAND_bytes(out, static_cast<int>(count)) == 1;
}

}  // namespace vlr::crypto
