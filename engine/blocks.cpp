// Reading blocks: one header in plain or encrypted framing with its CRC check, one block
// with its sub-block chain and comment turned into an EntryRecord, comment blocks in the
// three text encodings, and the cleaning of stored names.
//
// Every header lands in the reader's 64 KiB header buffer; the fields of a block are taken
// out of it before its sub-blocks or comment are read into the same buffer. A header whose
// size field cannot hold the fields its type needs is invalid data: nothing is read from
// beyond a header's own bytes. An archive that ends inside a block (a header shorter than
// its size field, a sub-block chain or comment announced but missing) cannot be read at a
// block boundary and reports 28002, like a header of one to six bytes.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/crc32.h"
#include "common/format.h"
#include "common/path.h"
#include "common/text.h"
#include "engine/crypto_hooks.h"
#include "engine/reader_core.h"
#include "platform/platform.h"

namespace vlr::engine {

namespace {

// The Unix sub-block (see format.h): mode, owner ids when flagged, and a link's target.
void ReadUnixSubBlock(const u8* h, u32 size, EntryRecord* record) {
  record->hasUnix = true;
  record->unixMode = format::Get32(h + format::kOffUnixMode);
  record->hardLink = (format::Get32(h + format::kOffUnixFlags) & format::kUnixFlagHardLink) != 0;
  u32 textFrom = format::kUnixFixedSize;
  if ((format::Get32(h + format::kOffUnixFlags) & format::kUnixFlagOwner) != 0 &&
      size >= format::kUnixOwnerSize) {
    record->ownerIds = true;
    record->uid = format::Get32(h + format::kOffUnixUid);
    record->gid = format::Get32(h + format::kOffUnixGid);
    textFrom = format::kUnixOwnerSize;
  }
  const u32 n = size - textFrom;
  record->linkTooLong = n >= sizeof record->linkTarget;
  const u32 take = record->linkTooLong ? 0 : n;
  std::memcpy(record->linkTarget, h + textFrom, take);
  record->linkTarget[take] = '\0';
  // A NUL inside the text would cut it to another target.
  if (std::strlen(record->linkTarget) != take) record->linkTooLong = true;
}

}  // namespace

using namespace vlr::format;

namespace {

constexpr u32 kMaxNameLength = 270;

// Reads exactly count bytes unless the file ends or fails; returns what arrived or -1.
i64 ReadFull(FileHandle file, void* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const i64 got = ReadBytes(file, static_cast<u8*>(buffer) + done, count - done);
    if (got < 0) return done == 0 ? -1 : static_cast<i64>(done);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<i64>(done);
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

void DeleteChars(char* s, std::size_t at, std::size_t count) {
  std::memmove(s + at, s + at + count, std::strlen(s + at + count) + 1);
}

// The stored name of a file or folder block as the reader hands it on: cut to 270
// bytes, converted from the OEM code page when flagged, folders with a trailing
// backslash, an absolute root removed, slashes turned into backslashes, cleaned.
void TakeName(const u8* source, u32 length, bool oem, bool folder, char* name) {
  std::memset(name, 0, kPathSize);
  const u32 n = length < kMaxNameLength ? length : kMaxNameLength;
  std::memcpy(name, source, n);
  if (oem) plat::OemToAnsi(name, n);
  if (folder) AddBackslash(name);
  // Roots are recognised whichever separator they are written with.
  SlashesToBackslashes(name);
  const bool network = name[0] == '\\' && name[1] == '\\';
  const bool drive = name[0] != '\0' && name[1] == ':' && name[2] == '\\';
  if (network || drive) {
    char rest[kPathSize];
    CopyWithoutRoot(name, rest, kPathSize);
    CopyText(name, kPathSize, rest);
  }
  CleanEntryName(name);
}

// a + b without wrapping past the largest position a file can have.
bool AddPosition(u64 a, u64 b, u64* sum) {
  if (b > static_cast<u64>(INT64_MAX) || a > static_cast<u64>(INT64_MAX) - b) return false;
  *sum = a + b;
  return true;
}

}  // namespace

void CleanEntryName(char* name) {
  char s[kPathSize];
  CopyText(s, kPathSize, name);
  // 1. Dot-dot parts.
  std::size_t scan = 0;
  for (;;) {
    const char* hit = std::strstr(s + scan, "..");
    if (hit == nullptr) break;
    const std::size_t i = static_cast<std::size_t>(hit - s);
    if (IsSeparator(s[i + 2])) {
      DeleteChars(s, i, 3);
    } else if (i == 0 || IsSeparator(s[i - 1])) {
      // Two dots at the very start are taken away like two dots after a separator, so
      // that a name can never begin with a parent reference.
      DeleteChars(s, i, 2);
    } else {
      scan = i + 2;
    }
  }
  // 2. Leading "current folder" parts, 3. leading separators.
  while (s[0] == '.' && IsSeparator(s[1])) DeleteChars(s, 0, 2);
  while (IsSeparator(s[0])) DeleteChars(s, 0, 1);
  // 4. Characters no file name may hold (a name cleaned down to nothing has none).
  for (std::size_t i = 1; s[0] != '\0' && s[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c >= 1 && c <= 31) || std::strchr("?*<>\"|", c) != nullptr) s[i] = '_';
  }
  CopyText(name, kPathSize, s);
}

bool ReaderCore::ReadBlockHeader(FileHandle file, u8* buffer, u32* diskLength) {
  if (!st.encryptedHeaders) {
    const i64 got = ReadFull(file, buffer, kBlockHeaderSize);
    if (got == 0) return false;
    if (got != kBlockHeaderSize) {
      result = kResultFileAccess;
      return false;
    }
    const u32 size = Get16(buffer + kOffSize);
    if (size < kBlockHeaderSize) return BadData();
    if (ReadFull(file, buffer + kBlockHeaderSize, size - kBlockHeaderSize) !=
        static_cast<i64>(size - kBlockHeaderSize)) {
      result = kResultFileAccess;
      return false;
    }
    if (HeaderCrc(buffer + kOffType, size - kOffType) != Get16(buffer + kOffCrc)) return BadData();
    *diskLength = size;
    return true;
  }

  // Encrypted framing: a 16-bit length L and L encrypted bytes. A wrong header password
  // shows only as a CRC mismatch, so the header is read again from its start with the
  // password asked again, until it fits or the question is cancelled; the same text may
  // come back (a person typing it again). Once a header of the archive has decrypted under
  // the password in force, the password is right: a later mismatch is a damaged header or
  // one written under another password, and is invalid data rather than a question that
  // no answer could end.
  const i64 start = FilePosition(file);
  bool repeated = false;
  for (;;) {
    u8 prefix[2];
    const i64 got = ReadFull(file, prefix, 2);
    if (got == 0) return false;
    if (got != 2) {
      result = kResultFileAccess;
      return false;
    }
    const u32 length = Get16(prefix);
    if (length < kBlockHeaderSize) return BadData();
    if (ReadFull(file, buffer, length) != static_cast<i64>(length)) {
      result = kResultFileAccess;
      return false;
    }
    if (!DecryptHeader(*this, buffer, length, repeated)) return false;
    const u32 size = Get16(buffer + kOffSize);
    if (size >= kBlockHeaderSize && size <= length &&
        HeaderCrc(buffer + kOffType, size - kOffType) == Get16(buffer + kOffCrc)) {
      st.headerPasswordWorked = true;
      *diskLength = length + 2;
      return true;
    }
    if (st.headerPasswordWorked) return BadData();
    if (start < 0 || SeekFile(file, start, SeekOrigin::Begin) < 0) {
      result = kResultFileAccess;
      return false;
    }
    repeated = true;
  }
}

u32 ReaderCore::ReadComment(FileHandle file, const u64* position, bool forArchive,
                            EntryRecord* record) {
  if (position != nullptr &&
      (*position > static_cast<u64>(INT64_MAX) ||
       SeekFile(file, static_cast<i64>(*position), SeekOrigin::Begin) < 0)) {
    result = kResultFileAccess;
    return 0;
  }
  u8* h = headerBuffer;
  u32 disk = 0;
  if (!ReadBlockHeader(file, h, &disk)) return 0;
  const u32 size = Get16(h + kOffSize);
  const u32 flags = Get16(h + kOffFlags);
  char* text = nullptr;
  u32 length = 0;
  if (size != kCommentFixedSize) {
    if (h[kOffType] != kTypeComment || size > kCommentMaxSize || size < kCommentFixedSize) {
      return BadData();
    }
    const u32 n = size - kCommentFixedSize;
    text = static_cast<char*>(std::calloc(size, 1));
    if (text == nullptr) {
      result = kResultNoMemory;
      return 0;
    }
    if (flags & kCommentOem) {
      std::memcpy(text, h + kCommentFixedSize, n);
      plat::OemToAnsi(text, n);
      length = n;
    } else if (flags & kCommentUtf16) {
      plat::Utf16ToAnsi(h + kCommentFixedSize, n / 2, text, n + 1);
      length = n / 2;
    } else {
      std::memcpy(text, h + kCommentFixedSize, n);
      length = n;
    }
  }
  if (forArchive) {
    std::free(st.archiveComment);
    st.archiveComment = text;
    st.archiveCommentLength = length;
  } else if (record != nullptr) {
    FreeEntryComment(record);
    record->comment = text;
    record->commentLength = length;
  } else {
    std::free(text);
  }
  return disk;
}

int ReaderCore::ReadNextBlock(EntryRecord* record) {
  FileHandle file = st.archiveFile;
  if (st.nextBlockPosition > static_cast<u64>(INT64_MAX) ||
      SeekFile(file, static_cast<i64>(st.nextBlockPosition), SeekOrigin::Begin) < 0) {
    result = kResultFileAccess;
    return 0;
  }
  record->blockPosition = st.nextBlockPosition;
  u8* h = headerBuffer;
  u32 disk = 0;
  if (!ReadBlockHeader(file, h, &disk)) {
    // The blocks of a volume end with the end block (or the authenticity block before
    // it): a volume whose blocks stop earlier, even at a block boundary, is cut short.
    if (result == kResultOk) result = kResultFileAccess;
    return 0;
  }

  const u32 type = h[kOffType];
  const u32 flags = Get16(h + kOffFlags);
  const u32 size = Get16(h + kOffSize);
  record->type = type;
  record->flags = flags;
  record->headerLength = disk;

  switch (type) {
    case kTypeRecovery: {
      if (size < kRecoveryFixedSize) return BadData();
      st.recoveryValue = Get32(h + kOffRecoveryValue);
      st.recoverySeen = true;
      const u64 countB = Get64(h + kOffRecoveryCountB);
      const u64 countA = Get64(h + kOffRecoveryCountA);
      u64 next = 0;
      if (countA > (static_cast<u64>(INT64_MAX) >> 9) || countB > (static_cast<u64>(INT64_MAX) >> 1) ||
          !AddPosition(countA << 9, countB << 1, &next) ||
          !AddPosition(next, disk, &next) || !AddPosition(st.nextBlockPosition, next, &next)) {
        return BadData();
      }
      st.nextBlockPosition = next;
      record->isEntry = false;
      return 1;
    }
    case kTypeAuthenticity:
      st.authenticityPosition = st.nextBlockPosition;
      st.authenticityReached = true;
      return 0;
    case kTypeEnd:
      return 0;
    case kTypeFile: {
      const bool large = (flags & kFileLargeSizes) != 0;
      const u32 fixed = large ? kFileFixedSizeLarge : kFileFixedSize;
      if (size < fixed || Get16(h + fixed - 2) > size - fixed) return BadData();
      const u32 n = Get16(h + fixed - 2);
      TakeName(h + fixed, n, (flags & kFileOemName) != 0, false, record->name);
      record->nameLength = n < kMaxNameLength ? n : kMaxNameLength;
      record->nameCut = n > kMaxNameLength;
      record->filterHeader = h[kOffFileFilterHeader];
      record->infoByte = h[kOffFileInfoByte];
      record->version = h[kOffFileVersion];
      record->method = h[kOffFileMethod];
      record->crc = Get32(h + kOffFileCrc);
      record->attributes = Get32(h + kOffFileAttributes);
      record->dosTime = Get32(h + kOffFileTime);
      record->packedSize = Get32(h + kOffFilePackedLow);
      record->unpackedSize = Get32(h + kOffFileUnpackedLow);
      if (large) {
        record->packedSize |= static_cast<u64>(Get32(h + kOffFilePackedHigh)) << 32;
        record->unpackedSize |= static_cast<u64>(Get32(h + kOffFileUnpackedHigh)) << 32;
      }
      record->isEntry = record->name[0] != '\0';
      record->encryption = EncryptionKindOf(flags);
      if (flags & kFlagSigned) st.signedArchive = true;
      if ((flags & kFileContinued) && !st.laterVolume) {
        result = kResultContinuedEntry;
        return 0;
      }
      break;
    }
    case kTypeFolder: {
      if (size < kFolderFixedSize || Get16(h + kOffFolderNameLength) > size - kFolderFixedSize) {
        return BadData();
      }
      const u32 n = Get16(h + kOffFolderNameLength);
      TakeName(h + kFolderFixedSize, n, (flags & kFileOemName) != 0, true, record->name);
      record->nameLength = n < kMaxNameLength ? n : kMaxNameLength;
      record->nameCut = n > kMaxNameLength;
      record->attributes = Get32(h + kOffFolderAttributes);
      record->isEntry = record->name[0] != '\0';
      if (flags & kFlagSigned) st.signedArchive = true;
      break;
    }
    default:
      record->isEntry = false;
      break;
  }

  // The sub-block chain: each sub-block says whether another one follows.
  u32 chainFlags = flags;
  while (chainFlags & kFlagSubBlockFollows) {
    u32 subDisk = 0;
    if (!ReadBlockHeader(file, h, &subDisk)) {
      if (result == kResultOk) result = kResultFileAccess;
      return 0;
    }
    const u32 subSize = Get16(h + kOffSize);
    if (h[kOffType] == kTypeSubBlock && subSize >= kTimesBlockSize &&
        std::memcmp(h + kOffSubTag, kTagTimes, 4) == 0) {
      record->hasTimes = true;
      record->creationTime = plat::UtcToLocal(Get64(h + kOffTimesCreation));
      record->accessTime = plat::UtcToLocal(Get64(h + kOffTimesAccess));
      record->writeTime = plat::UtcToLocal(Get64(h + kOffTimesWrite));
    } else if (h[kOffType] == kTypeSubBlock && subSize >= kUnixFixedSize &&
               std::memcmp(h + kOffSubTag, kTagUnix, 4) == 0) {
      ReadUnixSubBlock(h, subSize, record);
    }
    record->headerLength += subDisk;
    chainFlags = Get16(h + kOffFlags);
  }

  if ((type == kTypeFile || type == kTypeFolder) && (flags & kFileComment)) {
    const u32 commentDisk = ReadComment(file, nullptr, false, record);
    if (result != kResultOk) return 0;
    if (commentDisk == 0) {
      result = kResultFileAccess;
      return 0;
    }
    record->headerLength += commentDisk;
  }

  u64 next = 0;
  if (!AddPosition(st.nextBlockPosition, record->headerLength, &next) ||
      (type == kTypeFile && !AddPosition(next, record->packedSize, &next))) {
    return BadData();
  }
  st.nextBlockPosition = next;
  return 1;
}

}  // namespace vlr::engine
