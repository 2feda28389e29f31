#include "ui/engine_link.h"

#include <cstring>

#include "common/path.h"
#include "common/text.h"
#include "platform/platform.h"
#include "shell/state.h"
#include "ui/message_text.h"
#include "ui/prompts.h"

namespace vlr::ui {
namespace {

using shell::Message;
using shell::Shell;
using shell::ShellState;
namespace msg = shell::msg;

constexpr std::size_t kPasswordOutSize = 250;  // passwords handed on are cut to 249 bytes

}  // namespace

void PumpMessages() {}

void FormatFileLine(const FindRecord& record, char* out, std::size_t size) {
  FileTime local = plat::UtcToLocal(record.writeTime);
  char time[100];
  char date[100];
  plat::FormatTimeOfDay(local, time, sizeof time, true);
  plat::FormatLongDate(local, date, sizeof date);
  u64 bytes = static_cast<u64>(record.sizeHigh) << 32 | record.sizeLow;
  int format = bytes < 1024 ? msg::kFileLineBytes : msg::kFileLineKB;
  u64 shown = bytes < 1024 ? bytes : bytes / 1024;
  char number[24];
  // The size is shown as a signed 32-bit number, as the insert's format asks.
  FormatText(number, sizeof number, "%d", static_cast<i32>(static_cast<u32>(shown)));
  FormatInserts(out, size < 260 ? size : 260, Message(format), {date, time, number});
}

i32 OnEntryBegin(u32, const char* storedName, const char*) {
  ShellState& state = Shell();
  if (state.cancelRequested) return 0;
  ++state.extractedCount;
  CopyFileNamePart(storedName, state.currentName, sizeof state.currentName);
  return 1;
}

namespace {

// Asks for a password: question `which` (0 the entry password, 1 the directory password)
// with message `id` naming the file part of `name`, which is kept in `shownName`. The answer
// replaces `password`; false when the user stopped.
bool AskPassword(int which, int id, const char* name, char* shownName, char* password) {
  password[0] = '\0';
  CopyFileNamePart(name, shownName, kPathSize);
  char text[544];
  FormatMessageText(text, sizeof text, Message(id), {TextArg(shownName)});
  return CurrentPrompts().password(which, text, password) == kPromptOk;
}

}  // namespace

i32 OnFilePassword(u32, const char* tried, char* out, const char* entryName) {
  ShellState& state = Shell();
  if (state.cancelRequested) return 0;
  // Asked again when the password given before is the one that failed.
  const bool ask = state.filePassword[0] == '\0' || std::strcmp(state.filePassword, tried ? tried : "") == 0;
  if (ask && !AskPassword(0, msg::kFilePassword, entryName, state.filePromptName, state.filePassword))
    return 0;
  CopyText(out, kPasswordOutSize, state.filePassword);
  return 1;
}

i32 OnDirectoryPassword(u32, const char* tried, char* out, const char* archiveName) {
  ShellState& state = Shell();
  if (state.cancelRequested) return 0;
  // After the first opening the answer is reused without a question, but never once it
  // has failed: handing it back again would have the engine ask for ever.
  const bool reusedFailed = tried != nullptr && tried[0] != '\0' &&
                            std::strcmp(tried, state.directoryPassword) == 0;
  if ((!state.openedOnce || reusedFailed) &&
      !AskPassword(1, msg::kDirectoryPassword, archiveName, state.directoryPromptName,
                   state.directoryPassword))
    return 0;
  CopyText(out, kPasswordOutSize, state.directoryPassword);
  return 1;
}

i32 OnProgress(u32, u32, u32) {
  if (Shell().cancelRequested) return 0;
  PumpMessages();
  // The progress bar belongs to the main dialog; without one the report goes nowhere.
  PumpMessages();
  return 1;
}

i32 OnOverwrite(u32, const FindRecord* existing, const FindRecord* incoming) {
  ShellState& state = Shell();
  if (state.cancelRequested) return 2;
  if (state.overwriteAll) return 0;
  state.existingRecord = *existing;
  state.newRecord = *incoming;

  char headline[260];
  char existingLine[260];
  char incomingLine[260];
  FormatInserts(headline, sizeof headline, Message(msg::kReplaceHeadline),
                {state.existingRecord.name});
  FormatFileLine(state.existingRecord, existingLine, sizeof existingLine);
  FormatFileLine(state.newRecord, incomingLine, sizeof incomingLine);
  int answer = CurrentPrompts().replace(headline, existingLine, incomingLine);
  switch (answer) {
    case kPromptOk: return 0;
    case kPromptCancel: return 2;
    case kPromptNo: return 1;
    case kPromptYesToAll: state.overwriteAll = true; return 0;
    default: return answer;
  }
}

i32 OnNextVolume(u32, char* path, u32, u32 number, u32) {
  ShellState& state = Shell();
  if (state.cancelRequested) return 0;
  PumpMessages();
  CopyFolderPart(path, state.volumeFolder, sizeof state.volumeFolder);
  char proposal[kPathSize];
  CopyText(proposal, sizeof proposal, state.volumeFolder);
  FormatMessageText(state.volumeText, sizeof state.volumeText, Message(msg::kVolumeText),
                    {NumberArg(number), TextArg(proposal)});
  if (CurrentPrompts().nextVolume(state.volumeText, state.volumeFolder) != kPromptOk) return 0;

  char* folder = state.volumeFolder;
  if (CompareNoCase(folder, proposal) != 0) {
    if (folder[0] == '\0') AppendText(folder, kPathSize, proposal);
    if (TextLength(folder) == 1) AppendText(folder, kPathSize, ":\\");
    if (TextLength(folder) == 2) AppendText(folder, kPathSize, "\\");
  }
  CopyText(path, kPathSize, folder);
  return 1;
}

}  // namespace vlr::ui
