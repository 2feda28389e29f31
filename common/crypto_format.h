// Layout constants of the archive's encryption and signature records, shared by the reader
// (engine/encryption, engine/authenticity) and the writer (pack/encrypt, pack/sign,
// pack/keys), so that each value exists once.
#pragma once

#include "common/types.h"

namespace vlr::format {

// ---- Encryption -------------------------------------------------------------------------
// Encryption kinds of an entry: file flag bit 1 gives kind 1, otherwise bit 12 kind 2.
inline constexpr u32 kEncryptionNone = 0;
inline constexpr u32 kEncryptionAes128 = 1;  // key: MD5 of the entry password
inline constexpr u32 kEncryptionAes256 = 2;  // key: SHA-256 of the entry password
inline constexpr u32 kFileFlagAes128 = 0x0002;
inline constexpr u32 kFileFlagAes256 = 0x1000;
// Main flag bit 1: every block after the main block is framed as a 16-bit length L and L
// bytes (whole 8-byte blocks) encrypted with Blowfish.
inline constexpr u32 kMainFlagEncryptedHeaders = 0x0002;
// Main or entry flag bit 13: the archive carries an authenticity block.
inline constexpr u32 kFlagSigned = 0x2000;
// Bytes of the header password that go into the header key (MD5 of them).
inline constexpr std::size_t kHeaderKeyPasswordBytes = 260;

inline u32 EncryptionKindOf(u32 fileFlags) {
  if (fileFlags & kFileFlagAes128) return kEncryptionAes128;
  if (fileFlags & kFileFlagAes256) return kEncryptionAes256;
  return kEncryptionNone;
}

// ---- Authenticity block (type 0x41, 520 bytes, little-endian) ---------------------------
//   0 CRC (low 16 bits of the register over bytes 2-519)   2 type 0x41
//   3 hash kind (flags word)   5 size 520   7 format 11
//   8 certificate: three 128-byte RSA blocks made with the root private key
//   392 signature: one 128-byte RSA block made with the signer's private key
inline constexpr u32 kBlockTypeAuthenticity = 0x41;
inline constexpr u32 kAuthBlockSize = 520;
inline constexpr u32 kAuthFormat = 11;
inline constexpr u32 kAuthCertificateOffset = 8;
inline constexpr u32 kAuthCertificateSize = 384;
inline constexpr u32 kAuthSignatureOffset = 392;
inline constexpr u32 kAuthSignatureSize = 128;
inline constexpr u32 kAuthEncryptedMax = 4100;  // largest encrypted block the reader takes
inline constexpr u32 kRsaBlockSize = 128;
inline constexpr u32 kRsaPaddingMinimum = 11;   // 00 01, eight FF, 00

// Hash kinds in the block's flags word.
inline constexpr u32 kAuthHashSha512 = 0;
inline constexpr u32 kAuthHashSha256 = 1;
inline constexpr u32 kAuthHashMd5 = 2;

// Signature contents: the digest in the first 16, 32 or 64 bytes of a 64-byte field, then
// the signing time (DOS date in the high 16 bits, DOS time in the low 16 bits, local time
// of the signer), 68 bytes in all.
inline constexpr u32 kSignatureContentsSize = 68;
inline constexpr u32 kSignatureDigestField = 64;
inline constexpr u32 kSignatureTimeOffset = 64;

// ---- Key records ------------------------------------------------------------------------
// 258 bytes: modulus length in bits (u16), modulus and public exponent (128 big-endian
// bytes each). The root public key has this layout, and so do the first 258 bytes of the
// certificate contents, which go on with the signer name up to its NUL.
inline constexpr u32 kKeyRecordSize = 258;
inline constexpr u32 kKeyRecordModulus = 2;
inline constexpr u32 kKeyRecordExponent = 130;
inline constexpr u32 kKeyNumberSize = 128;
inline constexpr u32 kCertificateContentsMax = 3 * (kRsaBlockSize - kRsaPaddingMinimum);  // 351

}  // namespace vlr::format
