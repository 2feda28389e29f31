// The authenticity check: block reading, hashing of the signed bytes with progress, and
// the two RSA recoveries (certificate with the root key, signature with the signer key).
#include "engine/authenticity.h"

#include <cstdlib>
#include <cstring>

#include "common/byte_order.h"
#include "common/crc32.h"
#include "common/crypto.h"
#include "common/text.h"
#include "engine/encryption.h"
#include "platform/platform.h"

namespace vlr::engine {
using namespace format;

namespace {

constexpr u32 kHashChunk = 65536;

crypto::HashKind HashOf(u32 kind) {
  switch (kind) {
    case kAuthHashSha512: return crypto::HashKind::Sha512;
    case kAuthHashSha256: return crypto::HashKind::Sha256;
    default: return crypto::HashKind::Md5;
  }
}

// One piece: the public operation and the type 1 unpadding. Appends the data to out and
// returns its length, or -1 when any step fails.
int RecoverPiece(const u8* piece, u32 length, const u8* key, u8* out) {
  const u32 bits = Get16(key);
  const u32 k = (bits + 7) / 8;
  if (k < kRsaPaddingMinimum) return -1;
  // The piece as a number must be no longer than k bytes (leading zeros do not count).
  u32 skip = 0;
  while (skip < length && piece[skip] == 0) ++skip;
  if (length - skip > k) return -1;
  u8 block[kKeyNumberSize * 64];  // k <= 65535 / 8 + 1 bytes
  if (k > sizeof block) return -1;
  if (!crypto::RsaPublic(key + kKeyRecordModulus, kKeyNumberSize, key + kKeyRecordExponent,
                         kKeyNumberSize, piece + skip, length - skip, block, k)) {
    return -1;
  }
  int result = -1;
  if (block[0] == 0x00 && block[1] == 0x01) {
    u32 i = 2;
    while (i < k && block[i] == 0xFF) ++i;
    if (i - 2 >= 8 && i < k && block[i] == 0x00) {
      const u32 data = k - (i + 1);
      std::memcpy(out, block + i + 1, data);
      result = static_cast<int>(data);
    }
  }
  crypto::Wipe(block, k);
  return result;
}

}  // namespace

int RsaRecover(const u8* input, u32 count, u8* output, u32* outputLength, u32 limit,
               const u8* key, ResultCode* result) {
  *outputLength = 0;
  if (limit < count) {
    *result = kResultAuthTooLong;
    return 0;
  }
  u32 total = 0;
  for (u32 at = 0; at < count; at += kRsaBlockSize) {
    const u32 length = count - at < kRsaBlockSize ? count - at : kRsaBlockSize;
    // The data of a piece is always shorter than the piece, so the output, limited to
    // `limit` >= `count` bytes, cannot overflow.
    const int got = RecoverPiece(input + at, length, key, output + total);
    if (got < 0) {
      *result = kResultAuthKeyFailed;
      return 0;
    }
    total += static_cast<u32>(got);
  }
  *outputLength = total;
  return 1;
}

int Verifier::ReadAuthenticityBlock(FileHandle file, bool encryptedHeaders,
                                    const char* headerPassword, u8* block) {
  if (encryptedHeaders) {
    u8 prefix[2];
    if (ReadBytes(file, prefix, 2) != 2) {
      Fail(kResultAuthMismatch);
      return 0;
    }
    const u32 length = Get16(prefix);
    // Lengths beyond the largest block accepted are refused rather than read.
    if (length < kAuthBlockSize || length > kAuthEncryptedMax) {
      Fail(kResultAuthMalformed);
      return 0;
    }
    // Room for the whole last cipher block when the length is not a multiple of eight.
    u8 encrypted[kAuthEncryptedMax + 8];
    if (ReadBytes(file, encrypted, length) != static_cast<i64>(length)) {
      Fail(kResultAuthMismatch);
      return 0;
    }
    if (!DecryptWithHeaderPassword(headerPassword != nullptr ? headerPassword : "", encrypted,
                                   length)) {
      Fail(kResultNoMemory);
      return 0;
    }
    std::memcpy(block, encrypted, kAuthBlockSize);
  } else if (ReadBytes(file, block, kAuthBlockSize) != kAuthBlockSize) {
    Fail(kResultAuthMismatch);
    return 0;
  }
  if (HeaderCrc(block + 2, kAuthBlockSize - 2) != Get16(block)) {
    Fail(kResultAuthMismatch);
    return 0;
  }
  if (block[7] != kAuthFormat || block[2] != kBlockTypeAuthenticity ||
      Get16(block + 5) != kAuthBlockSize) {
    Fail(kResultAuthMalformed);
    return 0;
  }
  return 1;
}

int Verifier::VerifyAuthenticity(const char* path, u64 position, bool encryptedHeaders,
                                 const char* headerPassword, AuthenticityResult* out) {
  codec::DecodeJob& job = host_->job;
  const u64 savedDone = job.bytesDone;
  const u64 savedSize = job.outputSize;
  u8* buffer = static_cast<u8*>(std::malloc(kHashChunk));
  if (buffer == nullptr) {
    Fail(kResultNoMemory);
    return 0;
  }
  int verified = 0;
  u8 block[kAuthBlockSize];
  u8 digest[crypto::kMaxDigestSize];
  std::size_t digestBytes = 0;

  // Reading and hashing. The progress of the hashing runs from 0 to `position` bytes.
  FileHandle file = OpenFile(path, "r");
  if (file == kNoFile || SeekFile(file, static_cast<i64>(position), SeekOrigin::Begin) < 0) {
    Fail(kResultFileAccess);
  } else if (ReadAuthenticityBlock(file, encryptedHeaders, headerPassword, block) == 1) {
    if (callbacks_ != nullptr && callbacks_->onTotals.fn != nullptr) {
      callbacks_->onTotals.fn(callbacks_->onTotals.user, static_cast<u32>(position),
                              static_cast<u32>(position >> 32), kTotalsHashing);
    }
    const u32 kind = Get16(block + 3);
    if (kind == kAuthHashSha512 || kind == kAuthHashSha256 || kind == kAuthHashMd5) {
      lastKind_ = kind;
      haveKind_ = true;
    } else if (!haveKind_) {
      lastKind_ = kAuthHashMd5;
    }
    crypto::Digest hash;
    if (!hash.Start(HashOf(lastKind_))) Fail(kResultNoMemory);
    job.bytesDone = 0;
    job.outputSize = position;
    u64 remaining = position;
    if (SeekFile(file, 0, SeekOrigin::Begin) < 0) Fail(kResultFileAccess);
    while (host_->result == kResultOk && remaining > 0) {
      const u32 want = remaining < kHashChunk ? static_cast<u32>(remaining) : kHashChunk;
      const i64 got = ReadBytes(file, buffer, want);
      if (got < 0) {
        Fail(kResultFileAccess);  // a read error ends the hashing
        break;
      }
      if (got == 0) break;  // a shorter file fails the digest comparison
      hash.Update(buffer, static_cast<std::size_t>(got));
      job.bytesDone += static_cast<u64>(got);
      job.lastStep = static_cast<u32>(got);
      codec::ReportProgress(*host_);
      remaining -= static_cast<u64>(got);
    }
    if (host_->result == kResultOk) {
      digestBytes = hash.Finish(digest);
      if (digestBytes == 0) Fail(kResultNoMemory);
    }
  }
  if (file != kNoFile) CloseFile(file);

  // The two recoveries and the comparison.
  if (host_->result == kResultOk) {
    u8 certificate[kAuthCertificateSize];
    u8 signature[kAuthSignatureSize];
    u32 certificateLength = 0;
    u32 signatureLength = 0;
    const u8* root = rootKey_ != nullptr ? rootKey_ : RootPublicKey();
    if (RsaRecover(block + kAuthCertificateOffset, kAuthCertificateSize, certificate,
                   &certificateLength, kAuthCertificateSize, root, &host_->result) == 0) {
      // code set
    } else if (certificateLength < kKeyRecordSize) {
      Fail(kResultAuthKeyFailed);
    } else if (RsaRecover(block + kAuthSignatureOffset, kAuthSignatureSize, signature,
                          &signatureLength, kAuthSignatureSize, certificate,
                          &host_->result) == 0) {
      // code set
    } else if (signatureLength != kSignatureContentsSize) {
      Fail(kResultAuthMalformed);
    } else if (BytesEqual(digest, signature, digestBytes) != 1) {
      Fail(kResultAuthMismatch);
    } else {
      CopyTextN(out->signer, sizeof out->signer,
                reinterpret_cast<const char*>(certificate + kKeyRecordSize),
                certificateLength - kKeyRecordSize);
      const u32 when = Get32(signature + kSignatureTimeOffset);
      FileTime local = 0;
      out->signingTime = plat::DosToFileTime(static_cast<u16>(when >> 16),
                                             static_cast<u16>(when & 0xFFFF), &local)
                             ? plat::LocalToUtc(local)
                             : 0;
      out->verified = 1;
      verified = 1;
    }
    crypto::Wipe(certificate, sizeof certificate);
  }

  std::free(buffer);
  job.bytesDone = savedDone;
  job.outputSize = savedSize;
  return verified;
}

}  // namespace vlr::engine
