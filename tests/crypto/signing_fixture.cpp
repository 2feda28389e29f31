// Keys and signed files of the authenticity tests (see signing_fixture.h).
#include "signing_fixture.h"

#include <cstring>
#include <stdexcept>

#include "common/crc32.h"
#include "engine/authenticity.h"
#include "pack/keys.h"
#include "platform/platform.h"

namespace vlr::test {

// Makes or loads the RSA keys, key records and certificates that tests share, each built on first
// use and kept until the program ends, and packs signature blocks and little-endian fields by
// hand. DevCertificate signs the record from Keys with the key from DevRoot, so DevRoot must be
// known to be non-null first. Keys and RawRsaBlock throw on failure, while DevRoot and
// DevCertificate return null.
const TestKeys& Keys() {
  static TestKeys* keys = [] {
    auto* k = new TestKeys;
    if (!k->root.Generate(1024) || !k->signer.Generate(1024) ||
        !pack::MakeKeyRecord(k->root, k->rootRecord) ||
        !pack::MakeKeyRecord(k->signer, k->signerRecord) ||
        !pack::MakeCertificate(k->root, k->signerRecord, "Test Signer", k->certificate)) {
      throw std::runtime_error("test keys could not be made");
    }
    return k;
  }();
  return *keys;
}

const crypto::RsaPrivateKey* DevRoot() {
  static crypto::RsaPrivateKey* key = [] {
    auto* k = new crypto::RsaPrivateKey;
    const std::string dir = std::string(VLR_SOURCE_DIR) + "/tests/fixtures/keys/";
    u8 record[format::kKeyRecordSize];
    // Loading the file is not enough: its public record must equal the one the engine carries, or
    // certificates issued with it would not verify there.
    if (!pack::LoadPrivateKey(Internal(dir + "dev-root.key").c_str(), *k) ||
        !pack::MakeKeyRecord(*k, record) ||
        std::memcmp(record, engine::RootPublicKey(), sizeof record) != 0) {
      delete k;
      return static_cast<crypto::RsaPrivateKey*>(nullptr);
    }
    return k;
  }();
  return key;
}

const u8* DevCertificate() {
  static u8 certificate[format::kAuthCertificateSize];
  static const bool made =
      pack::MakeCertificate(*DevRoot(), Keys().signerRecord, "Test Signer", certificate);
  return made ? certificate : nullptr;
}

std::vector<u8> RawRsaBlock(const crypto::RsaPrivateKey& key, const std::vector<u8>& data,
                            u8 blockType) {
  const std::size_t k = key.ModulusBytes();
  std::vector<u8> padded(k, 0xFF);
  padded[0] = 0x00;
  padded[1] = blockType;
  // With a 128-byte modulus and 20 data bytes the zero separator lands at 107 and the data fills
  // 108 to 127. Data may be at most k - 3 bytes, or the separator would overwrite the block type.
  padded[k - 1 - data.size()] = 0x00;
  std::memcpy(padded.data() + k - data.size(), data.data(), data.size());
  std::vector<u8> out(k);
  if (!key.PrivateRaw(padded.data(), out.data())) throw std::runtime_error("private op");
  return out;
}

void PutLe16(u8* p, u32 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}

void PutLe32(u8* p, u32 v) {
  PutLe16(p, v);
  PutLe16(p + 2, v >> 16);
}

void FixBlockCrc(u8* block, std::size_t size) { PutLe16(block, HeaderCrc(block + 2, size - 2)); }

}  // namespace vlr::test
