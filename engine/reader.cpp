// The reader classes: the abstract ArchiveReader (callbacks, options, lists, result code),
// FormatReader, and VlrArchive, the reader of VLR archives, with Open, Close, SetOptions
// and the frames of Extract and Test. The work itself is in blocks.cpp, volumes.cpp,
// selection.cpp and extract.cpp, on the ReaderCore every reader owns.
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/format.h"
#include "common/path.h"
#include "common/text.h"
#include "engine/crypto_hooks.h"
#include "engine/reader_core.h"
#include "platform/platform.h"

namespace vlr::engine {

// ---- ReaderCore life cycle ---------------------------------------------------------------

ReaderCore::ReaderCore() { ClearState(); }

// The files go first: CloseOutputFile still needs st.targetFolder to delete a leftover temporary
// file, and CloseArchiveFile unmaps a view before its file is closed.
ReaderCore::~ReaderCore() {
  CloseOutputFile();
  CloseArchiveFile();
  DestroyRunObjects();
  ReleaseEntryKey(*this);
  std::free(st.archiveComment);
  std::free(headerBuffer);
}

// Overwrites the file handles without closing them, so callers close both files first. The comment
// is freed before the memset because that would lose its pointer; the same memset clears the
// passwords held in the state.
void ReaderCore::ClearState() {
  std::free(st.archiveComment);
  std::memset(&st, 0, sizeof st);
  st.archiveFile = kNoFile;
  st.outputFile = kNoFile;
  result = kResultOk;
  skipOutput = false;
  continues = false;
  expectedCrc = 0;
  encryption = 0;
  job = codec::DecodeJob{};
}

// Bytes handed out by ViewPacked are invalid after this, since the view is unmapped. Calling it
// again does nothing.
void ReaderCore::CloseArchiveFile() {
  ReleaseView();
  if (st.archiveFile != kNoFile) CloseFile(st.archiveFile);
  st.archiveFile = kNoFile;
}

// Discards unfinished output: a file still under its temporary name is deleted. FinishOutput
// empties outputTemp after its rename, so calling this after a successful entry removes nothing.
void ReaderCore::CloseOutputFile() {
  if (st.outputFile != kNoFile) CloseFile(st.outputFile);
  st.outputFile = kNoFile;
  if (outputTemp[0] != '\0') plat::DeleteBelow(st.targetFolder, outputTemp);
  outputTemp[0] = '\0';
}

// Must succeed before ExtractionRun, which passes *bits to the decoders unchecked. On failure bits
// is null again, so a later DestroyRunObjects has nothing left to delete.
bool ReaderCore::CreateBitReader() {
  DestroyRunObjects();
  bits = new (std::nothrow) codec::BitReader;
  if (bits == nullptr || !bits->Create(this)) {
    delete bits;
    bits = nullptr;
    return false;
  }
  return true;
}

void ReaderCore::DestroyRunObjects() {
  decoders.DestroyDecoders();
  delete bits;
  bits = nullptr;
}

// Keeps a copy, so the caller's filter need not outlive the call. Each switch equal to 1 adds its
// bit to the mask: switches 0 and 2 set give 0x20 | 0x04 = 0x24. Other values add nothing.
void ReaderCore::SetFilter(const SelectionFilter* f) {
  static constexpr u32 kSwitchBits[10] = {0x20, 0x01, 0x04, 0x02, 0x800,
                                          0x4000, 0x1000, 0x400, 0x200, 0x100};
  hasFilter = f != nullptr;
  filterMask = 0;
  if (f == nullptr) {
    filter = SelectionFilter{};
    return;
  }
  filter = *f;
  for (int i = 0; i < 10; ++i)
    if (filter.attributeSwitches[i] == 1) filterMask |= kSwitchBits[i];
}

// The copy owns its own comment, so both records can be freed independently. The pointer taken
// over by the assignment is cleared before anything can fail. A comment of 4 bytes gets 5, the
// last for the terminator, so the source needs none. Null means out of memory, with nothing left
// allocated.
EntryRecord* CopyEntryRecord(const EntryRecord& source) {
  auto* copy = static_cast<EntryRecord*>(std::malloc(sizeof(EntryRecord)));
  if (copy == nullptr) return nullptr;
  *copy = source;
  copy->comment = nullptr;
  if (source.comment != nullptr) {
    copy->comment = static_cast<char*>(std::malloc(source.commentLength + 1));
    if (copy->comment == nullptr) {
      std::free(copy);
      return nullptr;
    }
    std::memcpy(copy->comment, source.comment, source.commentLength);
    copy->comment[source.commentLength] = '\0';
  }
  return copy;
}

// The list changes only once both allocations have succeeded, so a failure leaves it as it was.
// The calloc leaves next and pattern null, which FreeList relies on. The record stays the
// caller's.
bool AppendEntryCopy(ItemList* list, const EntryRecord& record) {
  auto* item = static_cast<ListItem*>(std::calloc(1, sizeof(ListItem)));
  if (item == nullptr) return false;
  item->entry = CopyEntryRecord(record);
  if (item->entry == nullptr) {
    std::free(item);
    return false;
  }
  if (list->tail != nullptr) list->tail->next = item; else list->head = item;
  list->tail = item;
  ++list->count;
  return true;
}

// Clears the pointer as well, so repeated calls are harmless: the block loops free a comment per
// turn and once more when they end.
void FreeEntryComment(EntryRecord* record) {
  if (record == nullptr) return;
  std::free(record->comment);
  record->comment = nullptr;
  record->commentLength = 0;
}

// ---- ArchiveReader -------------------------------------------------------------------------

ArchiveReader::ArchiveReader() : core_(new (std::nothrow) ReaderCore) {}

// core_ is null when the constructor's allocation failed, which is why the methods that use it
// test it first.
ArchiveReader::~ArchiveReader() { delete core_; }

// Keeps the header buffer but drops the callbacks, so they must be set again. Both files are
// closed before ClearState, which wipes their handles and the target folder needed to delete a
// temporary file.
void ArchiveReader::Reset() {
  if (core_ == nullptr) return;
  ReaderCore& r = *core_;
  r.CloseOutputFile();
  r.CloseArchiveFile();
  r.ClearState();
  r.callbacks = EngineCallbacks{};
  r.options = ExtractOptions{};
  r.SetFilter(nullptr);
}

// The buffer is allocated once and reused by later calls until Close or the destructor frees it.
// Failure shows only in the result code, which a derived Open has to check.
void ArchiveReader::Open(const char*) {
  if (core_ == nullptr) return;
  ReaderCore& r = *core_;
  r.SetFilter(nullptr);
  if (r.headerBuffer == nullptr) {
    r.headerBuffer =
        static_cast<u8*>(std::malloc(kHeaderBufferSize + kHeaderBufferSlack));
    if (r.headerBuffer == nullptr) r.result = kResultNoMemory;
  }
}

// Unlike Reset, this frees the header buffer and leaves the callbacks installed. ClearState also
// sets the result to kResultOk, so an earlier failure must be read before closing.
void ArchiveReader::Close() {
  if (core_ == nullptr) return;
  ReaderCore& r = *core_;
  r.CloseOutputFile();
  r.CloseArchiveFile();
  std::free(r.headerBuffer);
  r.headerBuffer = nullptr;
  r.ClearState();
  r.options = ExtractOptions{};
  r.SetFilter(nullptr);
}

// A null record or kind 0 is ignored without an error. A rejected record leaves the options in
// force unchanged, since they are replaced only at the end.
void ArchiveReader::SetOptions(u32 kind, const void* record) {
  if (core_ == nullptr || record == nullptr || kind == 0) return;
  ReaderCore& r = *core_;
  if (kind != kOptionsExtract) {
    r.result = kResultBadArgument;
    return;
  }
  ExtractOptions copy;
  std::memcpy(&copy, record, sizeof copy);
  if (copy.size != sizeof(ExtractOptions)) {
    r.result = kResultBadArgument;
    return;
  }
  // The caller's arrays may be filled without a terminator, and AddBackslash needs one. The
  // closing backslash matters later: BelowFolder compares by prefix, and "C:\out" would also match
  // "C:\output\a.txt".
  copy.targetFolder[kPathSize - 1] = '\0';
  copy.stripPrefix[kPathSize - 1] = '\0';
  AddBackslash(copy.targetFolder);
  r.options = copy;
}

void ArchiveReader::List(const ItemList*, const ItemList*, const SelectionFilter*, ItemList*,
                         ArchiveInfo*) {
  if (core_ != nullptr) core_->result = kResultOpUnsupported;
}

void ArchiveReader::Extract(const ItemList*, const ItemList*, const SelectionFilter*) {
  if (core_ != nullptr) core_->result = kResultOpUnsupported;
}

void ArchiveReader::Test() {
  if (core_ != nullptr) core_->result = kResultOpUnsupported;
}

// The record is copied and may go after the call, but whatever its user pointers refer to must
// stay alive while callbacks can run.
void ArchiveReader::SetCallbacks(const EngineCallbacks* callbacks) {
  if (core_ != nullptr && callbacks != nullptr) core_->callbacks = *callbacks;
}

ResultCode ArchiveReader::LastResult() const {
  return core_ != nullptr ? core_->result : kResultNoMemory;
}

// The caller owns the list and releases it with FreeList. The zeroed memory is already a valid
// empty list.
ItemList* ArchiveReader::NewList(u32 kind) {
  if (core_ == nullptr) return nullptr;
  if (kind != kListPatterns && kind != kListEntries) {
    core_->result = kResultBadArgument;
    return nullptr;
  }
  auto* list = static_cast<ItemList*>(std::calloc(1, sizeof(ItemList)));
  if (list == nullptr) {
    core_->result = kResultNoMemory;
    return nullptr;
  }
  list->kind = kind;
  return list;
}

// Reports through its return value only and leaves the reader's result code alone. If the item
// could not be allocated, copy is null too, and freeing the null item is harmless.
ResultCode ArchiveReader::AddPattern(ItemList* list, const char* text) {
  if (list == nullptr || text == nullptr) return kResultBadArgument;
  auto* item = static_cast<ListItem*>(std::calloc(1, sizeof(ListItem)));
  char* copy = item != nullptr ? DuplicateText(text) : nullptr;
  if (copy == nullptr) {
    std::free(item);
    return kResultNoMemory;
  }
  item->pattern = copy;
  if (list->tail != nullptr) list->tail->next = item; else list->head = item;
  list->tail = item;
  ++list->count;
  return kResultOk;
}

// Serves both kinds of list, as an item's unused pointer is null. Null is accepted, which Test
// relies on when NewList fails.
void ArchiveReader::FreeList(ItemList* list) {
  if (list == nullptr) return;
  for (ListItem* item = list->head; item != nullptr;) {
    ListItem* next = item->next;
    if (item->pattern != nullptr) FreeText(item->pattern);
    if (item->entry != nullptr) {
      FreeEntryComment(item->entry);
      std::free(item->entry);
    }
    std::free(item);
    item = next;
  }
  std::free(list);
}

FormatReader::~FormatReader() = default;

// ---- VlrArchive ------------------------------------------------------------------------------

namespace {

// What Reset and Close let go of besides the base state: the run's decoder objects, the
// stored-entry buffer and the entry key; the dictionary size shown returns to 32 KiB.
void ReleaseRun(ReaderCore& core) {
  core.DestroyRunObjects();
  core.decoders.ReleaseStoredBuffer();
  ReleaseEntryKey(core);
  core.dictionaryKiB = 32;
}

}  // namespace

VlrArchive::VlrArchive() = default;

VlrArchive::~VlrArchive() = default;

void VlrArchive::Reset() {
  if (core_ == nullptr) return;
  ArchiveReader::Reset();
  ReleaseRun(*core_);
}

// Leaves the archive closed: it only records where things are, and a run opens the volumes again
// itself. Options set earlier survive, because the state is not cleared here.
void VlrArchive::Open(const char* path) {
  if (core_ == nullptr) return;
  ReaderCore& r = *core_;
  r.CloseOutputFile();
  r.CloseArchiveFile();
  r.result = kResultOk;
  ArchiveReader::Open(path);
  if (r.result != kResultOk) return;
  CopyText(r.st.archivePath, kPathSize, path != nullptr ? path : "");
  // A missing file is no error here: the result stays kResultOk and only archiveMissing tells.
  if (!IsFile(r.st.archivePath)) {
    r.st.archiveMissing = true;
    return;
  }
  r.st.archiveFile = OpenFile(r.st.archivePath, "r");
  if (r.st.archiveFile == kNoFile) {
    r.result = kResultFileAccess;
    return;
  }
  u64 start = 0;
  u32 mainLength = 0;
  if (!r.LocateArchive(r.st.archiveFile, &start, &mainLength)) {
    r.CloseArchiveFile();
    r.result = kResultNotArchive;
    return;
  }
  r.st.archiveStart = start;
  r.st.mainHeaderLength = mainLength;

  // The first file or folder block: its position, and its dictionary exponent for the
  // archive information.
  r.st.firstEntryPosition = start + mainLength;
  // The scan below starts here. With the archive at 512 and a main block of 40 bytes that is 552,
  // which also remains the first entry position if no file or folder block is found.
  r.st.nextBlockPosition = r.st.firstEntryPosition;
  r.dictionaryKiB = 32;
  if (r.result == kResultOk) {
    r.st.laterVolume = true;
    EntryRecord record{};
    while (r.ReadNextBlock(&record) == 1) {
      // Freed before the record is reset below, which would lose the pointer. The type, position
      // and flags read next are not affected.
      FreeEntryComment(&record);
      if (record.type == format::kTypeFile || record.type == format::kTypeFolder) {
        r.st.firstEntryPosition = record.blockPosition;
        const u32 d = format::DictionaryExponent(record.flags);
        // Exponents 0 to 10 give the window size in KiB; a larger one, such as 11, shows 32
        // instead.
        r.dictionaryKiB = d <= 10 ? format::WindowSize(d) / 1024 : 32u;
        break;
      }
      record = EntryRecord{};
    }
    FreeEntryComment(&record);
    // Undoes what the scan changed, so that the next reading of blocks starts at the first entry.
    r.st.laterVolume = false;
    r.st.nextBlockPosition = r.st.firstEntryPosition;
    r.st.authenticityReached = false;
  }
  r.CloseArchiveFile();
}

void VlrArchive::Close() {
  if (core_ == nullptr) return;
  ArchiveReader::Close();
  ReleaseRun(*core_);
}

void VlrArchive::SetOptions(u32 kind, const void* record) {
  if (core_ == nullptr) return;
  ArchiveReader::SetOptions(kind, record);
  ReaderCore& r = *core_;
  // The base reports a refusal only through the result code, which may hold an older failure, so
  // its conditions are tested again. The paths are copied because BuildTargetPath reads them from
  // the state; Reset and Close wipe them there, and options must then be set again.
  if (record == nullptr || kind != kOptionsExtract) return;
  if (static_cast<const ExtractOptions*>(record)->size != sizeof(ExtractOptions)) return;
  CopyText(r.st.targetFolder, kPathSize, r.options.targetFolder);
  CopyText(r.st.stripPrefix, kPathSize, r.options.stripPrefix);
}

void VlrArchive::List(const ItemList* patterns, const ItemList* exclusions,
                      const SelectionFilter* filter, ItemList* entries, ArchiveInfo* info) {
  if (core_ == nullptr) return;
  core_->result = kResultOk;  // each run reports its own outcome
  core_->SetFilter(filter);
  core_->List(patterns, exclusions, entries, info);
}

void VlrArchive::Extract(const ItemList* patterns, const ItemList* exclusions,
                         const SelectionFilter* filter) {
  if (core_ == nullptr) return;
  ReaderCore& r = *core_;
  r.result = kResultOk;  // each run reports its own outcome
  r.SetFilter(filter);
  if (!r.CreateBitReader()) {
    r.result = kResultNoMemory;
    return;
  }
  r.st.operation = kOperationExtract;
  // Collects copies of the folder entries that have times when collectFolders is set. If NewList
  // fails it has already set kResultNoMemory, and the cleanup below still runs.
  ItemList* entries = NewList(kListEntries);
  if (entries != nullptr) {
    r.ExtractionRun(patterns, exclusions, entries);
    FreeList(entries);
  }
  r.DestroyRunObjects();
  ReleaseEntryKey(r);
}

// Runs the same loop as Extract with testMode set: entries are decoded and checked, but no target
// is created and no overwrite question asked.
void VlrArchive::Test() {
  if (core_ == nullptr) return;
  ReaderCore& r = *core_;
  r.result = kResultOk;  // each run reports its own outcome
  r.options.overwriteMode = 0;
  if (!r.CreateBitReader()) {
    r.result = kResultNoMemory;
    return;
  }
  ItemList* patterns = NewList(kListPatterns);
  if (patterns == nullptr || AddPattern(patterns, "*.*") != kResultOk) {
    FreeList(patterns);
    r.DestroyRunObjects();
    r.result = kResultNoMemory;
    return;
  }
  r.skipOutput = true;
  r.st.testMode = true;
  r.st.operation = kOperationTest;
  ItemList* entries = NewList(kListEntries);
  if (entries != nullptr) {
    r.ExtractionRun(patterns, nullptr, entries);
    FreeList(entries);
  }
  FreeList(patterns);
  r.DestroyRunObjects();
  ReleaseEntryKey(r);
}

// The text belongs to the reader: callers must not free it or use it after Reset or Close.
const char* VlrArchive::ArchiveComment() const {
  return core_ != nullptr ? core_->st.archiveComment : nullptr;
}

u32 VlrArchive::ArchiveCommentLength() const {
  return core_ != nullptr ? core_->st.archiveCommentLength : 0;
}

}  // namespace vlr::engine
