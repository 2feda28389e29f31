// Signing: the authenticity block that the writer places right before the end block.
//
// The signed bytes are every byte of the file before the block (in encrypted framing,
// before its length prefix): the self-extracting program and its data block when there is
// one, the main block (which must already carry the signed flag, bit 13) and every block
// after it. The block holds the signer's certificate and one RSA block made with the
// signer's private key over the digest of those bytes (SHA-512, SHA-256 or MD5, padded to
// a 64-byte field with zeros) and the signing time (DOS date and time, local).
#pragma once

#include "common/crypto.h"
#include "common/crypto_format.h"
#include "common/file.h"
#include "common/types.h"

namespace vlr::pack {

struct Signer {
  const crypto::RsaPrivateKey* key;  // the signer's private key
  const u8* certificate;             // its 384-byte certificate (pack/keys.h)
  u32 hashKind;                      // format::kAuthHashSha512, ...Sha256 or ...Md5
};

crypto::HashKind HashKindOf(u32 authHashKind);

// Builds the 520-byte block from the digest of the signed bytes. False when the digest
// does not have the hash kind's length or the signer key cannot make the block.
bool BuildAuthenticityBlock(const Signer& signer, const u8* digest, std::size_t digestBytes,
                            u32 dosTime, u8* block);

// Hashes the first `length` bytes of an open file (it is left positioned at `length`)
// and builds the block. False on a read error or a short file.
bool SignFilePrefix(const Signer& signer, FileHandle file, u64 length, u32 dosTime, u8* block);

}  // namespace vlr::pack
