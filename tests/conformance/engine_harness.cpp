// The product's archive reader run in-process (see engine_harness.h).
#include "conformance/engine_harness.h"

#include "conformance/environment.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/platform.h"
#include "support/scripted_answers.h"
#include "support/temp_dir.h"

namespace vlr::conf {
namespace fs = std::filesystem;

// Runs one archive reader per call to list, extract or test an archive, and returns the results as
// plain values. Session puts the caller's Answers, or an empty set of its own, behind g_answers
// and installs the callbacks before Open, since a header password may be asked there. The
// callbacks take their replies from that set and record in it what they were asked. The pointer is
// shared by the whole process, so only one Session may live at a time. The other helpers run the
// tool and read or write files.
std::string Internal(const std::string& posixPath) {
  char out[kPathSize];
  // A path that cannot be converted becomes an empty string, and that is what Open then receives.
  if (!plat::FromNativePath(posixPath.c_str(), out, sizeof out)) return {};
  return out;
}

namespace {

// The reader's callbacks carry a 32-bit user value; the scripted answers of the current
// operation live here.
Answers* g_answers = nullptr;

i32 FilePassword(u32, const char* previous, char* out, const char* name) {
  g_answers->fileNames.push_back(name ? name : "");
  return test::NextScriptedAnswer(g_answers->filePasswords, &g_answers->filePrevious,
                                  previous, out);
}
i32 HeaderPassword(u32, const char* previous, char* out, const char*) {
  return test::NextScriptedAnswer(g_answers->headerPasswords, &g_answers->headerPrevious,
                                  previous, out);
}
i32 NextVolume(u32, char* path, u32, u32 number, u32) {
  // Recorded before the check for an empty list, so a request that ends in a cancel is counted
  // too.
  g_answers->volumeNumbers.push_back(number);
  if (g_answers->volumeFolders.empty()) return 0;
  std::snprintf(path, kPathSize, "%s", g_answers->volumeFolders.front().c_str());
  // Each folder serves one request: with two folders, the third request is cancelled.
  g_answers->volumeFolders.erase(g_answers->volumeFolders.begin());
  return 1;
}
i32 Overwrite(u32, const FindRecord*, const FindRecord*) {
  g_answers->overwriteCalls++;
  return g_answers->overwrite;
}
i32 EntryBegin(u32, const char* stored, const char*) {
  g_answers->begun.push_back(stored ? stored : "");
  return 1;
}
i32 EntryDone(u32, const char* name, const char*, u32, u32, u32, u32, u32, u32 result) {
  g_answers->done.push_back({name ? name : "", result});
  return 1;
}

struct Session {
  engine::VlrArchive reader;
  Answers local;
  explicit Session(Answers* a) {
    g_answers = a ? a : &local;
    engine::EngineCallbacks cb{};
    cb.onFilePassword.fn = FilePassword;
    cb.onDirectoryPassword.fn = HeaderPassword;
    cb.onOverwrite.fn = Overwrite;
    cb.onEntryBegin.fn = EntryBegin;
    cb.onEntryDone.fn = EntryDone;
    // Left null otherwise by the cb{} above, so the reader sees no next-volume callback at all.
    if (g_answers->askVolumes) cb.onNextVolume.fn = NextVolume;
    reader.SetCallbacks(&cb);
  }
  ~Session() {
    // Closed while g_answers is still set, so a callback made during Close would find its answers.
    reader.Close();
    g_answers = nullptr;
  }
  engine::ItemList* Patterns(const std::vector<std::string>& patterns) {
    engine::ItemList* list = reader.NewList(engine::kListPatterns);
    for (const auto& p : patterns) reader.AddPattern(list, p.c_str());
    return list;
  }
};

}  // namespace

ListOutcome ListArchive(const std::string& posixPath, Answers* answers,
                        const std::vector<std::string>& patterns) {
  ListOutcome out;
  Session s(answers);
  s.reader.Open(Internal(posixPath).c_str());
  out.open = s.reader.LastResult();
  // After a failed Open, list keeps its initial 0, so callers must look at open as well.
  if (out.open) return out;
  if (s.reader.ArchiveComment())
    out.archiveComment.assign(s.reader.ArchiveComment(), s.reader.ArchiveCommentLength());
  engine::ItemList* pats = s.Patterns(patterns);
  engine::ItemList* entries = s.reader.NewList(engine::kListEntries);
  s.reader.List(pats, nullptr, nullptr, entries, &out.info);
  // Read straight after List, before the FreeList calls below can have any effect on it.
  out.list = s.reader.LastResult();
  for (const engine::ListItem* i = entries->head; i; i = i->next) {
    // The comment text is copied by its length while the list is alive; the list is freed before
    // this function returns.
    Listed l{*i->entry, i->entry->comment ? std::string(i->entry->comment, i->entry->commentLength) : ""};
    l.record.comment = nullptr;
    out.entries.push_back(l);
  }
  s.reader.FreeList(entries);
  s.reader.FreeList(pats);
  return out;
}

RunOutcome ExtractArchive(const std::string& posixPath, const std::string& posixTarget,
                          Answers* answers, const OptionsEdit& edit,
                          const std::vector<std::string>& patterns) {
  RunOutcome out;
  Session s(answers);
  s.reader.Open(Internal(posixPath).c_str());
  out.open = s.reader.LastResult();
  if (out.open) return out;
  engine::ExtractOptions o{};
  o.size = sizeof o;
  o.usePaths = 1;
  std::snprintf(o.targetFolder, sizeof o.targetFolder, "%s", Internal(posixTarget).c_str());
  // Runs after the defaults and before SetOptions, so an edit can override any of them, even the
  // target folder.
  if (edit) edit(o);
  s.reader.SetOptions(engine::kOptionsExtract, &o);
  engine::ItemList* pats = s.Patterns(patterns);
  s.reader.Extract(pats, nullptr, nullptr);
  out.run = s.reader.LastResult();
  s.reader.FreeList(pats);
  return out;
}

RunOutcome TestArchive(const std::string& posixPath, Answers* answers) {
  RunOutcome out;
  Session s(answers);
  s.reader.Open(Internal(posixPath).c_str());
  out.open = s.reader.LastResult();
  if (out.open) return out;
  s.reader.Test();
  out.run = s.reader.LastResult();
  return out;
}

test::ProgramRun Tool(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> e = {"LC_ALL=C.UTF-8", "LANG=C.UTF-8", TimeZoneEnv()};
  e.insert(e.end(), env.begin(), env.end());
  return test::RunProgram(VLR_TOOL_BIN, args, e);
}

std::vector<std::pair<std::string, Bytes>> FilesBelow(const std::string& folder) {
  std::vector<std::pair<std::string, Bytes>> out;
  // A run that created no folder gives an empty list; the directory iterator would throw here.
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    out.push_back({fs::relative(e.path(), folder).string(), test::ReadWholeFile(e.path().string())});
  }
  // Directory iteration has no defined order; sorting by path lets callers compare the result with
  // a sorted list.
  std::sort(out.begin(), out.end());
  return out;
}

bool Exists(const std::string& posixPath) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing; a failed query
  // gives false without throwing.
  return fs::exists(fs::symlink_status(posixPath, ec));
}

void WriteFile(const std::string& posixPath, const Bytes& bytes) {
  fs::create_directories(fs::path(posixPath).parent_path());
  test::WriteWholeFile(posixPath, bytes);
}

}  // namespace vlr::conf
