// Encryption on the writing side: the framing of headers in an archive with encrypted
// headers, and the encryption of an entry's packed data.
//
// Headers: every block after the main block is written as a 16-bit length L and L bytes,
// the plain header padded with zeros to whole 8-byte blocks and encrypted with Blowfish
// (ECB, little-endian halves) under the MD5 of at most the first 260 bytes of the header
// password. The header's own size field still counts the plain header.
// Entries: the packed data, padded with zeros to whole 16-byte blocks, is encrypted with
// AES-128 under the MD5 of the entry password (kind 1, file flag bit 1) or AES-256 under
// its SHA-256 (kind 2, file flag bit 12); the packed size stored is the padded size.
#pragma once

#include "common/crypto.h"
#include "common/crypto_format.h"
#include "common/types.h"

namespace vlr::pack {

class HeaderEncryptor {
 public:
  // Bytes a plain header of `size` bytes occupies in the file once framed.
  static std::size_t FramedSize(std::size_t size) { return 2 + (size + 7) / 8 * 8; }

  bool SetPassword(const char* password);  // false when no key schedule could be built
  bool Ready() const { return ready_; }
  // Writes the framed header to out; returns FramedSize(size), or 0 when out is too
  // small or the padded header would not fit the 16-bit length.
  std::size_t Frame(const u8* header, std::size_t size, u8* out, std::size_t outSize);
  void Clear() {
    cipher_.Clear();
    ready_ = false;
  }

 private:
  crypto::Blowfish cipher_;
  bool ready_ = false;
};

class EntryEncryptor {
 public:
  // Packed size of `size` bytes of packed data once padded to the cipher block.
  static u64 PaddedSize(u64 size) { return (size + 15) / 16 * 16; }
  // File flag bits of a kind.
  static u32 FlagsOf(u32 kind) {
    return kind == format::kEncryptionAes128   ? format::kFileFlagAes128
           : kind == format::kEncryptionAes256 ? format::kFileFlagAes256
                                                : 0;
  }

  // kind 1 or 2; false for another kind or when the key is refused.
  bool Setup(u32 kind, const char* password);
  // Encrypts ceil(count / 16) blocks in place; the caller pads with zeros and keeps room.
  void Encrypt(u8* data, std::size_t count) {
    key_.Process(data, (count + crypto::AesEcb::kBlock - 1) / crypto::AesEcb::kBlock);
  }
  void Clear() { key_.Clear(); }

 private:
  crypto::AesEcb key_;
};

}  // namespace vlr::pack
