// The archive engine's public face: the reader class chain, the callback record through
// which it talks to its caller, the options record, entry records, lists and the archive
// information record.
//
// A caller creates one reader, installs callbacks, opens a file, optionally sets options,
// runs List, Extract or Test, reads LastResult and closes the reader. Every operation
// reports through the result code; nothing is thrown.
#pragma once

#include "common/file.h"
#include "common/result.h"
#include "common/types.h"

namespace vlr::engine {

class ReaderCore;  // engine/reader_core.h

// ---- Callbacks ------------------------------------------------------------------------
// Twelve slots of (function, 32-bit user value); the user value is passed back as the first
// argument. An empty slot means "go on", except where a slot's comment says otherwise.
template <class Fn>
struct CallbackSlot {
  Fn fn = nullptr;
  u32 user = 0;
};

using TotalsFn = i32 (*)(u32 user, u32 totalLow, u32 totalHigh, u32 kind);
using EntryBeginFn = i32 (*)(u32 user, const char* storedName, const char* targetPath);
// `out` is a 272-byte buffer; `previous` is the input tried last (empty at first).
using PasswordFn = i32 (*)(u32 user, const char* previous, char* out, const char* name);
using ProgressFn = i32 (*)(u32 user, u32 percent, u32 lastStep);
// Answers 0 replace, 1 skip, 2 stop, 3 replace using the existing file's name.
using OverwriteFn = i32 (*)(u32 user, const FindRecord* existing, const FindRecord* incoming);
// `path` is a 272-byte buffer: in the expected path, out the folder to look in.
using NextVolumeFn = i32 (*)(u32 user, char* path, u32 zero, u32 number, u32 numberAgain);
using EntryDoneFn = i32 (*)(u32 user, const char* name, const char* targetPath, u32 operation,
                            u32 unpackedLow, u32 unpackedHigh, u32 packedLow, u32 packedHigh,
                            u32 result);
using UnusedFn = i32 (*)(u32 user);

struct EngineCallbacks {
  CallbackSlot<TotalsFn> onTotals;                // 0: start of each volume of a run; hashing
  CallbackSlot<UnusedFn> slot1;                   // 1: never called
  CallbackSlot<EntryBeginFn> onEntryBegin;        // 2: 1 go on, else stop (28001)
  CallbackSlot<UnusedFn> slot3;                   // 3: never called
  CallbackSlot<PasswordFn> onFilePassword;        // 4: 0 or not installed: 28001
  CallbackSlot<PasswordFn> onDirectoryPassword;   // 5: 0 or not installed: 28001
  CallbackSlot<ProgressFn> onProgress;            // 6: 1 go on, else 28001
  CallbackSlot<OverwriteFn> onOverwrite;          // 7: see OverwriteFn
  CallbackSlot<NextVolumeFn> onNextVolume;        // 8: 1 look again; not installed: 28149
  CallbackSlot<EntryDoneFn> onEntryDone;          // 9: 1 go on, else 28001
  CallbackSlot<UnusedFn> slot10;                  // 10, 11: never called
  CallbackSlot<UnusedFn> slot11;
};

// Kinds passed to onTotals.
inline constexpr u32 kTotalsExtract = 2;
inline constexpr u32 kTotalsExtractVolumes = 7;
inline constexpr u32 kTotalsTest = 11;
inline constexpr u32 kTotalsTestVolumes = 13;
inline constexpr u32 kTotalsHashing = 6;

// Operation numbers passed to onEntryDone.
inline constexpr u32 kOperationExtract = 5;
inline constexpr u32 kOperationTest = 6;

// ---- Options --------------------------------------------------------------------------
inline constexpr u32 kOptionsExtract = 2;  // the only options kind the reader accepts

// Whether keepGoing passes over an entry that ended with code (its output stays and the
// run goes on): every failure except a stop, a lack of memory and a failed write.
inline constexpr bool KeepGoingPassesOver(ResultCode code) {
  return code != kResultUserAbort && code != kResultNoMemory && code != kResultWriteFailed;
}

struct ExtractOptions {
  u32 size;                  // must be sizeof(ExtractOptions), 1432
  u32 keepGoing;             // failed output stays; codes other than 28001/3/4 are cleared
  u32 usePaths;              // 1: stored sub-folders below the target; 0: all in the target
  char stripPrefix[kPathSize];   // leading folder of stored names to leave out
  char targetFolder[kPathSize];  // folder to extract into
  u32 attributeMode;         // 0 stored, 1 without archive bit, 2 with it, other: not set
  u32 overwriteSilently;     // replace existing files without asking
  u32 acceptBadSignature;    // clear 28118 after List
  u32 restoreTimes;          // set the three times from the entry's time sub-block
  u32 collectFolders;        // add created folder entries with times to the run's list
  u32 overwriteMode;         // 1 or 2: replace without asking; other: ask
  u32 restoreModes;          // Unix sub-blocks: set the permission bits and make links
  u32 restoreOwners;         // Unix sub-blocks: also the owner's ids (where allowed)
  u32 restoreSpecialBits;    // keep set-user-id, set-group-id and sticky bits
  u32 allowOutsideLinks;     // make links whose target is absolute or leaves the target
  u8 reserved[836];
};
static_assert(sizeof(ExtractOptions) == 1432);

// ---- Entries ----------------------------------------------------------------------------
// One block read from the archive. The caller owns it; `comment` is owned by the record and
// freed with FreeEntryComment.
struct EntryRecord {
  char name[kPathSize];  // cleaned name; folders end with a backslash
  u32 nameLength;        // stored name length, at most 270
  u64 packedSize;
  u64 unpackedSize;
  u32 dosTime;           // DOS date in the high half, time in the low half, local time
  u32 attributes;
  u32 version;
  u32 crc;
  u32 infoByte;
  u32 method;
  u32 commentLength;
  char* comment;         // entry comment or nullptr
  u32 encryption;        // 0 none, 1 AES-128, 2 AES-256
  bool isEntry;          // a file or folder entry to be processed
  bool hasTimes;         // a time sub-block was read
  FileTime creationTime, accessTime, writeTime;  // local time, from the time sub-block
  u64 blockPosition;     // position of the block (of its length prefix when encrypted)
  u32 flags;
  u32 type;
  u32 filterHeader;
  u64 headerLength;      // disk length of header + sub-blocks + comment block
  bool nameCut;          // the stored name was longer than 270 bytes: it names no file here
  bool hasUnix;          // a Unix sub-block was read
  u32 unixMode;          // from it: st_mode, type and permission bits
  bool ownerIds;         // from it: the owner's numeric ids are known
  u32 uid, gid;
  bool linkTooLong;      // a link's target did not fit linkTarget (the entry fails)
  bool hardLink;         // from it: linkTarget is the stored name of an earlier entry
  char linkTarget[kPathSize];  // a symbolic link's target text, as stored
};

void FreeEntryComment(EntryRecord* record);

// ---- Lists ------------------------------------------------------------------------------
inline constexpr u32 kListPatterns = 0;
inline constexpr u32 kListEntries = 1;

struct ListItem {
  ListItem* next;
  char* pattern;         // pattern lists: owned text
  EntryRecord* entry;    // entry lists: owned copy (with its own comment copy)
};

struct ItemList {
  u32 kind;
  u32 count;
  ListItem* head;
  ListItem* tail;
};

// Selection by attributes, times and sizes; test bits: 0 attributes, 1 time before T1,
// 2 time after T2, 3 time between, 4 size below S1, 5 size above S2, 6 size between.
struct SelectionFilter {
  u32 tests;
  // 1 = required: archive, read-only, system, hidden, compressed, encrypted, offline,
  // reparse point, sparse, temporary (in this order).
  u32 attributeSwitches[10];
  u32 t2;
  u32 t1;
  i64 s2;
  i64 s1;
};

// Filled by List.
struct ArchiveInfo {
  u32 reserved;
  u32 newFormat;
  u32 majorVersion;
  u32 minorVersion;
  u32 dictionaryKiB;
  u32 comments;          // 2: a listed file has a comment; +1: the archive has one
  u32 recoveryValue;
  u32 encryption;        // 2: last encrypted file kind 1, 4: kind 2, 0: none
  u32 solid;
  u32 infoByte;
  u32 fileCount;
  u64 packedTotal;
  u64 unpackedTotal;
  u32 ratio;
  u32 verified;
  char signer[kPathSize];
  FileTime signingTime;  // UTC
  u32 encryptedHeaders;
  u32 multiVolume;
};

// ---- Readers ----------------------------------------------------------------------------
// The abstract reader: callbacks, options, lists and the result code. Its List, Extract
// and Test only report that they are not supported.
class ArchiveReader {
 public:
  ArchiveReader();
  virtual ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  virtual void Reset();
  virtual void Open(const char* path);
  virtual void Close();
  virtual void SetOptions(u32 kind, const void* record);
  virtual void List(const ItemList* patterns, const ItemList* exclusions,
                    const SelectionFilter* filter, ItemList* entries, ArchiveInfo* info);
  virtual void Extract(const ItemList* patterns, const ItemList* exclusions,
                       const SelectionFilter* filter);
  virtual void Test();

  void SetCallbacks(const EngineCallbacks* callbacks);  // null leaves them unchanged
  ResultCode LastResult() const;
  ItemList* NewList(u32 kind);                           // nullptr: 28008 or 28003
  ResultCode AddPattern(ItemList* list, const char* text);
  void FreeList(ItemList* list);

 protected:
  ReaderCore* core_;  // the reader's state, owned
};

class FormatReader : public ArchiveReader {
 public:
  ~FormatReader() override;
};

// The reader of VLR archives.
class VlrArchive : public FormatReader {
 public:
  VlrArchive();
  ~VlrArchive() override;

  void Reset() override;
  void Open(const char* path) override;
  void Close() override;
  void SetOptions(u32 kind, const void* record) override;
  void List(const ItemList* patterns, const ItemList* exclusions,
            const SelectionFilter* filter, ItemList* entries, ArchiveInfo* info) override;
  void Extract(const ItemList* patterns, const ItemList* exclusions,
               const SelectionFilter* filter) override;
  void Test() override;

  // The archive comment read by Open (valid until Close), or nullptr.
  const char* ArchiveComment() const;
  u32 ArchiveCommentLength() const;
};

}  // namespace vlr::engine
