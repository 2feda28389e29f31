// Engine callbacks of the module: passwords, progress, replace, next volume (see engine_link.h).
#include "ui/engine_link.h"

#include <cstring>

#include "common/path.h"
#include "common/text.h"
#include "platform/platform.h"
#include "ui/message_text.h"
#include "ui/prompt_dialogs.h"
#include "ui/shell_state.h"
#include "ui/templates.h"

namespace vlr::ui {
namespace {

using shell::Message;
using shell::Shell;
using shell::ShellState;
namespace msg = shell::msg;

constexpr std::size_t kPasswordOutSize = 250;  // passwords handed on are cut to 249 bytes

}  // namespace

void PumpMessages() { plat::PumpMessages(); }

// Every callback takes the input that came meanwhile before it looks at Cancel, so that a
// run of small entries without progress reports can be stopped too.
i32 OnEntryBegin(u32, const char* storedName, const char*) {
  ShellState& state = Shell();
  PumpMessages();
  if (state.cancelRequested) return 0;
  ++state.extractedCount;
  CopyFileNamePart(storedName, state.currentName, sizeof state.currentName);
  return 1;
}

namespace {

// Asks for the entry password or the directory password, naming the file part of name,
// which is kept in shownName. The answer replaces password; false when the user stopped.
bool AskPassword(bool directory, const char* name, char* shownName, char* password) {
  password[0] = '\0';
  CopyFileNamePart(name, shownName, kPathSize);
  return ShowPasswordDialog(directory) == id::kOk;
}

}  // namespace

i32 OnFilePassword(u32, const char* tried, char* out, const char* entryName) {
  ShellState& state = Shell();
  PumpMessages();
  if (state.cancelRequested) return 0;
  // Asked again when the password given before is the one that failed.
  const bool ask = state.filePassword[0] == '\0' || std::strcmp(state.filePassword, tried ? tried : "") == 0;
  if (ask && !AskPassword(false, entryName, state.filePromptName, state.filePassword))
    return 0;
  CopyText(out, kPasswordOutSize, state.filePassword);
  return 1;
}

i32 OnDirectoryPassword(u32, const char* tried, char* out, const char* archiveName) {
  ShellState& state = Shell();
  PumpMessages();
  if (state.cancelRequested) return 0;
  // After the first opening the answer is reused without a question, but never once it
  // has failed: handing it back again would have the engine ask for ever.
  const bool reusedFailed = tried != nullptr && tried[0] != '\0' &&
                            std::strcmp(tried, state.directoryPassword) == 0;
  if ((!state.openedOnce || reusedFailed) &&
      !AskPassword(true, archiveName, state.directoryPromptName, state.directoryPassword))
    return 0;
  CopyText(out, kPasswordOutSize, state.directoryPassword);
  return 1;
}

i32 OnProgress(u32, u32 percent, u32) {
  ShellState& state = Shell();
  PumpMessages();
  if (state.cancelRequested) return 0;
  // Without a main dialog (silent mode) the report goes nowhere.
  plat::SendDlgItemMessage(MainWindow(), id::kProgress, plat::kWmSetText, percent,
                           reinterpret_cast<plat::LParam>(state.currentName));
  PumpMessages();
  return 1;
}

i32 OnOverwrite(u32, const FindRecord* existing, const FindRecord* incoming) {
  ShellState& state = Shell();
  PumpMessages();
  if (state.cancelRequested) return 2;
  if (state.overwriteAll) return 0;
  state.existingRecord = *existing;
  state.newRecord = *incoming;
  const plat::LResult answer = ShowReplaceDialog();
  switch (answer) {
    case id::kOk: return 0;
    case id::kCancel: return 2;
    case id::kNo: return 1;
    case id::kYesToAll: state.overwriteAll = true; return 0;
    // A question that cannot be asked (no dialog can be shown) stops the run rather than
    // handing the engine an answer it does not know.
    case -1: return 2;
    default: return static_cast<i32>(answer);
  }
}

i32 OnNextVolume(u32, char* path, u32, u32 number, u32) {
  ShellState& state = Shell();
  PumpMessages();
  if (state.cancelRequested) return 0;
  CopyFolderPart(path, state.volumeFolder, sizeof state.volumeFolder);
  char proposal[kPathSize];
  CopyText(proposal, sizeof proposal, state.volumeFolder);
  char shown[kPathSize];
  plat::ToDisplayPath(proposal, shown, sizeof shown);
  FormatMessageText(state.volumeText, sizeof state.volumeText, Message(msg::kVolumeText),
                    {NumberArg(number), TextArg(shown)});
  if (ShowNextVolumeDialog() != id::kOk) return 0;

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
