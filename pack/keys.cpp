// Key records, type 1 RSA blocks, certificates and key files.
#include "pack/keys.h"

#include <cstring>
#include <new>

#include "common/file.h"
#include "common/text.h"
#include "platform/platform.h"

namespace vlr::pack {
using namespace format;

namespace {

constexpr std::size_t kPemMax = 8192;  // a PEM text of a 1024-bit key is below 1 KiB

// Secret files are created afresh and readable by their owner alone, so that the key never
// sits in a file others could open, even for a moment.
bool WriteAll(const char* path, const void* bytes, std::size_t count, bool secret = false) {
  FileHandle file = secret ? plat::Open(path, plat::kAccessWrite, 0, plat::Disposition::CreatePrivate)
                           : OpenFile(path, "w");
  if (file == kNoFile) return false;
  const bool ok = WriteBytes(file, bytes, count) == static_cast<i64>(count);
  return CloseFile(file) == 1 && ok;
}

}  // namespace

bool MakeKeyRecord(const crypto::RsaPrivateKey& key, u8* record) {
  const u32 bits = key.Bits();
  if (bits == 0 || bits > kKeyNumberSize * 8) return false;
  record[0] = static_cast<u8>(bits);
  record[1] = static_cast<u8>(bits >> 8);
  return key.Modulus(record + kKeyRecordModulus, kKeyNumberSize) &&
         key.PublicExponent(record + kKeyRecordExponent, kKeyNumberSize);
}

bool SignRsaBlock(const crypto::RsaPrivateKey& key, const u8* data, std::size_t length,
                  u8* out) {
  const std::size_t k = key.ModulusBytes();
  if (k > kRsaBlockSize || k < kRsaPaddingMinimum || length > k - kRsaPaddingMinimum) {
    return false;
  }
  u8 padded[kRsaBlockSize];
  padded[0] = 0x00;
  padded[1] = 0x01;
  std::memset(padded + 2, 0xFF, k - 3 - length);
  padded[k - 1 - length] = 0x00;
  std::memcpy(padded + k - length, data, length);
  std::memset(out, 0, kRsaBlockSize - k);
  const bool ok = key.PrivateRaw(padded, out + (kRsaBlockSize - k));
  crypto::Wipe(padded, sizeof padded);
  return ok;
}

bool MakeCertificate(const crypto::RsaPrivateKey& root, const u8* signerRecord,
                     const char* name, u8* certificate) {
  const std::size_t nameLength = TextLength(name);
  if (nameLength > kSignerNameMax || root.Bits() != kKeyNumberSize * 8) return false;
  u8 contents[kCertificateContentsMax];
  std::memcpy(contents, signerRecord, kKeyRecordSize);
  std::memcpy(contents + kKeyRecordSize, name, nameLength + 1);
  const std::size_t total = kKeyRecordSize + nameLength + 1;
  // Three blocks of at most 117 data bytes each, filled in order.
  constexpr std::size_t kPerBlock = kRsaBlockSize - kRsaPaddingMinimum;
  bool ok = true;
  for (std::size_t block = 0, at = 0; block < 3 && ok; ++block) {
    const std::size_t length = total - at < kPerBlock ? total - at : kPerBlock;
    ok = SignRsaBlock(root, contents + at, length, certificate + block * kRsaBlockSize);
    at += length;
  }
  return ok;
}

bool SavePrivateKey(const char* path, const crypto::RsaPrivateKey& key, const char* note) {
  char* text = new (std::nothrow) char[kPemMax];
  if (text == nullptr) return false;
  std::size_t length = 0;
  if (note != nullptr) {
    CopyText(text, kPemMax, note);
    length = TextLength(text);
  }
  const std::size_t pem = key.ExportPem(text + length, kPemMax - length);
  const bool ok = pem > 0 && WriteAll(path, text, length + pem, true);
  crypto::Wipe(text, kPemMax);
  delete[] text;
  return ok;
}

bool LoadPrivateKey(const char* path, crypto::RsaPrivateKey& key) {
  key.Clear();
  FileHandle file = OpenFile(path, "r");
  if (file == kNoFile) return false;
  char* text = new (std::nothrow) char[kPemMax];
  bool ok = false;
  if (text != nullptr) {
    const i64 got = ReadBytes(file, text, kPemMax);
    // A file that fills the whole buffer is not a key of ours.
    ok = got > 0 && got < static_cast<i64>(kPemMax) &&
         key.ImportPem(text, static_cast<std::size_t>(got));
    crypto::Wipe(text, kPemMax);
    delete[] text;
  }
  CloseFile(file);
  return ok;
}

bool SaveBytes(const char* path, const u8* bytes, std::size_t count) {
  return WriteAll(path, bytes, count);
}

bool LoadBytes(const char* path, u8* bytes, std::size_t count) {
  FileHandle file = OpenFile(path, "r");
  if (file == kNoFile) return false;
  const bool ok = ReadBytes(file, bytes, count) == static_cast<i64>(count) &&
                  FileSize(file) == static_cast<i64>(count);
  CloseFile(file);
  return ok;
}

}  // namespace vlr::pack
