// Authenticity verification: the signature block near the end of an archive proves who
// made it and that no byte before the block changed since.
//
// The block (type 0x41, 520 bytes) holds a signer certificate, three 128-byte RSA blocks
// made with the root private key, and a signature, one 128-byte RSA block made with the
// signer's private key. The root public key is built into the program (a build setting,
// see cmake/root_key.cmake). Recovering the certificate with the root key yields the
// signer's public key and name; recovering the signature with the signer's key yields a
// 64-byte digest field and the signing time. The digest (SHA-512, SHA-256 or MD5, by the
// block's flags word) covers every byte of the file before the block: the self-extracting
// program, its data block and every archive block before the signature.
//
// Every RSA block is unpadded as PKCS #1 v1.5 block type 1 (00 01, at least eight FF, 00,
// data); the checks are made here, so each failure has its own result code.
#pragma once

#include "codec/decode_host.h"
#include "common/crypto_format.h"
#include "common/file.h"
#include "common/result.h"
#include "common/types.h"
#include "engine/archive.h"

namespace vlr::engine {

// The root public key record built into the program.
const u8* RootPublicKey();

// RSA public-key operation with type 1 unpadding over `count` input bytes taken in pieces
// of 128 bytes (the last one shorter). The data of every piece is appended to `output`,
// which must hold `limit` bytes. 1 with the total in *outputLength, or 0 with 28125 (limit
// below count) or 28127 (any RSA step failed) in *result and *outputLength 0.
int RsaRecover(const u8* input, u32 count, u8* output, u32* outputLength, u32 limit,
               const u8* key, ResultCode* result);

// What a successful check yields; copied into the reader state.
struct AuthenticityResult {
  u32 verified;             // 1 after success
  char signer[kPathSize];   // signer name, at most 271 characters
  FileTime signingTime;     // UTC
};

// The verifier of one reader. It works through the reader's decode host (result code,
// job counters, progress callback) and callback record (OnTotals), and remembers the hash
// kind of the last check.
class Verifier {
 public:
  Verifier(codec::DecodeHost* host, const EngineCallbacks* callbacks)
      : host_(host), callbacks_(callbacks) {}

  // Tests may replace the built-in root key (a 258-byte record that must stay valid).
  void SetRootKey(const u8* record) { rootKey_ = record; }
  // The hash kind of the last check, for a verifier that is rebuilt between checks.
  bool HaveKind() const { return haveKind_; }
  u32 LastKind() const { return lastKind_; }
  void SetLastKind(bool have, u32 kind) {
    haveKind_ = have;
    lastKind_ = kind;
  }

  // Checks the file at `path` whose authenticity block (or, with encrypted headers, its
  // length prefix) is at `position`. 1 and *out filled when authentic; 0 with the result
  // code set otherwise, *out untouched. `headerPassword` is used only when
  // `encryptedHeaders` is set; it is never asked for here.
  int VerifyAuthenticity(const char* path, u64 position, bool encryptedHeaders,
                         const char* headerPassword, AuthenticityResult* out);

  // Reads the block at the file's position into `block` (520 bytes). 1 when it is well
  // formed, else 0 with 28118 (short read, CRC) or 28117 (malformed) set.
  int ReadAuthenticityBlock(FileHandle file, bool encryptedHeaders, const char* headerPassword,
                            u8* block);  // block: format::kAuthBlockSize bytes

 private:
  void Fail(ResultCode code) { host_->result = code; }

  codec::DecodeHost* host_;
  const EngineCallbacks* callbacks_;
  const u8* rootKey_ = nullptr;  // nullptr: the built-in key
  bool haveKind_ = false;        // a check chose a hash kind before
  u32 lastKind_ = format::kAuthHashMd5;  // hash kind of the last check
};

}  // namespace vlr::engine
