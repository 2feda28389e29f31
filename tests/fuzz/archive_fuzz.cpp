// Fuzz target: an archive (or self-extracting file, or split archive) from bytes, driven
// through the reader as a user would: open, list with the information pass (authenticity
// included), test, and extract everything into an empty folder. Encrypted entries and
// directories get the password "fuzz" once per prompt.
//
// Input: the first volume, optionally followed by further volumes, each after the
// separator "\n--vlr-volume--\n" (the seeds made by make_seeds.sh use it). Entries are only
// tested and extracted when the listed unpacked sizes stay below kOutputCap, so that one
// input stays fast; decoders stop by counting output, so this bounds the work.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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
i32 Replace(u32, const FindRecord*, const FindRecord*) { return 0; }

void Install(engine::VlrArchive& reader) {
  engine::EngineCallbacks c{};
  c.onEntryBegin.fn = Begin;
  c.onFilePassword.fn = OnPassword;
  c.onDirectoryPassword.fn = OnPassword;
  c.onProgress.fn = GoOn;
  c.onOverwrite.fn = Replace;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& scratch = fuzz::Scratch();
  const std::string folder = scratch + "/archive";
  const std::string target = scratch + "/target";
  fuzz::ResetFolder(folder);
  fuzz::ResetFolder(target);

  // Split the input into volumes: fuzz.vlr, fuzz.001, fuzz.002, ...
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  for (std::size_t k = 0; k < kMaxVolumes; ++k) {
    std::size_t end = input.find(kSeparator, start);
    if (k + 1 == kMaxVolumes || end == std::string::npos) end = size;
    char name[32];
    if (k == 0) std::snprintf(name, sizeof name, "fuzz.vlr");
    else std::snprintf(name, sizeof name, "fuzz.%03u", static_cast<unsigned>(k));
    fuzz::WriteBytes(folder + "/" + name, data + start, end - start);
    if (end == size) break;
    start = end + sizeof kSeparator - 1;
  }
  const std::string archive = fuzz::Internal(folder + "/fuzz.vlr");

  engine::VlrArchive reader;
  Install(reader);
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

  reader.Open(archive.c_str());
  if (reader.LastResult() == kResultOk) {
    engine::ExtractOptions options{};
    options.size = sizeof options;
    options.keepGoing = 1;
    options.usePaths = 1;
    CopyText(options.targetFolder, kPathSize, fuzz::Internal(target).c_str());
    options.overwriteSilently = 1;
    options.restoreTimes = 1;
    options.collectFolders = 1;
    reader.SetOptions(engine::kOptionsExtract, &options);
    engine::ItemList* patterns = Everything(reader);
    reader.Extract(patterns, nullptr, nullptr);
    reader.FreeList(patterns);
  }
  reader.Close();
  return 0;
}
