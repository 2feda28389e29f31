// The authenticity pass and the extraction run of the module (see engine_link.h).
#include "ui/engine_link.h"

#include "common/path.h"
#include "common/text.h"
#include "platform/platform.h"
#include "ui/box.h"
#include "ui/message_text.h"
#include "ui/prompt_dialogs.h"
#include "ui/shell_state.h"

namespace vlr::ui {
namespace {

using shell::Message;
using shell::Shell;
using shell::ShellState;
namespace msg = shell::msg;

engine::VlrArchive g_reader;

// Ends an operation: frees its lists, closes the reader and returns the code.
ResultCode Finish(ResultCode code, engine::ItemList* a = nullptr, engine::ItemList* b = nullptr) {
  // A caller that passes LastResult() has it evaluated before this body runs, so freeing and
  // closing cannot change the code returned.
  if (a) g_reader.FreeList(a);
  if (b) g_reader.FreeList(b);
  g_reader.Close();
  return code;
}

// Opens the own file with fresh callbacks; 0 when open.
ResultCode OpenOwnFile() {
  InstallCallbacks();
  g_reader.Open(Shell().ownPath);
  ResultCode code = g_reader.LastResult();
  if (code != kResultOk) return Finish(code);
  // From here on OnDirectoryPassword hands back the stored password without a question, unless
  // that password is the one that just failed.
  Shell().openedOnce = true;
  InstallCallbacks();
  return kResultOk;
}

}  // namespace

engine::VlrArchive& Reader() { return g_reader; }

void InstallCallbacks() {
  engine::EngineCallbacks callbacks{};
  callbacks.onEntryBegin.fn = OnEntryBegin;
  callbacks.onFilePassword.fn = OnFilePassword;
  callbacks.onDirectoryPassword.fn = OnDirectoryPassword;
  callbacks.onProgress.fn = OnProgress;
  callbacks.onOverwrite.fn = OnOverwrite;
  callbacks.onNextVolume.fn = OnNextVolume;
  g_reader.SetCallbacks(&callbacks);
}

ResultCode CheckAuthenticity() {
  ShellState& state = Shell();
  // Set once the signature has been shown, so the start button does not repeat a check that was
  // already made when the dialog opened.
  if (state.checkDone) return kResultOk;
  ResultCode code = OpenOwnFile();
  if (code != kResultOk) return state.result = code;

  engine::ItemList* patterns = g_reader.NewList(engine::kListPatterns);
  if (patterns == nullptr) return state.result = Finish(kResultNoMemory);
  g_reader.AddPattern(patterns, "/");
  engine::ItemList* entries = g_reader.NewList(engine::kListEntries);

  engine::ArchiveInfo info{};
  g_reader.List(patterns, nullptr, nullptr, entries, &info);
  state.result = Finish(g_reader.LastResult(), patterns, entries);

  // Only a signature mismatch can be overruled: Yes turns the result into kResultOk, while any
  // other answer keeps the mismatch code. Other failures return without a question. Either way the
  // signature dialog below is skipped.
  if (state.result != kResultOk) {
    if (state.result == kResultAuthMismatch &&
        ShowBox(MainWindow(), Message(msg::kSignatureMismatch), Message(msg::kInformation),
                plat::kBoxYesNo | plat::kBoxInformation) == plat::kAnswerYes) {
      state.result = kResultOk;
    }
    return state.result;
  }

  if (info.verified) {
    FileTime local = plat::UtcToLocal(info.signingTime);
    char date[kPathSize];
    char time[kPathSize];
    plat::FormatLongDate(local, date, sizeof date);
    plat::FormatTimeOfDay(local, time, sizeof time, false);
    // SignatureProc reads infoText while the dialog opens, so the text must be complete before
    // ShowSignatureDialog is called.
    FormatMessageText(state.infoText, sizeof state.infoText, Message(msg::kSignatureInfo),
                      {TextArg(FileNamePart(state.ownPath)), TextArg(date), TextArg(time),
                       TextArg(info.signer)});
    ShowSignatureDialog();
    state.checkDone = true;
  }
  return kResultOk;
}

ResultCode RunExtraction(const char* folder) {
  ResultCode code = OpenOwnFile();
  if (code != kResultOk) return code;

  engine::ItemList* patterns = g_reader.NewList(engine::kListPatterns);
  if (patterns == nullptr) return Finish(kResultNoMemory);
  g_reader.AddPattern(patterns, "*.*");

  engine::ExtractOptions options{};
  options.restoreModes = 1;  // permission bits and links of Unix entries
  options.size = sizeof options;
  options.usePaths = 1;
  CopyText(options.targetFolder, sizeof options.targetFolder, folder);
  // Works on the copy in options, so the caller's folder keeps its form for the program start that
  // follows.
  RemoveBackslash(options.targetFolder);
  options.acceptBadSignature = 1;
  g_reader.SetOptions(engine::kOptionsExtract, &options);
  g_reader.Extract(patterns, nullptr, nullptr);
  return Finish(g_reader.LastResult(), patterns);
}

}  // namespace vlr::ui
