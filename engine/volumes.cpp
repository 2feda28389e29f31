// Finding the archive in a file and moving between the volumes of a split archive.
//
// The main block is searched in the first 256 KiB of a file (the self-extractor's archive
// follows its program and data block): the window is read once and each offset is tested
// with a five-byte comparison of the identifier before any CRC is computed. Volume k + 1
// is named after the current one with the extension .001, .002, ... (at least three
// digits); an entry cut at the end of a volume continues in the first file block of the
// next one.
#include <cstdlib>
#include <cstring>

#include "common/crc32.h"
#include "common/format.h"
#include "common/path.h"
#include "common/text.h"
#include "engine/reader_core.h"

namespace vlr::engine {

using namespace vlr::format;

bool ReaderCore::LocateArchive(FileHandle file, u64* start, u32* mainHeaderLength) {
  const i64 before = FilePosition(file);
  if (before < 0 || SeekFile(file, 0, SeekOrigin::Begin) < 0) {
    result = kResultFileAccess;
    return false;
  }
  const i64 size = FileSize(file);
  if (size < 0) {
    SeekFile(file, before, SeekOrigin::Begin);
    result = kResultFileAccess;
    return false;
  }
  const std::size_t window = size < kSearchWindow ? static_cast<std::size_t>(size) : kSearchWindow;
  u8* w = static_cast<u8*>(std::malloc(window > 0 ? window : 1));
  if (w == nullptr) {
    SeekFile(file, before, SeekOrigin::Begin);
    result = kResultNoMemory;
    return false;
  }
  std::size_t length = 0;
  while (length < window) {
    const i64 got = ReadBytes(file, w + length, window - length);
    if (got < 0) {
      SeekFile(file, before, SeekOrigin::Begin);
      std::free(w);
      result = kResultFileAccess;
      return false;
    }
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }

  std::size_t found = 0;
  bool hit = false;
  for (std::size_t i = 7; i + 18 <= length && !hit; ++i) {
    const u8* p = static_cast<const u8*>(std::memchr(w + i, '-', length - 18 - i + 1));
    if (p == nullptr) break;
    i = static_cast<std::size_t>(p - w);
    if (std::memcmp(p, kIdentifier, 5) != 0 || w[i - 5] != kTypeMain) continue;
    const u32 s = Get16(w + i - 2);
    if (s < kBlockHeaderSize || i - 7 + s > length) continue;
    if (HeaderCrc(w + i - 5, s - 2) != Get16(w + i - 7)) continue;
    found = i;
    hit = true;
  }
  if (!hit) {
    std::free(w);
    SeekFile(file, before, SeekOrigin::Begin);
    return false;
  }
  const u32 flags = Get16(w + found - 4);
  const u32 mainSize = Get16(w + found - 2);
  // The CRC check above read the whole block inside the window.
  st.mainVolumeNumber = mainSize >= kMainBlockSize ? Get32(w + found - 7 + kOffMainVolumeNumber) : 0;
  std::free(w);
  st.encryptedHeaders = (flags & kMainFlagEncryptedHeaders) != 0;
  st.solid = (flags & kMainSolid) != 0;
  st.multiVolume = (flags & kMainVolumes) != 0;
  if (flags & kFlagSigned) st.signedArchive = true;
  st.lastVolume = (flags & kMainLastVolume) != 0;
  st.archiveCommentPresent = (flags & kMainComment) != 0;

  *start = found - 7;
  *mainHeaderLength = mainSize;
  if (st.archiveCommentPresent) {
    const u64 at = *start + mainSize;
    *mainHeaderLength += ReadComment(file, &at, true, nullptr);
  }
  SeekFile(file, before, SeekOrigin::Begin);
  return true;
}

bool ReaderCore::NextVolumeName(bool ask) {
  if (result != kResultOk) return false;
  const u32 n = ++st.volumeCounter;
  char name[kPathSize];
  VolumeFileName(st.archivePath, n, name, kPathSize);
  char path[kPathSize];
  CopyFolderPart(st.archivePath, path, kPathSize);
  AppendText(path, kPathSize, name);
  CopyText(st.archivePath, kPathSize, path);
  if (IsFile(st.archivePath)) return true;
  if (!ask) return false;
  const auto& slot = callbacks.onNextVolume;
  if (slot.fn == nullptr) {
    result = kResultNoVolumePrompt;
    return false;
  }
  for (;;) {
    if (slot.fn(slot.user, st.archivePath, 0, n + 1, n + 1) != 1) {
      result = kResultUserAbort;
      return false;
    }
    st.archivePath[kPathSize - 1] = '\0';
    AddBackslash(st.archivePath);
    AppendText(st.archivePath, kPathSize, name);
    if (IsFile(st.archivePath)) return true;
  }
}

bool ReaderCore::OpenVolume() {
  CloseArchiveFile();
  st.archiveFile = OpenFile(st.archivePath, "r");
  if (st.archiveFile == kNoFile) {
    result = kResultFileAccess;
    return false;
  }
  u64 start = 0;
  u32 mainLength = 0;
  if (!LocateArchive(st.archiveFile, &start, &mainLength)) {
    if (result == kResultOk) result = kResultNotArchive;
    return false;
  }
  st.archiveStart = start;
  st.mainHeaderLength = mainLength;
  st.firstEntryPosition = st.nextBlockPosition = start + mainLength;
  if (result != kResultOk) return false;
  CountTotals();
  st.firstEntryPosition = st.nextBlockPosition = start + mainLength;
  return result == kResultOk;
}

bool ReaderCore::SwitchVolume() {
  // An entry never continues past the volumes the listing walks.
  if (!MoreVolumes()) return false;
  if (!NextVolumeName(true)) return false;
  if (!OpenVolume()) return false;
  st.laterVolume = true;
  EntryRecord record{};
  for (;;) {
    FreeEntryComment(&record);
    record = EntryRecord{};
    if (ReadNextBlock(&record) != 1) {
      FreeEntryComment(&record);
      return false;
    }
    if (record.type == kTypeFile || record.type == kTypeFolder) break;
  }
  FreeEntryComment(&record);
  continues = (record.flags & kFileContinues) != 0;
  job.packedRemaining = record.packedSize;
  expectedCrc = record.crc;
  const u64 data = record.blockPosition + record.headerLength;
  if (SeekFile(st.archiveFile, static_cast<i64>(data), SeekOrigin::Begin) < 0) {
    result = kResultFileAccess;
    return false;
  }
  return true;
}

VolumeIdentities::~VolumeIdentities() { std::free(found_); }

bool VolumeIdentities::Add(const plat::FileIdentity& identity) {
  if (count_ == capacity_) {
    const u32 grown = capacity_ == 0 ? 64 : capacity_ * 2;
    void* more = grown > capacity_ ? std::realloc(found_, grown * sizeof *found_) : nullptr;
    if (more == nullptr) return false;
    found_ = static_cast<plat::FileIdentity*>(more);
    capacity_ = grown;
  }
  found_[count_++] = identity;
  return true;
}

int VolumeIdentities::Contains(const char* firstVolume, u32 reached,
                               const plat::FileIdentity& identity) {
  plat::FileIdentity id;
  bool probe = reached >= missing_;  // the run has come to the volume that was missing
  if (!probed_) {
    probed_ = probe = true;
    missing_ = 1;
    if (plat::IdentityOf(firstVolume, &id) && !Add(id)) return -1;
  }
  if (probe) {
    char path[kPathSize];
    for (;; ++missing_) {
      format::VolumePath(firstVolume, missing_, path, kPathSize);
      if (IsFile(path) != 1 || !plat::IdentityOf(path, &id)) break;
      if (!Add(id)) return -1;
    }
  }
  for (u32 i = 0; i < count_; ++i)
    if (found_[i] == identity) return 1;
  return 0;
}

}  // namespace vlr::engine
