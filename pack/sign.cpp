// The authenticity block of the writer.
#include "pack/sign.h"

#include <cstdlib>
#include <cstring>

#include "common/crc32.h"
#include "pack/keys.h"
#include "pack/volume_writer.h"
#include "platform/platform.h"

namespace vlr::pack {
using namespace format;

// Every value other than the two named kinds becomes MD5, so an unknown kind is not reported here;
// BuildAuthenticityBlock does the range check.
crypto::HashKind HashKindOf(u32 authHashKind) {
  switch (authHashKind) {
    case kAuthHashSha512: return crypto::HashKind::Sha512;
    case kAuthHashSha256: return crypto::HashKind::Sha256;
    default: return crypto::HashKind::Md5;
  }
}

bool BuildAuthenticityBlock(const Signer& signer, const u8* digest, std::size_t digestBytes,
                            u32 dosTime, u8* block) {
  // Matching the digest's length to the hash kind also bounds the memcpy into contents below.
  if (signer.hashKind > kAuthHashMd5 ||
      digestBytes != crypto::DigestSize(HashKindOf(signer.hashKind))) {
    return false;
  }
  // The zero fill is the padding of shorter digests: a 32-byte SHA-256 digest leaves the other 32
  // bytes of its 64-byte field zero.
  u8 contents[kSignatureContentsSize] = {};
  std::memcpy(contents, digest, digestBytes);
  contents[kSignatureTimeOffset] = static_cast<u8>(dosTime);
  contents[kSignatureTimeOffset + 1] = static_cast<u8>(dosTime >> 8);
  contents[kSignatureTimeOffset + 2] = static_cast<u8>(dosTime >> 16);
  contents[kSignatureTimeOffset + 3] = static_cast<u8>(dosTime >> 24);

  std::memset(block, 0, kAuthBlockSize);
  block[2] = kBlockTypeAuthenticity;
  block[3] = static_cast<u8>(signer.hashKind);
  block[4] = 0;
  // The size goes low byte first: 520 (0x208) is stored as 08 02.
  block[5] = static_cast<u8>(kAuthBlockSize);
  block[6] = static_cast<u8>(kAuthBlockSize >> 8);
  block[7] = kAuthFormat;
  std::memcpy(block + kAuthCertificateOffset, signer.certificate, kAuthCertificateSize);
  if (!SignRsaBlock(*signer.key, contents, sizeof contents, block + kAuthSignatureOffset)) {
    return false;
  }
  // Computed last because it covers everything after its own two bytes, the RSA block included; a
  // later change to any of them would invalidate it.
  const u16 crc = HeaderCrc(block + 2, kAuthBlockSize - 2);
  block[0] = static_cast<u8>(crc);
  block[1] = static_cast<u8>(crc >> 8);
  return true;
}

bool SignFilePrefix(const Signer& signer, FileHandle file, u64 length, u32 dosTime,
                    u8* block) {
  constexpr std::size_t kChunk = 65536;
  u8* buffer = static_cast<u8*>(std::malloc(kChunk));
  if (buffer == nullptr) return false;
  crypto::Digest hash;
  bool ok = hash.Start(HashKindOf(signer.hashKind)) && SeekFile(file, 0, SeekOrigin::Begin) == 0;
  u64 remaining = length;
  while (ok && remaining > 0) {
    // The comparison is made in 64 bits before narrowing, so large lengths are not cut. A length
    // of 150000 is read as 65536, 65536 and 18928 bytes.
    const std::size_t want = remaining < kChunk ? static_cast<std::size_t>(remaining) : kChunk;
    const i64 got = ReadBytes(file, buffer, want);
    // A file that ends before length fails here instead of yielding a signature over a shorter
    // prefix.
    if (got <= 0) {
      ok = false;
      break;
    }
    hash.Update(buffer, static_cast<std::size_t>(got));
    remaining -= static_cast<u64>(got);
  }
  std::free(buffer);
  u8 digest[crypto::kMaxDigestSize];
  // Zero stands for any earlier failure. The digest is then uninitialised, and the test below
  // keeps it from being used.
  const std::size_t digestBytes = ok ? hash.Finish(digest) : 0;
  return digestBytes > 0 && BuildAuthenticityBlock(signer, digest, digestBytes, dosTime, block);
}

bool SignArchive(ArchiveWriter& writer, const Signer& signer, u32 dosTime, std::string* error) {
  // The block goes into the volume that ends the archive; its main block must already
  // carry the last-volume flag, since the signature covers it.
  if (!writer.ReserveBlock(kAuthBlockSize) || !writer.MarkLastVolume()) {
    *error = writer.Error();
    return false;
  }
  // Taken only after the reservation and the flag update, so that position and path belong to the
  // volume that receives the block and the hash sees the final main block.
  const u64 position = writer.VolumePosition();
  FileHandle file = OpenFile(writer.VolumePath(), "r");
  if (file == kNoFile) {
    *error = "cannot read back the archive to sign it";
    return false;
  }
  u8 block[kAuthBlockSize];
  const bool made = SignFilePrefix(signer, file, position, dosTime, block);
  CloseFile(file);
  if (!made) {
    *error = "signing failed (unreadable archive, or a signer key that cannot sign)";
    return false;
  }
  if (!writer.AddBlock(block, sizeof block)) {
    *error = writer.Error();
    return false;
  }
  return true;
}

u32 VolumeSigner::BlockSize() const { return kAuthBlockSize; }

// The position is read before the block is written, so the signature covers exactly the bytes in
// front of it. Nothing is written when signing fails.
bool VolumeSigner::Seal(VolumeWriter& writer) {
  const u64 position = writer.Position();
  FileHandle file = OpenFile(writer.Path(), "r");
  if (file == kNoFile) return false;
  u8 block[kAuthBlockSize];
  const bool made = SignFilePrefix(signer_, file, position, dosTime_, block);
  CloseFile(file);
  u64 at = 0;
  return made && writer.WriteHeader(block, sizeof block, &at);
}

// Returns 0 when the time cannot be converted to DOS form.
u32 CurrentDosTime() {
  u16 date = 0;
  u16 time = 0;
  if (!plat::FileTimeToDos(plat::UtcToLocal(plat::CurrentUtc()), &date, &time)) return 0;
  // The cast comes before the shift because a u16 would be promoted to int, and a date of 0x8000
  // or more would reach its sign bit. Date 0x5A21 and time 0x6000 give 0x5A216000.
  return static_cast<u32>(date) << 16 | time;
}

}  // namespace vlr::pack
