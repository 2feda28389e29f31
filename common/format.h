// The VLR block format in one place: block types, flag bits, offsets and sizes of every
// header the archive reader reads and the archive writer (pack/) writes. Both sides include
// this header, so a layout exists once.
//
// An archive is a chain of blocks; every block starts with a seven-byte header:
//   0  u16  header CRC: low 16 bits of the CRC register (start 0xFFFFFFFF, not inverted)
//           over bytes 2 .. size-1 of the header
//   2  u8   type letter
//   3  u16  flags (meaning depends on the type)
//   5  u16  size of the whole header, these seven bytes included
// All integers are little-endian.
#pragma once

#include <cstring>

#include "common/byte_order.h"
#include "common/crypto_format.h"  // encryption and signature flags, EncryptionKindOf
#include "common/path.h"
#include "common/text.h"
#include "common/types.h"

namespace vlr::format {

// ---- Block header ----------------------------------------------------------------------
inline constexpr u32 kBlockHeaderSize = 7;
inline constexpr u32 kOffCrc = 0;
inline constexpr u32 kOffType = 2;
inline constexpr u32 kOffFlags = 3;
inline constexpr u32 kOffSize = 5;

// Block types.
inline constexpr u8 kTypeMain = 0x52;          // 'R': first block of the archive and of every volume
inline constexpr u8 kTypeFile = 0x44;          // 'D': file entry, packed data follows its headers
inline constexpr u8 kTypeFolder = 0x56;        // 'V': folder entry
inline constexpr u8 kTypeComment = 0x43;       // 'C': archive or entry comment
inline constexpr u8 kTypeSubBlock = 0x49;      // 'I': extra information of the block before it
inline constexpr u8 kTypeRecovery = 0x58;      // 'X': recovery data, skipped
inline constexpr u8 kTypeAuthenticity = 0x41;  // 'A': digital signature
inline constexpr u8 kTypeEnd = 0x53;           // 'S': end of the archive

// Flag bit 15 on any block: a sub-block follows this header (and on a sub-block: another
// sub-block follows).
inline constexpr u32 kFlagSubBlockFollows = 0x8000;

// ---- Main block (25 bytes) --------------------------------------------------------------
inline constexpr u32 kMainBlockSize = 25;
inline constexpr u32 kOffMainIdentifier = 7;   // the five bytes "-vlr-"
inline constexpr u32 kOffMainValue = 12;       // the value 11
// In a signed split archive: the volume's number (0 for the first), a 32-bit value in bytes
// that readers otherwise leave unexamined. Each volume's signature covers it, so a signed
// volume cannot stand in for another one of its set.
inline constexpr u32 kOffMainVolumeNumber = 13;
inline constexpr u8 kMainValue = 11;
inline constexpr char kIdentifier[5] = {'-', 'v', 'l', 'r', '-'};

// Main flags (bit 1 encrypted headers and bit 13 signed: common/crypto_format.h).
inline constexpr u32 kMainSolid = 0x0004;
inline constexpr u32 kMainVolumes = 0x0008;
inline constexpr u32 kMainLastVolume = 0x0010;
inline constexpr u32 kMainComment = 0x0020;

// ---- File block --------------------------------------------------------------------------
inline constexpr u32 kOffFileFilterHeader = 7;
inline constexpr u32 kOffFileInfoByte = 10;
inline constexpr u32 kOffFileVersion = 11;
inline constexpr u32 kOffFileMethod = 12;
inline constexpr u32 kOffFileCrc = 13;
inline constexpr u32 kOffFileAttributes = 17;
inline constexpr u32 kOffFileTime = 21;
inline constexpr u32 kOffFilePackedLow = 25;
inline constexpr u32 kOffFileUnpackedLow = 29;
inline constexpr u32 kOffFilePackedHigh = 33;    // only with kFileLargeSizes
inline constexpr u32 kOffFileUnpackedHigh = 37;  // only with kFileLargeSizes
inline constexpr u32 kFileFixedSize = 35;        // header size without the name
inline constexpr u32 kFileFixedSizeLarge = 43;   // with the two high size words

// File flags (bits 1 and 12 encryption, bit 13 signed: common/crypto_format.h).
inline constexpr u32 kFileSolid = 0x0004;
inline constexpr u32 kFileContinued = 0x0008;     // continues an entry of the previous volume
inline constexpr u32 kFileContinues = 0x0010;     // continues in the next volume
inline constexpr u32 kFileComment = 0x0020;       // an entry comment block follows
inline constexpr u32 kFileOemName = 0x0040;
inline constexpr u32 kFileLargeSizes = 0x0080;
inline constexpr u32 kFileDictionaryMask = 0x0F00;  // exponent d: window 2^(d+15) bytes
inline constexpr u32 kFileDictionaryShift = 8;
// Window size of dictionary exponent d: 32 KiB << d (d = 0..15 in the flags; the writer
// uses 0..7).
inline constexpr u32 WindowSize(u32 exponent) { return 1u << (exponent + 15); }
inline constexpr u32 DictionaryExponent(u32 fileFlags) {
  return (fileFlags & kFileDictionaryMask) >> kFileDictionaryShift;
}

// The info byte our writer stores (the reader only reports it).
inline constexpr u8 kInfoByte = 20;

// ---- Folder block ------------------------------------------------------------------------
inline constexpr u32 kOffFolderAttributes = 7;
inline constexpr u32 kOffFolderNameLength = 11;
inline constexpr u32 kFolderFixedSize = 13;

// ---- Comment block -----------------------------------------------------------------------
inline constexpr u32 kCommentFixedSize = 13;     // text from offset 13
inline constexpr u32 kCommentMaxSize = 8192;     // whole header, text included
inline constexpr u32 kCommentOem = 0x0040;
inline constexpr u32 kCommentUtf16 = 0x4000;

// ---- Sub-block ----------------------------------------------------------------------------
inline constexpr u32 kOffSubTag = 7;
inline constexpr u32 kSubFixedSize = 11;
inline constexpr char kTagTimes[4] = {'P', 'H', 'V', 'L'};
// The times sub-block: creation, last access and last write as UTC FILETIMEs.
inline constexpr u32 kOffTimesCreation = 11;
inline constexpr u32 kOffTimesAccess = 19;
inline constexpr u32 kOffTimesWrite = 27;
inline constexpr u32 kTimesBlockSize = 35;
// The Unix sub-block, our own tag (readers that do not know it skip it): the entry's POSIX
// mode (type and permission bits, as st_mode) at offset 11, a flags word at 15, the
// owner's numeric ids at 19 and 23 when flag bit 0 is set, and for a symbolic link
// (mode type 0120000; the entry then has no data) its target text in the rest, as the
// system held its bytes; for a hard link (flag bit 1) the rest names the earlier entry.
inline constexpr char kTagUnix[4] = {'U', 'X', 'V', 'L'};
inline constexpr u32 kOffUnixMode = 11;
inline constexpr u32 kOffUnixFlags = 15;
inline constexpr u32 kOffUnixUid = 19;
inline constexpr u32 kOffUnixGid = 23;
inline constexpr u32 kUnixFixedSize = 19;      // without owner ids
inline constexpr u32 kUnixOwnerSize = 27;      // with them
inline constexpr u32 kUnixFlagOwner = 0x0001;
// A second name of a file stored earlier in the archive: the entry has no data, and the
// text after the fixed part is that entry's stored name (backslashes between folders).
inline constexpr u32 kUnixFlagHardLink = 0x0002;
// The link target's room: a path of the system's length limit.
inline constexpr u32 kUnixLinkMax = 4095;

// ---- Recovery block ------------------------------------------------------------------------
inline constexpr u32 kOffRecoveryValue = 12;
inline constexpr u32 kOffRecoveryCountB = 16;
inline constexpr u32 kOffRecoveryCountA = 24;
inline constexpr u32 kRecoveryFixedSize = 32;

// ---- Authenticity and end blocks --------------------------------------------------------
inline constexpr u32 kAuthenticityBlockSize = 520;
inline constexpr u32 kEndBlockSize = 7;

// ---- Location ------------------------------------------------------------------------------
// The main block must lie within the first 256 KiB of the first volume.
inline constexpr u32 kSearchWindow = 262144;

// ---- Volume names ----------------------------------------------------------------------
// Volume k + 1 of a split archive, reached after k volume changes, has the first volume's
// name with the extension replaced by k with at least three digits: .001 ... .999, .1000.
inline void VolumeSuffix(u32 changes, char* out, std::size_t size) {
  FormatText(out, size, changes < 10 ? ".00%u" : changes < 100 ? ".0%u" : ".%u", changes);
}

// The file name (no folder) of the volume reached after `changes` volume changes, from the
// name of any volume of the set: its extension replaced by the volume suffix.
inline void VolumeFileName(const char* volume, u32 changes, char* out, std::size_t size) {
  CopyFileNamePart(volume, out, size);
  char suffix[16];
  VolumeSuffix(changes, suffix, sizeof suffix);
  ReplaceExtension(out, size, suffix);
}

// The same volume in the folder of `volume`.
inline void VolumePath(const char* volume, u32 changes, char* out, std::size_t size) {
  char name[kPathSize];
  VolumeFileName(volume, changes, name, kPathSize);
  CopyFolderPart(volume, out, size);
  AppendText(out, size, name);
}

// True when path names a later volume of the split archive whose first volume is `first`:
// the same folder, the first volume's name without its extension, and a suffix of three
// or more digits (case-insensitive).
inline bool IsVolumeName(const char* path, const char* first) {
  char folder[kPathSize], pathFolder[kPathSize];
  CopyFolderPart(first, folder, kPathSize);
  CopyFolderPart(path, pathFolder, kPathSize);
  if (CompareNoCase(folder, pathFolder) != 0) return false;
  char stem[kPathSize];
  CopyFileNamePart(first, stem, kPathSize);
  ReplaceExtension(stem, kPathSize, "");
  const char* name = FileNamePart(path);
  const std::size_t n = std::strlen(stem);
  char head[kPathSize];
  CopyTextN(head, kPathSize, name, n);
  if (CompareNoCase(head, stem) != 0 || name[n] != '.') return false;
  std::size_t digits = 0;
  for (const char* p = name + n + 1; *p != '\0'; ++p, ++digits)
    if (*p < '0' || *p > '9') return false;
  return digits >= 3;
}

// ---- Little-endian access (common/byte_order.h) -------------------------------------------
using vlr::Get16;
using vlr::Get32;
using vlr::Get64;
using vlr::Put16;
using vlr::Put32;
using vlr::Put64;

}  // namespace vlr::format
