// Fuzz target: a genuine split archive with every volume signed, then damaged. At start-up
// it makes a signer certified by the development root key (which the build embeds) and
// writes three or more volumes (a folder, stored entries, one entry that runs through
// several volumes), each closed with its own authenticity block. Each input edits those
// volumes and drives the result through the reader as archive_fuzz does: open, list with
// the authenticity check of every volume, test, extract.
//
// Input: one byte of set changes (bit 0: drop the last volume, bit 1: swap the first two
// later volumes, bit 2: cut the first volume short by the next byte times 64, bit 3: put
// the first volume's bytes in place of the second), then edits of four bytes each: volume
// index, 16-bit offset (little-endian, modulo the volume's size), byte to xor in.
//
// Checked beyond the sanitizers: an archive that lists as verified has every signed byte
// of every volume as it was written (edits that changed nothing or touched only what
// follows a volume's authenticity block, its end block), and the set itself unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/crypto.h"
#include "common/crypto_format.h"
#include "common/text.h"
#include "engine/archive.h"
#include "fuzz/fuzz_support.h"
#include "pack/archive_writer.h"
#include "pack/encrypt.h"
#include "pack/keys.h"
#include "pack/sign.h"

using namespace vlr;

namespace {

constexpr char kPassword[] = "fuzz";
constexpr u32 kEndBlockBytes = 7;

struct SignedSet {
  std::vector<std::vector<u8>> volumes;  // as written, first volume first
  bool ready = false;
};

std::vector<u8> Pattern(std::size_t n, u32 seed) {
  std::vector<u8> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<u8>((i * 2654435761u + seed) >> 11);
  return v;
}

std::string VolumeName(const std::string& folder, std::size_t index) {
  if (index == 0) return folder + "/set.vlr";
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "/set.%03zu", index);
  return folder + suffix;
}

std::vector<u8> ReadAll(const std::string& path) {
  std::vector<u8> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    u8 buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return bytes;
}

// Writes the signed set once per process.
const SignedSet& Set() {
  static SignedSet set;
  if (set.ready) return set;
  set.ready = true;
  crypto::RsaPrivateKey root, signer;
  const std::string rootPath = std::string(VLR_SOURCE_DIR) + "/tests/fixtures/keys/dev-root.key";
  if (!pack::LoadPrivateKey(fuzz::Internal(rootPath).c_str(), root) || !signer.Generate(pack::kKeyBits))
    return set;
  u8 record[format::kKeyRecordSize];
  u8 certificate[format::kAuthCertificateSize];
  if (!pack::MakeKeyRecord(signer, record) ||
      !pack::MakeCertificate(root, record, "Fuzz Signer", certificate))
    return set;
  const std::string folder = fuzz::Scratch() + "/original";
  fuzz::ResetFolder(folder);
  const pack::Signer who{&signer, certificate, format::kAuthHashSha256};
  pack::VolumeSigner volumeSigner(who, 0x5A2B6000);
  pack::EntryEncryptor entries;
  if (!entries.Setup(1, kPassword)) return set;
  pack::ArchiveSettings settings;
  settings.signedArchive = true;
  settings.volumeSize = 4000;
  settings.sealer = &volumeSigner;
  pack::ArchiveWriter writer;
  if (!writer.Create(fuzz::Internal(VolumeName(folder, 0)).c_str(), settings)) return set;
  pack::EntryInfo dir;
  dir.name = "sub";
  dir.attributes = 0x10;
  bool ok = writer.AddFolder(dir);
  const struct {
    const char* name;
    std::size_t size;
    bool encrypted;
  } files[] = {{"a.txt", 300, false}, {"sub\\long.bin", 9000, false}, {"sub\\secret", 200, true}};
  for (const auto& f : files) {
    pack::EntryInfo e;
    e.name = f.name;
    e.attributes = 0x20;
    e.dosTime = 0x5A2B6000;
    const std::vector<u8> data = Pattern(f.size, static_cast<u32>(f.size));
    e.size = data.size();
    e.cipher = f.encrypted ? &entries : nullptr;
    pack::MemorySource source(data);
    pack::StoredEncoder stored;
    ok = ok && writer.AddFile(e, source, stored);
  }
  std::string error;
  ok = ok && pack::SignArchive(writer, who, 0x5A2B6000, &error) && writer.Finish();
  if (!ok) {
    std::fprintf(stderr, "signed_volumes_fuzz: cannot write the set: %s %s\n", writer.Error(),
                 error.c_str());
    return set;
  }
  for (std::size_t i = 0;; ++i) {
    std::vector<u8> bytes = ReadAll(VolumeName(folder, i));
    if (bytes.empty()) break;
    set.volumes.push_back(std::move(bytes));
  }
  return set;
}

i32 OnPassword(u32, const char* previous, char* out, const char*) {
  if (previous != nullptr && previous[0] != '\0') return 0;
  std::memcpy(out, kPassword, sizeof kPassword);
  return 1;
}
i32 GoOn(u32, u32, u32) { return 1; }
i32 Replace(u32, const FindRecord*, const FindRecord*) { return 0; }

engine::ItemList* Everything(engine::VlrArchive& reader) {
  engine::ItemList* list = reader.NewList(engine::kListPatterns);
  if (list != nullptr) reader.AddPattern(list, "*.*");
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const SignedSet& original = Set();
  if (original.volumes.size() < 3 || size < 1) return 0;
  std::vector<std::vector<u8>> volumes = original.volumes;
  // Which signed bytes changed, per volume of the original order.
  bool setChanged = false;
  const u8 changes = data[0];
  std::size_t i = 1;
  if (changes & 4) {
    const std::size_t cut = (i < size ? data[i++] : 0) * 64u + 1;
    std::vector<u8>& first = volumes[0];
    // Counted below by what it cuts: the end block after the authenticity block is not
    // signed.
    first.resize(first.size() > cut ? first.size() - cut : 0);
  }
  for (; i + 4 <= size; i += 4) {
    std::vector<u8>& v = volumes[data[i] % volumes.size()];
    if (v.empty()) continue;
    const std::size_t at = (data[i + 1] | data[i + 2] << 8) % v.size();
    v[at] ^= data[i + 3];
  }
  if (changes & 8) {
    volumes[1] = volumes[0];
    setChanged = true;
  }
  if ((changes & 2) && volumes.size() > 3) {
    std::swap(volumes[1], volumes[2]);
    setChanged = true;
  }
  if (changes & 1) {
    volumes.pop_back();
    setChanged = true;
  }
  bool signedBytesChanged = setChanged;
  for (std::size_t k = 0; k < volumes.size() && !signedBytesChanged; ++k) {
    const std::vector<u8>& was = original.volumes[k];
    const std::size_t covered = was.size() - kEndBlockBytes - format::kAuthBlockSize;
    signedBytesChanged = volumes[k].size() < covered ||
                         std::memcmp(volumes[k].data(), was.data(), covered) != 0;
  }

  const std::string folder = fuzz::Scratch() + "/set";
  const std::string target = fuzz::Scratch() + "/target";
  fuzz::ResetFolder(folder);
  fuzz::ResetFolder(target);
  for (std::size_t k = 0; k < volumes.size(); ++k)
    fuzz::WriteBytes(VolumeName(folder, k), volumes[k].data(), volumes[k].size());
  const std::string archive = fuzz::Internal(VolumeName(folder, 0));

  engine::VlrArchive reader;
  engine::EngineCallbacks c{};
  c.onFilePassword.fn = OnPassword;
  c.onDirectoryPassword.fn = OnPassword;
  c.onProgress.fn = GoOn;
  c.onOverwrite.fn = Replace;
  reader.SetCallbacks(&c);
  reader.Open(archive.c_str());
  if (reader.LastResult() == kResultOk) {
    engine::ItemList* patterns = Everything(reader);
    engine::ItemList* entries = reader.NewList(engine::kListEntries);
    engine::ArchiveInfo info{};
    reader.List(patterns, nullptr, nullptr, entries, &info);
    // A change to what was signed, or to the set, must never pass as signed.
    if (info.verified == 1 && signedBytesChanged) __builtin_trap();
    reader.FreeList(entries);
    reader.Test();
    reader.FreeList(patterns);
  }
  reader.Close();
  reader.Open(archive.c_str());
  if (reader.LastResult() == kResultOk) {
    engine::ExtractOptions o{};
    o.size = sizeof o;
    o.usePaths = 1;
    CopyText(o.targetFolder, kPathSize, fuzz::Internal(target).c_str());
    reader.SetOptions(engine::kOptionsExtract, &o);
    engine::ItemList* patterns = Everything(reader);
    reader.Extract(patterns, nullptr, nullptr);
    reader.FreeList(patterns);
  }
  reader.Close();
  return 0;
}
