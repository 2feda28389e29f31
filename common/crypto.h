// The cryptography the system needs, behind one small interface so that the backend can be
// exchanged where a library does not fit. Two backends implement it (cmake/crypto.cmake
// picks one per program): common/crypto_bearssl.cpp, BearSSL with mbed TLS's Blowfish,
// linked statically, for the module, which must need no cryptographic library where it
// runs; common/crypto_openssl.cpp, OpenSSL's libcrypto, for the tool, whose signature
// checks run at nearly twice BearSSL's SHA-512 speed with it.
//
// What is here, and nothing more:
//   - MD5, SHA-256 and SHA-512 digests, incremental;
//   - AES-128 and AES-256 on single 16-byte blocks (ECB, no chaining, no IV), in place;
//   - Blowfish with a 16-byte key on single 8-byte blocks whose two halves are read and
//     written as little-endian 32-bit words (bytes 01..08 are the left word 0x04030201 and
//     the right word 0x08070605), in place;
//   - the raw RSA public-key operation on big-endian numbers (the caller does the padding
//     checks, so that every failure can be told apart);
//   - for the writing side: RSA key generation, key import and export, the raw private-key
//     operation, and random bytes;
//   - Wipe, which clears key material in a way the compiler cannot drop.
//
// Every object that holds a key schedule or key bytes wipes them when it is cleared or
// destroyed. Nothing here logs or prints anything.
#pragma once

#include "common/types.h"

namespace vlr::crypto {

// Clears count bytes; never optimised away.
void Wipe(void* data, std::size_t count);

// ---- Digests ----------------------------------------------------------------------------
enum class HashKind { Md5, Sha256, Sha512 };
inline constexpr std::size_t kMaxDigestSize = 64;
// 16, 32 or 64: a fact of the digest, the same for every backend.
inline constexpr std::size_t DigestSize(HashKind kind) {
  switch (kind) {
    case HashKind::Md5: return 16;
    case HashKind::Sha256: return 32;
    case HashKind::Sha512: return 64;
  }
  return 0;
}

class Digest {
 public:
  Digest() = default;
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  bool Start(HashKind kind);                   // false when the backend refuses
  void Update(const void* data, std::size_t count);
  std::size_t Finish(u8* out);                 // digest length written, 0 on failure

 private:
  void* ctx_ = nullptr;  // backend context, live between Start and Finish
  HashKind kind_ = HashKind::Md5;
};

// One-shot digest; returns the digest length, 0 on failure.
std::size_t DigestOf(HashKind kind, const void* data, std::size_t count, u8* out);

// ---- AES, ECB ---------------------------------------------------------------------------
class AesEcb {
 public:
  static constexpr std::size_t kBlock = 16;

  AesEcb() = default;
  ~AesEcb() { Clear(); }
  AesEcb(const AesEcb&) = delete;
  AesEcb& operator=(const AesEcb&) = delete;

  // keyBytes 16 (AES-128) or 32 (AES-256). False when the key is refused; the object is
  // then cleared.
  bool SetKey(const u8* key, std::size_t keyBytes, bool decrypt);
  bool Ready() const { return ctx_ != nullptr; }
  // Processes `blocks` 16-byte blocks in place, each by itself.
  void Process(u8* data, std::size_t blocks);
  void Clear();  // drops and wipes the key schedule

 private:
  void* ctx_ = nullptr;
};

// ---- Blowfish, ECB, little-endian word order -------------------------------------------
class Blowfish {
 public:
  static constexpr std::size_t kBlock = 8;
  static constexpr std::size_t kKeyBytes = 16;

  Blowfish() = default;
  ~Blowfish() { Clear(); }
  Blowfish(const Blowfish&) = delete;
  Blowfish& operator=(const Blowfish&) = delete;

  bool SetKey(const u8* key16);  // false when out of memory
  void Decrypt(u8* data, std::size_t blocks);
  void Encrypt(u8* data, std::size_t blocks);
  void Clear();  // wipes and frees the key schedule (18 + 4 x 256 words)

 private:
  void* schedule_ = nullptr;
};

// ---- RSA --------------------------------------------------------------------------------
// out = input ^ exponent mod modulus, written as exactly outBytes big-endian bytes. All
// numbers are big-endian and may carry leading zero bytes. False when the input is not
// below the modulus, the modulus is zero, or the result needs more than outBytes bytes.
bool RsaPublic(const u8* modulus, std::size_t modulusBytes, const u8* exponent,
               std::size_t exponentBytes, const u8* input, std::size_t inputBytes, u8* out,
               std::size_t outBytes);

// An RSA key pair for the writing side. The private parts stay inside the backend and are
// wiped when the key is cleared or destroyed.
class RsaPrivateKey {
 public:
  RsaPrivateKey() = default;
  ~RsaPrivateKey() { Clear(); }
  RsaPrivateKey(const RsaPrivateKey&) = delete;
  RsaPrivateKey& operator=(const RsaPrivateKey&) = delete;

  bool Generate(u32 bits);  // public exponent 65537
  // PKCS #8 PEM text ("-----BEGIN PRIVATE KEY-----"); text before the header is ignored.
  bool ImportPem(const char* text, std::size_t length);
  // Writes the PEM text into out (terminated); returns its length, 0 when it does not fit.
  std::size_t ExportPem(char* out, std::size_t size) const;

  bool Loaded() const { return key_ != nullptr; }
  u32 Bits() const;
  // Big-endian modulus and public exponent, right-aligned in `size` bytes (zero-filled in
  // front); false when the number does not fit.
  bool Modulus(u8* out, std::size_t size) const;
  bool PublicExponent(u8* out, std::size_t size) const;
  // out = input ^ d mod n, input and out both ModulusBytes() long, big-endian. The input
  // must be below the modulus.
  bool PrivateRaw(const u8* input, u8* out) const;
  std::size_t ModulusBytes() const { return (Bits() + 7) / 8; }
  void Clear();

 private:
  void* key_ = nullptr;
};

// Cryptographically strong random bytes; false when the backend has none.
bool RandomBytes(u8* out, std::size_t count);

}  // namespace vlr::crypto
