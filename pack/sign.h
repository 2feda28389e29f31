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
#include "pack/archive_writer.h"

#include <string>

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

// Signs the archive being written: makes room for the block in the current volume, hashes
// that volume up to the block's position and adds the block through the writer's framing.
// Call it after the last entry and before Finish; the writer must have been created with
// `signedArchive` set. False with a message in *error.
bool SignArchive(ArchiveWriter& writer, const Signer& signer, u32 dosTime, std::string* error);

// Signs every volume but the last as it is closed (each volume's block covers that volume
// alone, so each is signed on its own); SignArchive signs the last one.
class VolumeSigner final : public VolumeSealer {
 public:
  VolumeSigner(const Signer& signer, u32 dosTime) : signer_(signer), dosTime_(dosTime) {}
  u32 BlockSize() const override;
  bool Seal(VolumeWriter& writer) override;

 private:
  Signer signer_;
  u32 dosTime_;
};

// The current local time as a DOS date (high half) and time, for the signing time.
u32 CurrentDosTime();

}  // namespace vlr::pack
