// The state behind an archive reader and the operations that work on it, shared by the
// engine's own files (blocks, volumes, selection, extraction) and the encryption and
// authenticity code. Callers outside the engine use engine/archive.h only.
//
// One ReaderCore belongs to one reader object. It is the decoders' DecodeHost too: the
// result code, the skip-output and continuation flags, the entry's encryption kind and the
// per-entry job counters live in the DecodeHost part, so the decoders read them directly.
#pragma once

#include "codec/dispatch.h"
#include "common/file.h"
#include "engine/archive.h"
#include "platform/platform.h"

namespace vlr::engine {

// Buffer for one block header, plain or decrypted; the slack keeps a cipher block that
// is decrypted past a short read inside the buffer.
inline constexpr std::size_t kHeaderBufferSize = 65536;
inline constexpr std::size_t kHeaderBufferSlack = 16;

// The reader's state. Cleared as a whole by Reset and Close (the archive comment is freed
// first); text fields are NUL-terminated 272-byte buffers.
struct ReaderState {
  char targetFolder[kPathSize];   // from the options, ends with a backslash when not empty
  char stripPrefix[kPathSize];    // from the options; leading folder of names to leave out
  FileHandle archiveFile;         // the open archive or volume, or kNoFile
  FileHandle outputFile;          // the target file being written, or kNoFile
  char archivePath[kPathSize];    // path of the current volume
  bool archiveMissing;            // Open found no file at the path
  u32 operation;                  // kOperationExtract during Extract, kOperationTest during Test
  bool testMode;                  // set by Test until Close: nothing is written
  bool solid;                     // main flag: unselected entries are still decoded
  bool encryptedHeaders;          // main flag: blocks after the main block are framed encrypted
  u32 volumeCounter;              // volume changes since the first volume
  bool multiVolume;               // main flag: the archive is split into volumes
  bool laterVolume;               // a volume after the first is being read
  bool lastVolume;                // main flag of the current volume: no volume follows
  u32 mainVolumeNumber;           // volume number in the current volume's main block
  bool archiveCommentPresent;     // main flag: a comment block follows the main block
  bool authenticityReached;       // the authenticity block was met in the current walk
  bool signedArchive;             // main or entry flag "signed" was seen
  u32 verified;                   // 1 after a successful authenticity check
  char signer[kPathSize];         // name of the signer
  FileTime signingTime;           // UTC
  u64 authenticityPosition;       // position of the authenticity block
  u64 nextBlockPosition;          // where ReadNextBlock reads next
  u64 archiveStart;               // position of the main block in the current volume
  u32 mainHeaderLength;           // main block plus archive comment block, disk lengths
  u64 firstEntryPosition;         // position of the first file or folder block
  char* archiveComment;           // owned text, or nullptr
  u32 archiveCommentLength;
  char entryPasswordInput[kPathSize];   // written by onFilePassword
  char entryPassword[kPathSize];        // in force for encrypted entries
  char headerPasswordInput[kPathSize];  // written by onDirectoryPassword
  char headerPassword[kPathSize];       // in force for encrypted headers
  bool headerPasswordWorked;      // a header has decrypted under it: a later mismatch is damage
  u32 authHashKind;               // hash kind of the last authenticity check
  bool authHashKnown;             // a check has chosen a hash kind since Open
  u32 recoveryValue;              // from the recovery block
  bool recoverySeen;
};

// Key material of the current encrypted entry, defined by the encryption code.
struct EntryKey;

// The identities of a split archive's volumes in the folder of its first volume, worked
// out once per extraction run: a target that reaches one of them (a link, another name)
// must not be written. The names are probed on first use, from the first volume up to the
// first one missing, and probed on from there once the run has come to that volume.
class VolumeIdentities {
 public:
  VolumeIdentities() = default;
  ~VolumeIdentities();
  VolumeIdentities(const VolumeIdentities&) = delete;
  VolumeIdentities& operator=(const VolumeIdentities&) = delete;
  // 1 when identity is one of the volumes, 0 when not, -1 when memory ran out. reached is
  // the run's volume counter (volume changes so far).
  int Contains(const char* firstVolume, u32 reached, const plat::FileIdentity& identity);

 private:
  bool Add(const plat::FileIdentity& identity);

  plat::FileIdentity* found_ = nullptr;  // the volumes found, in the order of their names
  u32 count_ = 0;                        // entries of found_ in use
  u32 capacity_ = 0;
  bool probed_ = false;  // the first volume and the names after it were looked at
  u32 missing_ = 0;      // the first volume change whose name did not exist
};

class ReaderCore final : public codec::DecodeHost {
 public:
  ReaderCore();
  ~ReaderCore() override;
  ReaderCore(const ReaderCore&) = delete;
  ReaderCore& operator=(const ReaderCore&) = delete;

  // ---- Life cycle (reader.cpp) -------------------------------------------------------
  void ClearState();            // frees the comment, clears the state, handles to kNoFile
  void CloseArchiveFile();
  // Closes the output file; a file still under its temporary name (an entry that did not
  // finish) is removed.
  void CloseOutputFile();
  bool CreateBitReader();       // destroys decoders, (re)creates the bit reader
  void DestroyRunObjects();     // bit reader and decoders
  void SetFilter(const SelectionFilter* f);

  // ---- Blocks (blocks.cpp) -------------------------------------------------------------
  // Reads one header at the file's position in the archive's framing into `buffer`. True
  // when its CRC matches; `diskLength` then holds its length in the file. False at the end
  // of the file (result unchanged) or on an error (result set).
  bool ReadBlockHeader(FileHandle file, u8* buffer, u32* diskLength);
  // 1: a block was read at the next-block position (record filled); 0: the volume's blocks
  // end here (end of file, end block, authenticity block, or an error in the result).
  int ReadNextBlock(EntryRecord* record);
  // Reads a comment block at `position` (or the current one when null). Returns the block's
  // disk length, 0 when none could be read.
  u32 ReadComment(FileHandle file, const u64* position, bool forArchive, EntryRecord* record);

  // ---- Volumes (volumes.cpp) -----------------------------------------------------------
  // Searches the first 256 KiB of `file` for the main block; sets the archive flags and
  // reads the archive comment. The file position is unchanged afterwards.
  bool LocateArchive(FileHandle file, u64* start, u32* mainHeaderLength);
  bool NextVolumeName(bool ask);
  // The walk over an archive's volumes goes on after the current one: the archive has
  // volumes and this one is not marked last. Listing, testing, extraction and an entry
  // that continues all follow this one rule.
  bool MoreVolumes() const { return st.multiVolume && !st.lastVolume; }
  bool SwitchVolume();
  // Opens the archive path and locates the archive in it; sets the first entry and the
  // next-block position. False with a result code (28089 when no main block is found).
  bool OpenVolume();

  // ---- Selection and listing (selection.cpp) -----------------------------------------
  bool Selected(const EntryRecord& entry, const ItemList* patterns,
                const ItemList* exclusions) const;
  // The onTotals count of the current volume (a no-op when the slot is empty).
  void CountTotals();
  void List(const ItemList* patterns, const ItemList* exclusions, ItemList* entries,
            ArchiveInfo* info);

  // ---- Extraction (extract.cpp) --------------------------------------------------------
  void ExtractionRun(const ItemList* patterns, const ItemList* exclusions, ItemList* entries);
  // target: kPathSize bytes. False when the path does not fit: it must not be used then.
  bool BuildTargetPath(const char* name, char* target) const;
  // The output of a file entry: created under a temporary name beside the target, renamed
  // into place once the entry is complete (see extract.cpp). False with the result set.
  bool CreateOutput(const char* target);
  bool FinishOutput(const char* target);
  int ConfirmOverwrite(const EntryRecord& entry, char* target);
  void RestoreUnix(const EntryRecord& record, const char* below, bool folder);
  // 1 when target is the archive being read (see extract.cpp), 0 when not, -1 when memory
  // ran out; volumes holds what the run has learnt of the volumes' identities.
  int TargetIsArchive(const char* target, const char* firstVolume,
                      VolumeIdentities& volumes) const;

  // ---- DecodeHost ----------------------------------------------------------------------
  i32 ReadPacked(u8* buffer, u32 count) override;
  u32 ViewPacked(const u8** data, u32 count, u64 used, u32* crc) override;
  void ReleaseView();  // unmaps the view ViewPacked handed out last, if any
  bool WriteTarget(const u8* data, std::size_t count) override;
  int ProgressCallback(u32 percent, u32 lastStep) override;

  // ---- State -----------------------------------------------------------------------------
  ReaderState st{};
  EngineCallbacks callbacks{};
  ExtractOptions options{};
  SelectionFilter filter{};
  u32 filterMask = 0;             // attribute bits the filter requires
  bool hasFilter = false;
  u8* headerBuffer = nullptr;     // kHeaderBufferSize + kHeaderBufferSlack bytes, Open..Close

  codec::BitReader* bits = nullptr;   // one run
  codec::DecoderSet decoders;         // decoder objects of one run, stored-copy buffer
  u32 dictionaryKiB = 32;             // dictionary of the first entry
  const ItemList* runPatterns = nullptr;    // selection of the current run
  const ItemList* runExclusions = nullptr;
  char lastCountedName[kPathSize] = {};     // last entry counted for onTotals
  u32 totalsKind = 0;                       // kind passed to onTotals in this run
  EntryKey* entryKey = nullptr;             // owned by the encryption code
  // The temporary name (below the target folder) of the output file being written; empty
  // when there is none. It stays set while a split entry continues into the next volume.
  char outputTemp[2 * kPathSize] = {};

  // Stored bytes served in place (ViewPacked): the one view handed out last, released by
  // the next packed read, by closing the archive file and by the destructor.
  bool packedViews = true;        // false: every packed byte goes through ReadPacked
  const u8* packedView = nullptr; // the mapped bytes, or nullptr
  u32 packedViewLength = 0;
  u64 viewedBytes = 0;            // packed bytes served by views since the reader was made
};

// In-place cleaning of a stored name: dot-dot parts, leading "." parts and separators go,
// control characters and ? * < > " | become underscores.
void CleanEntryName(char* name);

// Copies a record with its own comment copy; nullptr when out of memory.
EntryRecord* CopyEntryRecord(const EntryRecord& source);
// Appends a copy of the record to an entry list; false when out of memory.
bool AppendEntryCopy(ItemList* list, const EntryRecord& record);

}  // namespace vlr::engine
