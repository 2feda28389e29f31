#include "ui/main_dialog.h"

#include "common/path.h"
#include "common/text.h"
#include "platform/platform.h"
#include "shell/state.h"
#include "ui/box.h"
#include "ui/engine_link.h"
#include "ui/program_start.h"
#include "ui/message_text.h"

namespace vlr::ui {
namespace {

using shell::Message;
using shell::Shell;
using shell::ShellState;
namespace msg = shell::msg;

// The intro box; false when the user declined it.
bool ShowIntro(const ShellState& state) {
  const shell::SfxSettings& s = state.settings;
  u32 flags = plat::kBoxOk;
  switch (s.introStyle) {
    case 0: flags = plat::kBoxOk | plat::kBoxInformation; break;
    case 1: flags = plat::kBoxYesNo | plat::kBoxQuestion; break;
    case 2: flags = plat::kBoxOkCancel | plat::kBoxInformation; break;
    default: break;
  }
  const char* caption = s.introCaption[0] ? s.introCaption : Message(msg::kIntroCaption);
  int answer = ShowBox(s.introText, caption, flags);
  return answer == plat::kAnswerOk || answer == plat::kAnswerYes;
}

// Appends a control's text without its accelerator marks ("&&" stays one '&').
void AppendLabel(char* text, std::size_t size, const char* label) {
  char plain[kMessageSize];
  std::size_t n = 0;
  for (const char* p = label; *p && n + 1 < sizeof plain; ++p) {
    if (*p == '&' && *++p == '\0') break;
    plain[n++] = *p;
  }
  plain[n] = '\0';
  AppendText(text, size, plain);
}

// What the dialog shows, as one box with OK (start) and Cancel.
bool ShowDialogText(const ShellState& state) {
  const shell::SfxSettings& s = state.settings;
  char title[kMessageSize];
  FormatMessageText(title, sizeof title, Message(msg::kTitle), {TextArg(FileNamePart(state.ownPath))});
  char text[kMessageSize];
  CopyText(text, sizeof text, Message(msg::kInstruction));
  AppendText(text, sizeof text, "\r\n\r\n");
  AppendText(text, sizeof text, Message(msg::kFolderLabel));
  AppendText(text, sizeof text, " ");
  AppendText(text, sizeof text, s.targetFolder);
  if (s.overwriteOption != 0) {
    AppendText(text, sizeof text, "\r\n[x] ");
    AppendLabel(text, sizeof text, Message(msg::kOverwriteCheck));
  }
  if (s.runCommand[0] != '\0') {
    char run[kMessageSize];
    FormatMessageText(run, sizeof run, Message(msg::kRunCheck), {TextArg(FileNamePart(s.runCommand))});
    AppendText(text, sizeof text, "\r\n[x] ");
    AppendLabel(text, sizeof text, run);
  }
  return ShowBox(text, title, plat::kBoxOkCancel) == plat::kAnswerOk;
}

}  // namespace

void RunMainDialog() {
  ShellState& state = Shell();
  shell::SfxSettings& s = state.settings;
  if (s.targetFolder[0] != '\0') {
    char longForm[kPathSize] = "";
    if (plat::LongPathName(s.targetFolder, longForm, sizeof longForm) && longForm[0] != '\0') {
      CopyText(s.targetFolder, sizeof s.targetFolder, longForm);
    }
  }

  // Opening: the intro box first, then the check of a small file.
  if (state.introPending && !ShowIntro(state)) {
    state.cancelRequested = true;
    return;
  }
  if (state.checkAtStart && CheckAuthenticity() != kResultOk) return;

  if (!ShowDialogText(state)) {
    state.cancelRequested = true;
    return;
  }

  // The start button.
  state.result = CheckAuthenticity();
  if (state.result != kResultOk) return;
  char folder[kPathSize];
  CopyText(folder, sizeof folder, s.targetFolder);
  if (folder[0] == '\0') CopyFolderPart(state.ownPath, folder, sizeof folder);
  CopyText(s.targetFolder, sizeof s.targetFolder, folder);
  if (s.overwriteOption != 0) state.overwriteAll = true;  // the check box starts checked

  state.result = RunExtraction(folder);
  if (state.result != kResultOk || s.runCommand[0] == '\0') return;
  StartProgramFromDialog(folder);
}

}  // namespace vlr::ui
