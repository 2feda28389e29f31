// Keys and certificates of the writing side.
//
// Two kinds of key pair exist: the root key, whose public half is built into the program
// and whose private half issues certificates, and signer keys, which sign archives. A
// signer certificate is three 128-byte RSA blocks made with the root private key (block
// type 1 padding) over the certificate contents: the signer's 258-byte public key record
// followed by the signer's name and a NUL.
//
// Files:
//   NAME.key   private key, PKCS #8 PEM text ("-----BEGIN PRIVATE KEY-----"), unencrypted;
//              free text lines before the PEM header are allowed and ignored (the
//              development key uses them for its warning). Keep these files secret.
//   NAME.pub   the 258-byte public key record (bits u16 little-endian, modulus and
//              exponent 128 big-endian bytes each); a root's .pub is what the build embeds.
//   NAME.cert  the 384-byte certificate of a signer key.
#pragma once

#include "common/crypto.h"
#include "common/crypto_format.h"
#include "common/types.h"

namespace vlr::pack {

inline constexpr u32 kKeyBits = 1024;  // the size every key we make has
inline constexpr u32 kCertificateSize = format::kAuthCertificateSize;
// Longest signer name: the contents must fit three blocks of a 1024-bit root key.
inline constexpr std::size_t kSignerNameMax =
    format::kCertificateContentsMax - format::kKeyRecordSize - 1;  // 92

// The public key record of a key; false when its modulus needs more than 128 bytes.
bool MakeKeyRecord(const crypto::RsaPrivateKey& key, u8* record);

// The private-key operation over `length` data bytes with block type 1 padding
// (00 01 FF.. 00 data, at least eight FF). `out` receives 128 bytes: the k-byte result,
// right-aligned, zeros in front when the key is shorter than 1024 bits. False when the
// data is longer than k - 11 bytes or the key is longer than 1024 bits.
bool SignRsaBlock(const crypto::RsaPrivateKey& key, const u8* data, std::size_t length,
                  u8* out);

// Issues the certificate of a signer key record (258 bytes) under the given name (at
// most kSignerNameMax characters, ANSI). False when the name is too long or the root key
// is not a 1024-bit key.
bool MakeCertificate(const crypto::RsaPrivateKey& root, const u8* signerRecord,
                     const char* name, u8* certificate);

// Key files (layouts above). Private key text is wiped from memory after use.
bool SavePrivateKey(const char* path, const crypto::RsaPrivateKey& key, const char* note);
bool LoadPrivateKey(const char* path, crypto::RsaPrivateKey& key);
// Writes or reads exactly `count` bytes (public key records, certificates).
bool SaveBytes(const char* path, const u8* bytes, std::size_t count);
bool LoadBytes(const char* path, u8* bytes, std::size_t count);

}  // namespace vlr::pack
