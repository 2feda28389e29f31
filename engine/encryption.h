// Decryption of encrypted headers and encrypted entry data, and the two passwords behind
// them.
//
// Encrypted headers (main flag bit 1): every block after the main block is stored as a
// 16-bit length L and L bytes encrypted with Blowfish (ECB, 16-byte key = MD5 of at most
// the first 260 bytes of the header password, halves of each 8-byte block read as
// little-endian words). Encrypted entries: the packed data is AES-128 (key = MD5 of the
// entry password) or AES-256 (key = SHA-256 of it), ECB, a whole number of 16-byte blocks.
// Neither cipher detects a wrong password: a wrong header password shows as a header CRC
// mismatch, a wrong entry password as a data CRC mismatch (28062); the reader then asks
// again with `repeated` set.
//
// The passwords live in the reader state (four buffers: the prompt's input and the
// password in force, for entries and for headers), the AES key of the current entry beside
// them (engine/crypto_hooks.cpp binds them). The Blowfish schedule exists only while one
// header is decrypted. The reader clears the passwords with its state at Close and Reset
// and releases the entry key, whose schedule is wiped; Clear does the same for a caller
// that keeps the buffers itself.
#pragma once

#include "common/crypto.h"
#include "common/crypto_format.h"
#include "common/result.h"
#include "common/types.h"
#include "engine/archive.h"

namespace vlr::engine {

// The reader's four password buffers, each kPathSize bytes.
struct PasswordBuffers {
  char* entryInput;   // filled by OnFilePassword
  char* entry;        // in force for encrypted entries; empty until first asked
  char* headerInput;  // filled by OnDirectoryPassword
  char* header;       // in force for headers and the signature block; empty until asked
};

// The encryption as the reader uses it: a view over its password buffers, its callback
// record (the password prompts), its result code and the key of the current entry. All
// of them belong to the reader and must outlive the view.
class Encryption {
 public:
  Encryption(const PasswordBuffers& passwords, const EngineCallbacks* callbacks,
             ResultCode* result, crypto::AesEcb* entryKey)
      : pw_(passwords), callbacks_(callbacks), result_(result), entryKey_(entryKey) {}

  // Decrypts the first ceil(length / 8) 8-byte blocks of buffer in place (so the buffer
  // must hold that many whole blocks). Asks OnDirectoryPassword when no header password is
  // in force or `repeated` is set (after a header CRC mismatch); `archivePath` gives the
  // name shown. False with 28001 when the prompt is cancelled or not installed.
  bool DecryptHeader(u8* buffer, u32 length, bool repeated, const char* archivePath);

  // Prepares the entry key for an entry of the given kind. Asks OnFilePassword when no
  // entry password is in force or `repeated` is set (after 28062); `entryName` gives the
  // name shown. False with 28064 for an unknown kind, 28001 for a cancelled or missing
  // prompt, 28008 when the key is refused.
  bool SetupEntryKey(u32 encryption, const char* entryName, bool repeated);

  // The hook of ReadPacked: decrypts ceil(count / 16) 16-byte blocks in place (the buffer
  // keeps room for the last partial block). An unknown kind sets 28064 and leaves the
  // bytes as they are.
  void DecryptPacked(u32 encryption, u8* bytes, u32 count);

  // Forgets both passwords and the entry key, wiping them.
  void Clear();

 private:
  void Fail(ResultCode code) {
    if (result_ != nullptr) *result_ = code;
  }

  PasswordBuffers pw_;
  const EngineCallbacks* callbacks_;
  ResultCode* result_;
  crypto::AesEcb* entryKey_;
};

// Decrypts ceil(length / 8) Blowfish blocks in place under the key made from `password`
// exactly as for headers, without asking for anything. False when no key schedule could
// be built.
bool DecryptWithHeaderPassword(const char* password, u8* buffer, u32 length);

}  // namespace vlr::engine
