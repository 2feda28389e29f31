// Self-extracting files for the extraction tests (see sfx_archive.h).
#include "support/sfx_archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "common/crypto.h"
#include "common/file.h"
#include "pack/archive_writer.h"
#include "pack/encrypt.h"
#include "pack/keys.h"
#include "pack/sign.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"

namespace vlr::test {
namespace {

// Writes a self-extracting file: the module and its data block form a prefix, and unless noArchive
// is set the archive writer puts the entries behind it. Ciphers are set up before the writer is
// created, and the signature is made after the last entry because it covers the file up to the
// writer's position at that point. Results are folded into ok, so the first failure skips the
// remaining steps and is reported as a test failure.
constexpr u32 kDosTime = 0x5A2E6000;  // 2025-01-14 12:00:00

struct SignerKeys {
  crypto::RsaPrivateKey key;
  u8 certificate[pack::kCertificateSize];
  bool ok = false;
};

const SignerKeys& Signer() {
  // Runs on first use and is then shared by the whole process, so signed files after the first
  // need no new key pair.
  static SignerKeys* keys = [] {
    auto* k = new SignerKeys;
    crypto::RsaPrivateKey root;
    u8 record[format::kKeyRecordSize];
    std::string rootFile = std::string(VLR_SOURCE_DIR) + "/tests/fixtures/keys/dev-root.key";
    // The development root certifies a freshly generated key. If a step fails, ok is false and
    // WriteSfxArchive gives up on signing.
    k->ok = pack::LoadPrivateKey(Internal(rootFile).c_str(), root) && k->key.Generate(1024) &&
            pack::MakeKeyRecord(k->key, record) &&
            pack::MakeCertificate(root, record, "Test Signer", k->certificate);
    return k;
  }();
  return *keys;
}

}  // namespace

bool WriteSfxArchive(const std::string& path, const SfxArchiveSpec& spec, u64* prefixSize) {
  std::vector<u8> block;
  std::vector<u8> prefix;
  std::string error;
  const std::vector<u8> language = spec.language.empty() ? MakeLanguageText() : spec.language;
  if (!pack::BuildSfxBlock(language, spec.settings, &block, &error) ||
      !pack::AssembleSfx(ReadWholeFile(spec.module.empty() ? VLR_SFX_BIN : spec.module), block, &prefix, &error)) {
    ADD_FAILURE() << error;
    return false;
  }
  // Set before the archive is written, so the caller has it even when a later step fails.
  if (prefixSize) *prefixSize = prefix.size();
  std::string internal = Internal(path);
  if (spec.noArchive) {
    WriteWholeFile(path, prefix);
  } else {
    pack::ArchiveWriter writer;
    pack::ArchiveSettings settings;
    settings.prefix = prefix;
    settings.signedArchive = spec.sign;
    // The prefix counts towards the volume size: a prefix of 200000 bytes and an archiveVolumeSize
    // of 50000 give 250000.
    if (spec.archiveVolumeSize != 0) settings.volumeSize = prefix.size() + spec.archiveVolumeSize;
    // Both ciphers are declared out here because settings and the entries hold pointers to them
    // while the archive is written.
    pack::HeaderEncryptor headerCipher;
    pack::EntryEncryptor entryCipher;
    bool ok = true;
    if (!spec.headerPassword.empty()) {
      ok = headerCipher.SetPassword(spec.headerPassword.c_str());
      settings.headerCipher = &headerCipher;
    }
    if (!spec.filePassword.empty()) {
      ok = ok && entryCipher.Setup(format::kEncryptionAes256, spec.filePassword.c_str());
    }
    ok = ok && writer.Create(internal.c_str(), settings);
    for (const auto& item : spec.items) {
      if (!ok) break;
      pack::EntryInfo entry;
      entry.dosTime = kDosTime;
      // The trailing backslash only marks a folder and is cut off: "docs\" is stored as the folder
      // "docs".
      if (!item.name.empty() && item.name.back() == '\\') {
        entry.name = item.name.substr(0, item.name.size() - 1);
        entry.attributes = 0x10;
        ok = writer.AddFolder(entry);
      } else {
        entry.name = item.name;
        entry.attributes = 0x20;
        entry.size = item.contents.size();
        if (!spec.filePassword.empty()) entry.cipher = &entryCipher;
        pack::MemorySource source(reinterpret_cast<const u8*>(item.contents.data()),
                                  item.contents.size());
        pack::StoredEncoder stored;
        ok = writer.AddFile(entry, source, stored);
      }
    }
    if (ok && spec.sign) {
      const SignerKeys& keys = Signer();
      ok = keys.ok;
      u8 auth[format::kAuthBlockSize];
      // Without usable keys the file stays kNoFile, which the next check turns into a failure.
      FileHandle file = ok ? OpenFile(writer.VolumePath(), "r") : kNoFile;
      pack::Signer signer{&keys.key, keys.certificate, format::kAuthHashSha512};
      ok = file != kNoFile && pack::SignFilePrefix(signer, file, writer.VolumePosition(), kDosTime, auth);
      if (file != kNoFile) CloseFile(file);
      // The block is added after signing, so the signature does not cover the block itself.
      ok = ok && writer.AddBlock(auth, sizeof auth);
    }
    ok = ok && writer.Finish();
    if (!ok) {
      ADD_FAILURE() << "archive writer: " << writer.Error();
      return false;
    }
  }
  // Adds the owner's execute bit and keeps the other permissions; files without an archive get it
  // as well.
  std::filesystem::permissions(path, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  return true;
}

}  // namespace vlr::test
