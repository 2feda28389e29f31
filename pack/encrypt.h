// The ciphers of the writing side, as the archive writer takes them.
//
// Headers: the volume writer stores every block after the main block as a 16-bit length L
// and L bytes, the plain header padded to whole 8-byte blocks; HeaderEncryptor encrypts
// those with Blowfish (ECB, little-endian halves) under the MD5 of at most the first 260
// bytes of the header password. The header's own size field still counts the plain header.
// Entries: the writer pads the packed data to whole 16-byte blocks (the packed size stored
// is the padded size); EntryEncryptor encrypts them with AES-128 under the MD5 of the entry
// password (kind 1, file flag bit 1) or AES-256 under its SHA-256 (kind 2, file flag
// bit 12).
#pragma once

#include "common/crypto.h"
#include "common/crypto_format.h"
#include "common/types.h"
#include "pack/archive_writer.h"  // PackedCipher
#include "pack/volume_writer.h"   // HeaderCipher

namespace vlr::pack {

// The header cipher the volume writer frames every header after the main block with.
class HeaderEncryptor final : public HeaderCipher {
 public:
  bool SetPassword(const char* password);  // false when no key schedule could be built
  bool Ready() const { return ready_; }
  // Encrypts `length` bytes in place (a multiple of 8; the writer pads the header).
  void Encrypt(u8* data, std::size_t length) override {
    cipher_.Encrypt(data, length / crypto::Blowfish::kBlock);
  }
  void Clear() {
    cipher_.Clear();
    ready_ = false;
  }

 private:
  crypto::Blowfish cipher_;
  bool ready_ = false;
};

// The cipher of encrypted entries; the writer pads the packed data to whole blocks.
class EntryEncryptor final : public PackedCipher {
 public:
  // File flag bits of a kind.
  static u32 FlagsOf(u32 kind) {
    return kind == format::kEncryptionAes128   ? format::kFileFlagAes128
           : kind == format::kEncryptionAes256 ? format::kFileFlagAes256
                                                : 0;
  }

  // kind 1 or 2; false for another kind or when the key is refused.
  bool Setup(u32 kind, const char* password);
  u32 Kind() const override { return kind_; }
  // Encrypts `length` bytes in place, a multiple of 16.
  void Encrypt(u8* data, std::size_t length) override {
    key_.Process(data, length / crypto::AesEcb::kBlock);
  }
  void Clear() {
    key_.Clear();
    kind_ = 0;
  }

 private:
  crypto::AesEcb key_;
  u32 kind_ = 0;
};

}  // namespace vlr::pack
