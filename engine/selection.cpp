// Which entries a run touches, and what an archive holds.
//
// An entry is selected when its upper-cased name matches a pattern of the pattern list,
// none of the exclusion list, and passes the attribute/time/size filter. A pattern whose
// file part starts with a star reaches into every sub-folder of its folder part; any other
// pattern matches only in exactly its folder. List walks every block of every volume
// (without asking for missing volumes), copies the selected entries, runs the authenticity
// check where the block was reached, and fills the archive information. The onTotals count
// adds the unpacked sizes of the selected entries of one volume at the start of it.
#include <cstring>

#include "common/format.h"
#include "common/path.h"
#include "common/text.h"
#include "engine/crypto_hooks.h"
#include "engine/reader_core.h"

namespace vlr::engine {

using namespace vlr::format;

namespace {

// Upper-cased folder part (without a root) and file part of a name or pattern.
struct SplitName {
  char folder[kPathSize];
  char file[kPathSize];
  explicit SplitName(const char* text) {
    char upper[kPathSize];
    CopyText(upper, kPathSize, text);
    ToUpper(upper);
    char folderPart[kPathSize];
    CopyFolderPart(upper, folderPart, kPathSize);
    CopyWithoutRoot(folderPart, folder, kPathSize);
    CopyFileNamePart(upper, file, kPathSize);
  }
};

bool Matches(const SplitName& name, const char* pattern) {
  const SplitName p(pattern);
  if (!MatchWildcard(name.file, p.file)) return false;
  if (p.file[0] == '*')
    return p.folder[0] == '\0' || std::strncmp(name.folder, p.folder, std::strlen(p.folder)) == 0;
  return std::strcmp(name.folder, p.folder) == 0;
}

bool MatchesAny(const SplitName& name, const ItemList* list) {
  if (list == nullptr) return false;
  for (const ListItem* item = list->head; item != nullptr; item = item->next)
    if (item->pattern != nullptr && Matches(name, item->pattern)) return true;
  return false;
}

}  // namespace

bool ReaderCore::Selected(const EntryRecord& entry, const ItemList* patterns,
                          const ItemList* exclusions) const {
  const SplitName name(entry.name);
  if (!MatchesAny(name, patterns) || MatchesAny(name, exclusions)) return false;
  if (!hasFilter) return true;
  const u32 tests = filter.tests;
  const u32 t = entry.dosTime;
  const i64 size = static_cast<i64>(entry.unpackedSize);
  if ((tests & 0x01) && (entry.attributes & filterMask) != filterMask) return false;
  if ((tests & 0x02) && !(t < filter.t1)) return false;
  if ((tests & 0x04) && !(t > filter.t2)) return false;
  if ((tests & 0x08) && !(filter.t1 < t && t < filter.t2)) return false;
  if ((tests & 0x10) && !(size < filter.s1)) return false;
  if ((tests & 0x20) && !(size > filter.s2)) return false;
  if ((tests & 0x40) && !(filter.s1 < size && size < filter.s2)) return false;
  return true;
}

void ReaderCore::CountTotals() {
  const auto& slot = callbacks.onTotals;
  if (slot.fn == nullptr) return;
  const bool wasLater = st.laterVolume;
  st.laterVolume = true;
  // The count is a figure for the progress display: damage it meets is reported by the
  // walk that reads those blocks for the run, with the same code Test would give.
  const ResultCode before = result;
  u64 sum = 0;
  EntryRecord record{};
  while (ReadNextBlock(&record) == 1) {
    FreeEntryComment(&record);
    if (record.isEntry && std::strcmp(record.name, lastCountedName) != 0) {
      CopyText(lastCountedName, kPathSize, record.name);
      if (Selected(record, runPatterns, runExclusions)) sum += record.unpackedSize;
    }
    record = EntryRecord{};
  }
  FreeEntryComment(&record);
  st.laterVolume = wasLater;
  result = before;
  slot.fn(slot.user, static_cast<u32>(sum), static_cast<u32>(sum >> 32), totalsKind);
}

void ReaderCore::List(const ItemList* patterns, const ItemList* exclusions, ItemList* entries,
                      ArchiveInfo* info) {
  if (patterns != nullptr && entries != nullptr) {
    // Everything a walk through later volumes changes, to leave the reader on the first.
    char firstPath[kPathSize];
    CopyText(firstPath, kPathSize, st.archivePath);
    st.nextBlockPosition = st.firstEntryPosition;
    const ReaderState saved = st;

    st.archiveFile = OpenFile(st.archivePath, "r");
    if (st.archiveFile == kNoFile) {
      result = kResultFileAccess;
    } else {
      char previous[kPathSize] = {};
      EntryRecord* previousCopy = nullptr;  // the listed copy of the previous entry
      // A volume's authenticity block covers that volume alone: the archive is authentic
      // only when every volume read was verified, all by the same signer.
      u32 volumesRead = 0, volumesVerified = 0;
      bool sameSigner = true;
      bool walkComplete = false;  // the walk reached the last volume
      char firstSigner[kPathSize] = {};
      for (;;) {
        st.authenticityReached = false;
        EntryRecord record{};
        while (ReadNextBlock(&record) == 1) {
          if (record.isEntry && (record.type == kTypeFile || record.type == kTypeFolder)) {
            if (std::strcmp(record.name, previous) == 0) {
              // The continuation of the previous entry in a later volume.
              if (previousCopy != nullptr) previousCopy->packedSize += record.packedSize;
            } else {
              CopyText(previous, kPathSize, record.name);
              previousCopy = nullptr;
              if (Selected(record, patterns, exclusions)) {
                if (!AppendEntryCopy(entries, record)) {
                  result = kResultNoMemory;
                  break;
                }
                previousCopy = entries->tail->entry;
              }
            }
          }
          FreeEntryComment(&record);
          record = EntryRecord{};
        }
        FreeEntryComment(&record);
        CloseArchiveFile();
        ++volumesRead;
        if (result == kResultOk && st.signedArchive && st.authenticityReached) {
          // A signed volume counts only in its own place of the set.
          if (VerifyAuthenticity(*this, st.archivePath, st.authenticityPosition) == 1 &&
              (!st.multiVolume || st.mainVolumeNumber == volumesRead - 1)) {
            if (volumesVerified++ == 0) CopyText(firstSigner, kPathSize, st.signer);
            else if (std::strcmp(firstSigner, st.signer) != 0) sameSigner = false;
          }
          if (result == kResultAuthMismatch && (options.acceptBadSignature || options.keepGoing))
            result = kResultOk;
        }
        if (!MoreVolumes() || result != kResultOk) {
          walkComplete = result == kResultOk;
          break;
        }
        if (!NextVolumeName(false)) break;
        st.archiveFile = OpenFile(st.archivePath, "r");
        if (st.archiveFile == kNoFile) break;
        u64 start = 0;
        u32 mainLength = 0;
        if (!LocateArchive(st.archiveFile, &start, &mainLength)) break;
        st.firstEntryPosition = st.nextBlockPosition = start + mainLength;
        st.laterVolume = true;
      }
      CloseArchiveFile();
      if (volumesVerified > 0 && (volumesVerified != volumesRead || !sameSigner)) {
        // A signed set with a volume that was not verified: a forged or changed volume.
        st.verified = 0;
        st.signer[0] = '\0';
        if (result == kResultOk && !options.acceptBadSignature && !options.keepGoing)
          result = kResultAuthMismatch;
      } else if (!walkComplete) {
        // The walk stopped at a volume it could not find or read (quietly, as a listing
        // does): what it did not read was not verified either.
        st.verified = 0;
        st.signer[0] = '\0';
      }
    }
    // Back to the first volume as it was before the walk; the archive comment and the
    // verification results stay as read.
    CopyText(st.archivePath, kPathSize, firstPath);
    st.firstEntryPosition = saved.firstEntryPosition;
    st.nextBlockPosition = saved.nextBlockPosition;
    st.archiveStart = saved.archiveStart;
    st.mainHeaderLength = saved.mainHeaderLength;
    st.volumeCounter = saved.volumeCounter;
    st.lastVolume = saved.lastVolume;
    st.multiVolume = saved.multiVolume;
    st.solid = saved.solid;
    st.encryptedHeaders = saved.encryptedHeaders;
    st.archiveCommentPresent = saved.archiveCommentPresent;
    st.laterVolume = false;
  }

  if (info == nullptr) return;
  *info = ArchiveInfo{};
  info->majorVersion = 1;
  info->minorVersion = 1;
  info->dictionaryKiB = dictionaryKiB;
  info->encryptedHeaders = st.encryptedHeaders ? 1 : 0;
  info->multiVolume = st.multiVolume ? 1 : 0;
  info->solid = st.solid ? 1 : 0;
  info->recoveryValue = st.recoverySeen ? st.recoveryValue : 0;
  info->infoByte = 3;
  if (dictionaryKiB >= 8192) {
    info->newFormat = 1;
    info->majorVersion = 2;
    info->minorVersion = 0;
  }
  u32 highest = 0;
  if (entries != nullptr) {
    for (const ListItem* item = entries->head; item != nullptr; item = item->next) {
      const EntryRecord* e = item->entry;
      if (e == nullptr || !e->isEntry || (e->attributes & kAttrFolder)) continue;
      if (e->version > highest) {
        highest = e->version;
        info->majorVersion = highest / 10;
        info->minorVersion = highest % 10;
        if (info->majorVersion == 2) info->newFormat = 1;
      }
      info->infoByte = e->infoByte;
      if (e->encryption != 0) info->encryption = e->encryption == 1 ? 2 : 4;
      if (e->comment != nullptr) info->comments = 2;
      info->packedTotal += e->packedSize;
      info->unpackedTotal += e->unpackedSize;
      ++info->fileCount;
    }
  }
  if (st.archiveCommentPresent) info->comments += 1;
  info->ratio = info->unpackedTotal != 0
                    ? static_cast<u32>(info->packedTotal * 100 / info->unpackedTotal)
                    : 0;
  info->verified = st.verified;
  CopyText(info->signer, kPathSize, st.signer);
  info->signingTime = st.signingTime;
}

}  // namespace vlr::engine
