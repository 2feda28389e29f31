// The extraction loop behind Extract and Test: every block of every volume, the decision
// for each entry (written, only decoded, or passed over), the target path, the question
// about existing files, folders and target files, the entry key, decoding, file times and
// attributes, removal of failed output, and the retry of encrypted entries whose password
// was wrong. Each step is reported to the caller through the callbacks.
#include <cstring>

#include "common/format.h"
#include "common/path.h"
#include "common/text.h"
#include "engine/crypto_hooks.h"
#include "engine/decode_request.h"
#include "engine/reader_core.h"
#include "platform/platform.h"

namespace vlr::engine {

using namespace vlr::format;

namespace {

constexpr u32 kAttrKeep = 0xFFFFFFFF;  // attributeMode: leave the attributes as they are

void ReplaceForbidden(char* text) {
  for (std::size_t i = 1; text[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c >= 1 && c <= 31) || std::strchr("?*<>\"|", c) != nullptr) text[i] = '_';
  }
}

// The part of a target path below the target folder, or nullptr when it is not below it.
const char* BelowFolder(const char* folder, const char* target) {
  const std::size_t length = std::strlen(folder);
  return std::strncmp(target, folder, length) == 0 ? target + length : nullptr;
}

FileTime DosToUtc(u32 dosTime) {
  FileTime local = 0;
  if (!plat::DosToFileTime(static_cast<u16>(dosTime >> 16), static_cast<u16>(dosTime), &local))
    return 0;
  return plat::LocalToUtc(local);
}

}  // namespace

bool ReaderCore::BuildTargetPath(const char* name, char* target) const {
  char n[kPathSize];
  CopyText(n, kPathSize, name);
  SlashesToBackslashes(n);
  if (!options.usePaths) {
    char file[kPathSize];
    CopyFileNamePart(n, file, kPathSize);
    CopyText(n, kPathSize, file);
  } else if (n[0] == '\\') {
    std::memmove(n, n + 1, std::strlen(n));
  }
  CopyText(target, kPathSize, st.targetFolder);
  const std::size_t prefix = std::strlen(st.stripPrefix);
  const std::size_t length = std::strlen(n);
  if (prefix != 0 && length >= prefix && options.usePaths &&
      std::strncmp(n, st.stripPrefix, prefix) == 0) {
    const std::size_t cut = length == prefix ? prefix : prefix + 1;
    std::memmove(n, n + cut, length - cut + 1);
    // What remains of a clean name after a cut that did not end at a separator may start
    // with a parent reference; it is cleaned again so it stays below the target folder.
    CleanEntryName(n);
  }
  if (length < prefix || prefix == 0) AddBackslash(target);
  // A path that does not fit is never cut: a shorter name would be another file.
  const bool fits = std::strlen(target) + std::strlen(n) < kPathSize;
  AppendText(target, kPathSize, n);
  ReplaceForbidden(target);
  return fits;
}

bool ReaderCore::CreateOutput(const char* target) {
  const char* below = BelowFolder(st.targetFolder, target);
  if (below != nullptr) {
    // An existing file keeps only the archive attribute, so that a read-only one can be
    // replaced; a link there is replaced itself and what it points to is never touched.
    u32 attributes = 0;
    if (plat::GetAttributes(target, &attributes) && !(attributes & plat::kAttrReparsePoint))
      plat::SetAttributesBelow(st.targetFolder, below, kAttrArchive);
    st.outputFile = plat::CreateTempBelow(st.targetFolder, below, outputTemp, sizeof outputTemp);
  }
  if (below == nullptr || st.outputFile == kNoFile) {
    outputTemp[0] = '\0';
    result = kResultFileAccess;
    return false;
  }
  return true;
}

bool ReaderCore::FinishOutput(const char* target) {
  if (st.outputFile != kNoFile) CloseFile(st.outputFile);
  st.outputFile = kNoFile;
  const char* below = BelowFolder(st.targetFolder, target);
  if (outputTemp[0] == '\0') return true;
  const bool ok = below != nullptr && plat::RenameBelow(st.targetFolder, outputTemp, below);
  if (!ok) {
    plat::DeleteBelow(st.targetFolder, outputTemp);
    result = kResultFileAccess;
  }
  outputTemp[0] = '\0';
  return ok;
}

int ReaderCore::ConfirmOverwrite(const EntryRecord& entry, char* target) {
  const auto& slot = callbacks.onOverwrite;
  FindRecord existing{};
  if (slot.fn == nullptr || !FindEntry(target, &existing)) return 0;
  int answer = 0;
  if (!options.overwriteSilently && !(entry.attributes & kAttrFolder)) {
    FindRecord incoming{};
    incoming.attributes = entry.attributes;
    incoming.creationTime = incoming.accessTime = incoming.writeTime = DosToUtc(entry.dosTime);
    incoming.sizeHigh = static_cast<u32>(entry.unpackedSize >> 32);
    incoming.sizeLow = static_cast<u32>(entry.unpackedSize);
    CopyText(incoming.name, sizeof incoming.name, entry.name);
    answer = slot.fn(slot.user, &existing, &incoming);
  }
  if (answer == 3) {
    CutLastComponent(target);
    AddBackslash(target);
    existing.name[sizeof existing.name - 1] = '\0';
    AppendText(target, kPathSize, existing.name);
  }
  // Never through a link: one standing at the target is replaced itself.
  if ((answer == 0 || answer == 3) && !(existing.attributes & plat::kAttrReparsePoint)) {
    if (const char* below = BelowFolder(st.targetFolder, target))
      plat::SetAttributesBelow(st.targetFolder, below, kAttrArchive);
  }
  return answer;
}

int ReaderCore::TargetIsArchive(const char* target, const char* firstVolume,
                                VolumeIdentities& volumes) const {
  // By name: the current volume, and for a split archive its first volume and every name
  // its later volumes have.
  if (CompareNoCase(target, st.archivePath) == 0) return 1;
  if (st.multiVolume &&
      (CompareNoCase(target, firstVolume) == 0 || IsVolumeName(target, firstVolume)))
    return 1;
  // By identity, where the target exists: a link or another name of one of those files.
  plat::FileIdentity identity;
  if (IsFile(target) != 1 || !plat::IdentityOf(target, &identity)) return 0;
  if (plat::SameFile(target, st.archivePath)) return 1;
  if (!st.multiVolume) return 0;
  return volumes.Contains(firstVolume, st.volumeCounter, identity);
}

namespace {

// True when a link at `below` (a path below the target folder) with this target text
// resolves inside the target folder: a relative target that climbs with leading ".." no
// higher than the link's own folders (real folders: extraction never makes a link where a
// folder goes) and then only descends. A ".." after a name is refused, since that name may
// be a link itself and the climb would then start from wherever it leads.
bool LinkStaysInside(const char* below, const char* target) {
  if (target[0] == '/' || target[0] == '\0') return false;
  int depth = 0;  // folders between the target folder and the link
  for (const char* p = below; *p != '\0'; p = plat::CharNext(p))
    if (*p == '\\' && p[1] != '\0') ++depth;
  bool descending = false;
  const char* part = target;
  for (const char* p = target;; ++p) {
    if (*p != '/' && *p != '\0') continue;
    const std::size_t n = static_cast<std::size_t>(p - part);
    if (n == 2 && part[0] == '.' && part[1] == '.') {
      if (descending || --depth < 0) return false;
    } else if (!(n == 0 || (n == 1 && part[0] == '.'))) {
      descending = true;
    }
    if (*p == '\0') break;
    part = p + 1;
  }
  return true;
}

}  // namespace

// Permission bits and owner of what extraction made at `below`, from a Unix sub-block.
void ReaderCore::RestoreUnix(const EntryRecord& record, const char* below, bool folder) {
  if (!record.hasUnix || !options.restoreModes) return;
  if (options.restoreOwners && record.ownerIds)
    plat::SetOwnerBelow(st.targetFolder, below, record.uid, record.gid);
  // A folder keeps its owner's full access: the entries below it come after it.
  const u32 mode = folder ? record.unixMode | 0700 : record.unixMode;
  plat::SetModeBelow(st.targetFolder, below, mode, options.restoreSpecialBits != 0);
}

void ReaderCore::ExtractionRun(const ItemList* patterns, const ItemList* exclusions,
                               ItemList* entries) {
  // A signal during the run stops it like the user's stop: the file being written is
  // removed under its temporary name and the run ends with 28001.
  plat::CatchStops(true);
  runPatterns = patterns;
  runExclusions = exclusions;
  lastCountedName[0] = '\0';
  totalsKind = st.testMode ? (st.multiVolume ? kTotalsTestVolumes : kTotalsTest)
                           : (st.multiVolume ? kTotalsExtractVolumes : kTotalsExtract);
  CloseOutputFile();
  CloseArchiveFile();
  continues = false;
  st.volumeCounter = 0;
  st.lastVolume = false;
  bool retry = false;
  char firstVolume[kPathSize];
  CopyText(firstVolume, kPathSize, st.archivePath);
  VolumeIdentities volumes;

  EntryRecord record{};
  char target[kPathSize];
  // Where the current entry begins, for a retry after a wrong password.
  char entryVolume[kPathSize];
  u32 entryVolumeCounter = 0;
  struct {
    bool later, last;
  } entryVolumeFlags{};

  const auto entryDone = [&](u64 unpacked, u64 packed) {
    const auto& slot = callbacks.onEntryDone;
    if (slot.fn == nullptr) return;
    if (slot.fn(slot.user, record.name, target, st.operation, static_cast<u32>(unpacked),
                static_cast<u32>(unpacked >> 32), static_cast<u32>(packed),
                static_cast<u32>(packed >> 32), result) != 1)
      result = kResultUserAbort;
  };

  bool run = true;
  while (run && OpenVolume()) {
    for (;;) {
      FreeEntryComment(&record);
      record = EntryRecord{};
      if (ReadNextBlock(&record) != 1) break;
      if (!record.isEntry) continue;
      if (plat::StopRequested()) {
        result = kResultUserAbort;
        run = false;
        break;
      }
      // The parts of a split entry after its first are read while that entry is decoded.
      // One met here belongs to an entry whose decoding ended early (a failure passed over
      // under keepGoing): it is no entry of its own, and writing it would replace what the
      // failed entry left.
      if ((record.flags & kFileContinued) != 0) continue;
      const bool selected = Selected(record, patterns, exclusions);
      if (!selected && !st.solid) continue;
      // A target that does not fit fails the entry when it would be written.
      const bool targetFits = BuildTargetPath(record.name, target) && !record.nameCut;
      // The archive being read is never a target.
      const int isArchive = st.testMode ? 0 : TargetIsArchive(target, firstVolume, volumes);
      if (isArchive != 0) {
        CloseArchiveFile();
        result = isArchive < 0 ? kResultNoMemory : kResultTargetIsArchive;
        run = false;
        break;
      }
      if (const auto& begin = callbacks.onEntryBegin; begin.fn != nullptr) {
        char shown[kPathSize] = "\\";
        AppendText(shown, kPathSize, record.name);
        if (begin.fn(begin.user, shown, target) != 1) {
          CloseArchiveFile();
          result = kResultUserAbort;
          run = false;
          break;
        }
      }
      CopyText(entryVolume, kPathSize, st.archivePath);
      entryVolumeCounter = st.volumeCounter;
      entryVolumeFlags = {st.laterVolume, st.lastVolume};

      bool stop = false;     // end the run (codes set above the volume step)
      bool finished = false; // the entry is done, go on with the next block
      while (!stop && !finished) {
        // Retry point: the start of the entry's packed data.
        if (SeekFile(st.archiveFile, static_cast<i64>(record.blockPosition + record.headerLength),
                     SeekOrigin::Begin) < 0) {
          result = kResultFileAccess;
          stop = true;
          break;
        }
        skipOutput = false;
        if (selected && !st.testMode && options.overwriteMode != 1 && options.overwriteMode != 2) {
          const int answer = ConfirmOverwrite(record, target);
          if (answer == 1) skipOutput = true;
          if (answer == 2) {
            CloseArchiveFile();
            result = kResultUserAbort;
            run = false;
            stop = true;
            break;
          }
        }
        if (!selected || st.testMode) skipOutput = true;

        const char* below = BelowFolder(st.targetFolder, target);
        if (!skipOutput && (!targetFits || below == nullptr)) {
          result = kResultFileAccess;
          entryDone(0, 0);
          if (options.keepGoing && KeepGoingPassesOver(result)) result = kResultOk;
          if (result != kResultOk) stop = true;
          finished = true;
          break;
        }
        if (record.type == kTypeFolder) {
          if (!skipOutput) {
            if (!plat::MakeFoldersBelow(st.targetFolder, below)) result = kResultFileAccess;
            plat::SetAttributesBelow(st.targetFolder, below, record.attributes & ~kAttrFolder);
            if (result == kResultOk) RestoreUnix(record, below, true);
            if (options.collectFolders && record.hasTimes && result == kResultOk) {
              if (!AppendEntryCopy(entries, record)) {
                result = kResultNoMemory;
                stop = true;
                break;
              }
            }
            entryDone(0, 0);
            if (result != kResultOk) stop = true;
          }
          finished = true;
          break;
        }

        // A hard link has no data either: it is a second name of the file an earlier
        // entry made (that entry's name is cleaned and placed like any other, so the
        // first name is below the target folder too).
        if (record.hasUnix && record.hardLink && options.restoreModes) {
          if (!skipOutput) {
            char firstName[kPathSize], first[kPathSize];
            CopyText(firstName, kPathSize, record.linkTarget);
            CleanEntryName(firstName);
            const char* firstBelow = nullptr;
            if (!record.linkTooLong && firstName[0] != '\0' && BuildTargetPath(firstName, first))
              firstBelow = BelowFolder(st.targetFolder, first);
            if (firstBelow == nullptr || !plat::MakeHardLinkBelow(st.targetFolder, firstBelow, below))
              result = kResultFileAccess;
          }
          entryDone(0, 0);
          if (options.keepGoing && KeepGoingPassesOver(result)) result = kResultOk;
          if (result != kResultOk) stop = true;
          finished = true;
          break;
        }
        // A symbolic link has no data: it is made from its target text, when that stays
        // inside the target folder (or links leading out are allowed).
        if (record.hasUnix && (record.unixMode & plat::kModeTypeMask) == plat::kModeLink &&
            options.restoreModes) {
          bool refused = false;
          if (!skipOutput) {
            refused = !record.linkTooLong && options.allowOutsideLinks == 0 &&
                      !LinkStaysInside(below, record.linkTarget);
            if (refused)
              result = kResultLinkRefused;
            else if (record.linkTooLong || !plat::MakeLinkBelow(st.targetFolder, below, record.linkTarget))
              result = kResultFileAccess;
            else if (options.restoreOwners && record.ownerIds)
              plat::SetOwnerBelow(st.targetFolder, below, record.uid, record.gid);
          }
          entryDone(0, 0);
          if (refused && result == kResultLinkRefused) result = kResultOk;
          if (options.keepGoing && KeepGoingPassesOver(result)) result = kResultOk;
          if (result != kResultOk) stop = true;
          finished = true;
          break;
        }
        if (!skipOutput && !continues) {
          if (!CreateOutput(target)) {
            entryDone(0, 0);
            stop = true;
            break;
          }
        }
        encryption = record.encryption;
        if (encryption != 0) {
          SetupEntryKey(*this, record, retry);
          retry = false;
          if (result != kResultOk) {
            // A file this step created is still under its temporary name and goes.
            CloseOutputFile();
            stop = true;
            break;
          }
        }
        continues = (record.flags & kFileContinues) != 0;
        const codec::EntryParams params{record.version,
                                        record.method,
                                        DecodeRequestOf(record.flags, record.filterHeader != 0),
                                        record.packedSize,
                                        record.unpackedSize,
                                        record.crc};
        decoders.DecodeEntryData(params, *bits, *this);

        if (result != kResultOk) {
          // Failed output is removed; with keepGoing it is kept under its name, except
          // after a wrong password, when the entry is decoded again.
          const u32 failure = result;
          if (!skipOutput && options.keepGoing && failure != kResultWrongPassword)
            FinishOutput(target);
          result = failure;
          CloseOutputFile();
          continues = false;
          if (result == kResultWrongPassword) {
            // Asked again, and decoded again from the volume where the entry begins.
            if (std::strcmp(st.archivePath, entryVolume) != 0) {
              CloseArchiveFile();
              CopyText(st.archivePath, kPathSize, entryVolume);
              st.volumeCounter = entryVolumeCounter;
              st.laterVolume = entryVolumeFlags.later;
              st.lastVolume = entryVolumeFlags.last;
              st.archiveFile = OpenFile(st.archivePath, "r");
              if (st.archiveFile == kNoFile) {
                result = kResultFileAccess;
                stop = true;
                break;
              }
            }
            result = kResultOk;
            retry = true;
            continue;
          }
        }
        const bool decoded = result == kResultOk;
        entryDone(record.unpackedSize, record.packedSize);
        if (options.keepGoing && KeepGoingPassesOver(result)) result = kResultOk;
        // A stop asked for in OnEntryDone ends the run after this entry, whose complete
        // output is still put in place.
        if (result != kResultOk && !decoded) {
          stop = true;
          break;
        }
        if (result != kResultOk) stop = true;
        if (skipOutput || continues) {
          finished = true;
          break;
        }
        if (options.restoreTimes && record.hasTimes) {
          const FileTime c = plat::LocalToUtc(record.creationTime);
          const FileTime a = plat::LocalToUtc(record.accessTime);
          const FileTime w = plat::LocalToUtc(record.writeTime);
          SetTimes(st.outputFile, &c, &a, &w);
        } else {
          SetDosTime(st.outputFile, static_cast<u16>(record.dosTime >> 16),
                     static_cast<u16>(record.dosTime));
        }
        const u32 stopCode = result;
        result = kResultOk;
        if (!FinishOutput(target)) {  // the run ends with 28002
          stop = true;
          break;
        }
        if (stopCode != kResultOk) result = stopCode;
        u32 attributes = record.attributes;
        switch (options.attributeMode) {
          case 0: break;
          case 1: attributes &= ~kAttrArchive; break;
          case 2: attributes |= kAttrArchive; break;
          default: attributes = kAttrKeep; break;
        }
        if (attributes != kAttrKeep) plat::SetAttributesBelow(st.targetFolder, below, attributes);
        RestoreUnix(record, below, false);
        finished = true;
      }
      if (stop) break;
    }
    if (!run || result != kResultOk) break;
    // Volume end: on to the next volume while this one is not the last.
    if (!MoreVolumes()) break;
    st.laterVolume = true;
    if (!NextVolumeName(true)) break;
  }
  FreeEntryComment(&record);
  CloseOutputFile();
  CloseArchiveFile();
  if (plat::StopRequested() && result == kResultOk) result = kResultUserAbort;
  plat::CatchStops(false);
}

}  // namespace vlr::engine
