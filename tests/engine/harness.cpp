// Archives built byte by byte for the engine tests (see fixture.h).
#include "fixture.h"

#include <cstring>

#include "common/text.h"

namespace vlr::test {
namespace {

// The harness the callbacks report to (one at a time; user values are 32-bit).
Harness* g_current = nullptr;

// Joins the two halves of the sum; the cast to 64 bits must come before the shift, because
// shifting a 32-bit value by 32 is undefined. With high 1 and low 5 the recorded total is
// 4294967301.
i32 OnTotals(u32, u32 low, u32 high, u32 kind) {
  g_current->seen.totals.push_back(low | (static_cast<u64>(high) << 32));
  g_current->seen.totalsKinds.push_back(kind);
  return 1;
}

// Both names are recorded before the test's answer runs, so they are in seen even when that answer
// stops the run or rearranges the target folder. Without an answer it returns 1, and the run goes
// on.
i32 OnEntryBegin(u32, const char* stored, const char* target) {
  g_current->seen.begun.emplace_back(stored);
  g_current->seen.targets.emplace_back(target);
  return g_current->answers.entryBegin ? g_current->answers.entryBegin() : 1;
}

i32 OnProgress(u32, u32 percent, u32 lastStep) {
  g_current->seen.progress.emplace_back(percent, lastStep);
  return g_current->answers.progress ? g_current->answers.progress(percent) : 1;
}

// Has no default answer: calling an empty std::function throws, so Install fills this slot only
// when answers.overwrite is set. The incoming record is copied by value, for tests to examine
// after the run.
i32 OnOverwrite(u32, const FindRecord* existing, const FindRecord* incoming) {
  ++g_current->seen.overwriteQuestions;
  g_current->seen.lastIncoming = *incoming;
  return g_current->answers.overwrite(*existing, *incoming);
}

// The checks are EXPECT and not ASSERT because ASSERT returns without a value and so compiles only
// in void functions. The path buffer is passed on writable, for the answer to change.
i32 OnNextVolume(u32, char* path, u32 zero, u32 number, u32 again) {
  EXPECT_EQ(zero, 0u);
  EXPECT_EQ(number, again);
  g_current->seen.volumeNumbers.push_back(number);
  return g_current->answers.nextVolume(path, number);
}

// Counts the question before answering it, so an answer that refuses is counted too. Like the
// other optional slots, it relies on Install to keep it from running without an answer.
i32 OnDirectoryPassword(u32, const char* previous, char* out, const char*) {
  ++g_current->seen.directoryPasswordQuestions;
  return g_current->answers.directoryPassword(previous, out);
}

i32 OnFilePassword(u32, const char* previous, char* out, const char*) {
  return g_current->answers.filePassword(previous, out);
}

// Name and result are pushed together, so done[i] and doneResults[i] describe the same entry. The
// remaining arguments are dropped.
i32 OnEntryDone(u32, const char* name, const char*, u32, u32, u32, u32, u32, u32 result) {
  g_current->seen.done.emplace_back(name);
  g_current->seen.doneResults.push_back(result);
  return g_current->answers.entryDone ? g_current->answers.entryDone() : 1;
}

// The list is created through the reader, and the caller must give it back to the same reader with
// FreeList before closing it.
engine::ItemList* PatternList(engine::VlrArchive& reader, const std::vector<std::string>& patterns) {
  engine::ItemList* list = reader.NewList(engine::kListPatterns);
  for (const auto& p : patterns) reader.AddPattern(list, p.c_str());
  return list;
}

// Installs the harness's callbacks and opens the archive: kResultOk, or the result of the
// failed open with the reader closed again.
ResultCode Open(Harness& h, const std::string& archive) {
  h.Install();
  h.reader.Open(Internal(archive).c_str());
  // Read before Close, so the code returned is that of the open, whatever closing does to
  // LastResult.
  const ResultCode r = h.reader.LastResult();
  if (r != kResultOk) h.reader.Close();
  return r;
}

}  // namespace

// The newest harness receives the callbacks. When a test holds several, Install points g_current
// back at the one about to run.
Harness::Harness() { g_current = this; }
// Clears the pointer even if another harness is current; that one gets it back at its next run,
// since Open calls Install first.
Harness::~Harness() { g_current = nullptr; }

// Which optional slots are filled is decided here, at the start of a run, so tests must set their
// answers before calling Extract, Test or List. An answer added later leaves its slot empty.
void Harness::Install() {
  g_current = this;
  engine::EngineCallbacks c{};
  if (answers.totals) c.onTotals.fn = OnTotals;
  c.onEntryBegin.fn = OnEntryBegin;
  c.onProgress.fn = OnProgress;
  if (answers.overwrite) c.onOverwrite.fn = OnOverwrite;
  if (answers.nextVolume) c.onNextVolume.fn = OnNextVolume;
  if (answers.directoryPassword) c.onDirectoryPassword.fn = OnDirectoryPassword;
  if (answers.filePassword) c.onFilePassword.fn = OnFilePassword;
  c.onEntryDone.fn = OnEntryDone;
  reader.SetCallbacks(&c);
}

ResultCode Harness::Extract(const std::string& archive, const std::string& target,
                            const std::function<void(engine::ExtractOptions&)>& adjust,
                            const std::vector<std::string>& patterns) {
  if (const ResultCode opened = Open(*this, archive); opened != kResultOk) return opened;
  engine::ExtractOptions options{};
  options.size = sizeof options;
  options.usePaths = 1;
  CopyText(options.targetFolder, kPathSize, Internal(target).c_str());
  // Runs after the defaults are in place, so a test can override any of them, the target folder
  // included.
  if (adjust) adjust(options);
  reader.SetOptions(engine::kOptionsExtract, &options);
  engine::ItemList* list = PatternList(reader, patterns);
  reader.Extract(list, nullptr, nullptr);
  // Saved before the list is freed and the reader closed, so that neither step can replace the
  // result of the extraction.
  const ResultCode r = reader.LastResult();
  reader.FreeList(list);
  reader.Close();
  return r;
}

ResultCode Harness::Test(const std::string& archive) {
  if (const ResultCode opened = Open(*this, archive); opened != kResultOk) return opened;
  reader.Test();
  const ResultCode r = reader.LastResult();
  reader.Close();
  return r;
}

ResultCode Harness::List(const std::string& archive, std::vector<engine::EntryRecord>* records,
                         engine::ArchiveInfo* info, const std::vector<std::string>& patterns,
                         const engine::SelectionFilter* filter,
                         const std::vector<std::string>& exclusions) {
  // On a failed open, records, listedComments and archiveComment keep what they held before the
  // call.
  if (const ResultCode opened = Open(*this, archive); opened != kResultOk) return opened;
  engine::ItemList* list = PatternList(reader, patterns);
  // Without exclusions the reader gets a null list instead of an empty one.
  engine::ItemList* excluded = exclusions.empty() ? nullptr : PatternList(reader, exclusions);
  engine::ItemList* entries = reader.NewList(engine::kListEntries);
  reader.List(list, excluded, filter, entries, info);
  const ResultCode r = reader.LastResult();
  // Runs whatever the result was, so after a failed listing the caller sees the entries gathered
  // up to then. The two vectors grow in step: listedComments[i] belongs to records[i]. With null
  // records, listedComments is left as it was.
  if (records != nullptr) {
    records->clear();
    listedComments.clear();
    for (const engine::ListItem* item = entries->head; item != nullptr; item = item->next) {
      listedComments.emplace_back(item->entry->comment != nullptr ? item->entry->comment : "");
      engine::EntryRecord copy = *item->entry;
      copy.comment = nullptr;  // the list owns it
      records->push_back(copy);
    }
  }
  // Built from pointer and length, so a comment containing zero bytes is kept whole. It must be
  // copied while the archive is still open.
  archiveComment = reader.ArchiveComment() != nullptr
                       ? std::string(reader.ArchiveComment(), reader.ArchiveCommentLength())
                       : std::string();
  reader.FreeList(entries);
  reader.FreeList(excluded);
  reader.FreeList(list);
  reader.Close();
  return r;
}

}  // namespace vlr::test
