// Runs the product's archive reader in-process (List, Extract, Test through the public
// reader interface with callbacks of our own) and the command-line tool as a program, on
// files the independent writer made.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "conformance/bytes.h"
#include "engine/archive.h"
#include "support/run_program.h"

namespace vlr::conf {

// The internal (Windows-style) form of a POSIX path.
std::string Internal(const std::string& posixPath);

// Scripted answers for the reader's callbacks, and what the reader asked.
struct Answers {
  std::vector<std::string> filePasswords;  // given in turn; none left: cancel
  std::vector<std::string> headerPasswords;
  bool askVolumes = false;                 // install the next-volume callback
  std::vector<std::string> volumeFolders;  // internal folders, in turn; none left: cancel
  int overwrite = 0;                       // answer of the overwrite callback

  std::vector<std::string> filePrevious, headerPrevious;  // "previous input" seen per ask
  std::vector<std::string> fileNames;                     // name argument per file ask
  std::vector<u32> volumeNumbers;
  std::vector<std::string> begun;                         // stored-name texts
  std::vector<std::pair<std::string, ResultCode>> done;   // names and results
  u32 overwriteCalls = 0;
};

struct Listed {
  engine::EntryRecord record;  // comment pointer cleared; the text is in `comment`
  std::string comment;
};
struct ListOutcome {
  ResultCode open = 0, list = 0;
  std::vector<Listed> entries;
  engine::ArchiveInfo info{};
  std::string archiveComment;
};
ListOutcome ListArchive(const std::string& posixPath, Answers* answers = nullptr,
                        const std::vector<std::string>& patterns = {"*.*"});

struct RunOutcome {
  ResultCode open = 0, run = 0;
};
using OptionsEdit = std::function<void(engine::ExtractOptions&)>;
RunOutcome ExtractArchive(const std::string& posixPath, const std::string& posixTarget,
                          Answers* answers = nullptr, const OptionsEdit& edit = {},
                          const std::vector<std::string>& patterns = {"*.*"});
RunOutcome TestArchive(const std::string& posixPath, Answers* answers = nullptr);

// The tool with a UTF-8 locale of the default code pages, standard input closed.
test::ProgramRun Tool(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

// All regular files below a folder with their contents, by relative POSIX path.
std::vector<std::pair<std::string, Bytes>> FilesBelow(const std::string& folder);
bool Exists(const std::string& posixPath);
void WriteFile(const std::string& posixPath, const Bytes& bytes);

}  // namespace vlr::conf
