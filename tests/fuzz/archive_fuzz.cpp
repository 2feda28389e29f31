// Fuzz target: an archive (or self-extracting file, or split archive) from bytes, driven
// through the reader as a user would: open, list with the information pass (authenticity
// included), test, and extract everything into an empty folder. Encrypted entries and
// directories get the password "fuzz" once per prompt.
//
// Input: the first volume, optionally followed by further volumes, each after the
// separator "\n--vlr-volume--\n" (the seeds made by make_seeds.sh use it), then two bytes
// of extraction options (see ExtractAll and the overwrite answer), outside every volume. Entries are only
// tested and extracted when the listed unpacked sizes stay below kOutputCap, so that one
// input stays fast; decoders stop by counting output, so this bounds the work.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/format.h"
#include "common/text.h"
#include "engine/archive.h"
#include "fuzz/fuzz_support.h"

using namespace vlr;

namespace {

constexpr char kSeparator[] = "\n--vlr-volume--\n";
constexpr std::size_t kMaxVolumes = 6;
constexpr u64 kOutputCap = 32u << 20;
constexpr char kPassword[] = "fuzz";

i32 OnPassword(u32, const char* previous, char* out, const char*) {
  if (previous != nullptr && previous[0] != '\0') return 0;  // tried once: give up
  std::memcpy(out, kPassword, sizeof kPassword);
  return 1;
}
i32 GoOn(u32, u32, u32) { return 1; }
i32 Begin(u32, const char*, const char*) { return 1; }
i32 Done(u32, const char*, const char*, u32, u32, u32, u32, u32, u32) { return 1; }
// The overwrite question's answer: 0 replace, 1 skip, 3 replace under the existing name.
i32 Replace(u32 answer, const FindRecord*, const FindRecord*) { return static_cast<i32>(answer); }

void Install(engine::VlrArchive& reader, u32 overwriteAnswer) {
  engine::EngineCallbacks c{};
  c.onEntryBegin.fn = Begin;
  c.onFilePassword.fn = OnPassword;
  c.onDirectoryPassword.fn = OnPassword;
  c.onProgress.fn = GoOn;
  c.onOverwrite.fn = Replace;
  c.onOverwrite.user = overwriteAnswer;
  c.onEntryDone.fn = Done;
  reader.SetCallbacks(&c);
}

engine::ItemList* Everything(engine::VlrArchive& reader) {
  engine::ItemList* list = reader.NewList(engine::kListPatterns);
  if (list != nullptr) reader.AddPattern(list, "*.*");
  return list;
}

// Lists the archive; true when its entries are small enough to decode.
bool ListAll(engine::VlrArchive& reader) {
  engine::ItemList* patterns = Everything(reader);
  engine::ItemList* entries = reader.NewList(engine::kListEntries);
  engine::ArchiveInfo info{};
  reader.List(patterns, nullptr, nullptr, entries, &info);
  reader.FreeList(patterns);
  u64 total = 0;
  bool small = entries != nullptr;
  for (const engine::ListItem* item = entries ? entries->head : nullptr; item; item = item->next) {
    const u64 size = item->entry->unpackedSize;
    if (size > kOutputCap || total + size > kOutputCap) small = false;
    else total += size;
  }
  reader.FreeList(entries);
  return small;
}

// Rewrites the header CRC of every block of a plain-header volume from its main block on, so
// that mutated header fields get past the CRC check and reach the code that interprets
// them. The walk follows the block sizes, takes a file block's sub-blocks and comment
// before its packed data, and stops at the first header that does not fit.
void FixHeaderCrcs(u8* v, std::size_t n) {
  using namespace vlr::format;
  std::size_t q = 0;
  while (q + kMainBlockSize <= n &&
         (v[q + kOffType] != kTypeMain ||
          std::memcmp(v + q + kOffMainIdentifier, kIdentifier, sizeof kIdentifier) != 0))
    ++q;
  bool first = true;
  u64 packed = 0;   // packed bytes of the file block whose headers are being walked
  u32 chain = 0;    // flags telling what follows: sub-block, then comment
  while (q + kBlockHeaderSize <= n) {
    const u32 size = Get16(v + q + kOffSize);
    if (size < kBlockHeaderSize || size > n - q) return;
    Put16(v + q + kOffCrc, HeaderCrc(v + q + kOffType, size - kOffType));
    const u8 type = v[q + kOffType];
    const u32 flags = Get16(v + q + kOffFlags);
    if (first && (flags & kMainFlagEncryptedHeaders) != 0) return;  // the rest is ciphertext
    first = false;
    q += size;
    if (type == kTypeFile && size >= kFileFixedSize) {
      packed = Get32(v + q - size + kOffFilePackedLow);
      if ((flags & kFileLargeSizes) != 0 && size >= kFileFixedSizeLarge)
        packed |= static_cast<u64>(Get32(v + q - size + kOffFilePackedHigh)) << 32;
      chain = flags & (kFlagSubBlockFollows | kFileComment);
    } else if (type == kTypeSubBlock && (chain & kFlagSubBlockFollows) != 0) {
      chain = (chain & kFileComment) | (flags & kFlagSubBlockFollows);
    } else if (type == kTypeComment && (chain & kFileComment) != 0) {
      chain = 0;
    }
    if ((chain & (kFlagSubBlockFollows | kFileComment)) == 0 && packed > 0) {
      if (packed > n - q) return;
      q += static_cast<std::size_t>(packed);
      packed = 0;
    }
  }
}

// Extracts every entry into target. Option bits: 1 stored folders, 2 keep going after a
// failure, 4 restore times, 8 collect folders, 0x30 attribute mode, 0x40 extract a second
// time, 0x80 replace without asking (else the question is asked), 0x100 leave out the
// leading folder "sub".
void ExtractAll(engine::VlrArchive& reader, const std::string& archive, const std::string& target,
                u32 options) {
  reader.Open(archive.c_str());
  if (reader.LastResult() == kResultOk) {
    engine::ExtractOptions o{};
    o.size = sizeof o;
    o.usePaths = options & 1;
    o.keepGoing = (options >> 1) & 1;
    o.restoreTimes = (options >> 2) & 1;
    o.collectFolders = (options >> 3) & 1;
    o.attributeMode = (options >> 4) & 3;
    o.overwriteSilently = (options >> 7) & 1;
    if (options & 0x100) CopyText(o.stripPrefix, kPathSize, "sub");
    CopyText(o.targetFolder, kPathSize, fuzz::Internal(target).c_str());
    reader.SetOptions(engine::kOptionsExtract, &o);
    engine::ItemList* patterns = Everything(reader);
    reader.Extract(patterns, nullptr, nullptr);
    reader.FreeList(patterns);
  }
  reader.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& scratch = fuzz::Scratch();
  const std::string folder = scratch + "/archive";
  const std::string target = scratch + "/target";
  fuzz::ResetFolder(folder);
  fuzz::ResetFolder(target);

  if (size < 2) return 0;
  // The two option bytes at the end: extraction options (ExtractAll), then the overwrite
  // answer in bits 1 and 2 of the second (0 replace, 1 skip, 2 and 3 replace under the
  // existing name) and in its bit 3 whether the header CRCs are rewritten (FixHeaderCrcs).
  size -= 2;
  const u32 options = data[size] | (data[size + 1] & 1) << 8;
  const u32 answer = (data[size + 1] >> 1) & 3;
  const u32 overwriteAnswer = answer == 2 ? 3 : answer;
  const bool fixCrcs = (data[size + 1] & 8) != 0;

  // Split the input into volumes: fuzz.vlr, fuzz.001, fuzz.002, ...
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  for (std::size_t k = 0; k < kMaxVolumes; ++k) {
    std::size_t end = input.find(kSeparator, start);
    if (k + 1 == kMaxVolumes || end == std::string::npos) end = size;
    char name[32];
    if (k == 0) std::snprintf(name, sizeof name, "fuzz.vlr");
    else std::snprintf(name, sizeof name, "fuzz.%03u", static_cast<unsigned>(k));
    std::vector<u8> volume(data + start, data + end);
    if (fixCrcs) FixHeaderCrcs(volume.data(), volume.size());
    fuzz::WriteBytes(folder + "/" + name, volume.data(), volume.size());
    if (end == size) break;
    start = end + sizeof kSeparator - 1;
  }
  const std::string archive = fuzz::Internal(folder + "/fuzz.vlr");

  engine::VlrArchive reader;
  Install(reader, overwriteAnswer);
  reader.Open(archive.c_str());
  if (reader.LastResult() != kResultOk) {
    reader.Close();
    return 0;
  }
  const bool small = ListAll(reader);
  reader.Close();
  if (!small) return 0;

  reader.Open(archive.c_str());
  if (reader.LastResult() == kResultOk) reader.Test();
  reader.Close();

  ExtractAll(reader, archive, target, options);
  // A second run into the same folder meets every file again: the overwrite question, or
  // replacing without asking.
  if (options & 0x40) ExtractAll(reader, archive, target, options ^ 0x80);
  return 0;
}
