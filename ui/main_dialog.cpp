// The main dialog's procedure (see main_dialog.h).
#include "ui/main_dialog.h"

#include "common/path.h"
#include "common/text.h"
#include "platform/platform.h"
#include "ui/box.h"
#include "ui/engine_link.h"
#include "ui/message_text.h"
#include "ui/program_start.h"
#include "ui/progress_bar.h"
#include "ui/prompt_dialogs.h"
#include "ui/shell_state.h"
#include "ui/templates.h"

namespace vlr::ui {
namespace {

using plat::LParam;
using plat::LResult;
using plat::Window;
using plat::WParam;
using shell::Message;
using shell::Shell;
using shell::ShellState;
namespace msg = shell::msg;

// Runs the main window of the self-extracting file, from filling its controls to extracting and
// starting the configured program. Initialise sets up the controls and posts the first step; Intro
// posts the authenticity check once the user agrees, and a refusal or a failed check posts Cancel.
// The start button runs Extract to its end inside the message handler, so later clicks arrive
// through the message pump of the engine callbacks. Settings, the cancel flag and the result are
// shared with those callbacks through Shell().
void Initialise(Window dialog) {
  ShellState& state = Shell();
  shell::SfxSettings& s = state.settings;
  state.mainWindow = dialog;
  SetTemplateTexts(dialog, kMainDialog);
  CenterWindow(dialog, nullptr);

  char text[kMessageSize];
  FormatMessageText(text, sizeof text, Message(msg::kTitle), {TextArg(FileNamePart(state.ownPath))});
  plat::SetWindowText(dialog, text);

  Window bar = plat::GetDlgItem(dialog, id::kProgress);
  SubclassProgressBar(bar);
  plat::ShowWindow(bar, false);

  if (s.targetFolder[0] != '\0') {
    char longForm[kPathSize] = "";
    // When no long form can be had, the configured folder is shown as it is.
    if (plat::LongPathName(s.targetFolder, longForm, sizeof longForm) && longForm[0] != '\0')
      CopyText(s.targetFolder, sizeof s.targetFolder, longForm);
    plat::SetDlgItemText(dialog, id::kFolder, s.targetFolder);
  }
  if (s.runCommand[0] != '\0') {
    FormatMessageText(text, sizeof text, Message(msg::kRunCheck),
                      {TextArg(FileNamePart(s.runCommand))});
    plat::SetDlgItemText(dialog, id::kRun, text);
    plat::CheckDlgButton(dialog, id::kRun, true);
  } else {
    plat::ShowWindow(plat::GetDlgItem(dialog, id::kRun), false);
  }
  if (s.overwriteOption != 0) {
    plat::CheckDlgButton(dialog, id::kOverwrite, true);
  } else {
    plat::ShowWindow(plat::GetDlgItem(dialog, id::kOverwrite), false);
  }
  plat::SetDialogIcon(dialog, plat::LoadModuleIcon(kIconProgram));
  // Posted, not called, so the step runs after this handler has returned. Only one step is posted:
  // with an intro pending, Intro itself posts the check afterwards, so the two boxes cannot appear
  // at the same time.
  if (state.introPending) {
    plat::PostMessage(dialog, kIntroStep, 0, 0);
  } else if (state.checkAtStart) {
    plat::PostMessage(dialog, kCheckStep, 0, 0);
  }
}

void PostCancel(Window dialog) { plat::PostMessage(dialog, plat::kWmCommand, id::kCancel, 0); }

// Shows the intro box and goes on only after OK or Yes. With introStyle 1, for example, the box
// asks Yes or No, and No posts Cancel, which ends the dialog and sets cancelRequested. A style
// other than 0 to 2 gives a plain OK box.
void Intro(Window dialog) {
  const ShellState& state = Shell();
  const shell::SfxSettings& s = state.settings;
  u32 flags = plat::kBoxOk;
  switch (s.introStyle) {
    case 0: flags = plat::kBoxOk | plat::kBoxInformation; break;
    case 1: flags = plat::kBoxYesNo | plat::kBoxQuestion; break;
    case 2: flags = plat::kBoxOkCancel | plat::kBoxInformation; break;
    default: break;
  }
  const char* caption = s.introCaption[0] ? s.introCaption : Message(msg::kIntroCaption);
  const int answer = ShowBox(dialog, s.introText, caption, flags);
  if (answer == plat::kAnswerOk || answer == plat::kAnswerYes) {
    if (state.checkAtStart) plat::PostMessage(dialog, kCheckStep, 0, 0);
  } else {
    PostCancel(dialog);
  }
}

// Offers the configured folder as the starting point and changes just the edit field. The setting
// itself is updated by Extract, which reads the field.
void Browse(Window dialog) {
  char initial[kPathSize];
  CopyText(initial, sizeof initial, Shell().settings.targetFolder);
  RemoveBackslash(initial);
  char chosen[kPathSize];
  if (plat::BrowseForFolder(dialog, Message(msg::kBrowseTitle), initial, chosen, sizeof chosen))
    plat::SetDlgItemText(dialog, id::kFolder, chosen);
}

void About(Window dialog) {
  char text[4096];
  const char* about = Shell().settings.aboutText;
  CopyText(text, sizeof text, about);
  // The blank line separates the configured text from the module's own, so it is left out when
  // there is no configured text.
  if (about[0] != '\0') AppendText(text, sizeof text, "\n\n");
  AppendText(text, sizeof text, Message(msg::kAbout));
  ShowBox(dialog, text, Message(msg::kInformation), plat::kBoxOk | plat::kBoxInformation);
}

// The start button.
void Extract(Window dialog) {
  ShellState& state = Shell();
  shell::SfxSettings& s = state.settings;
  state.result = CheckAuthenticity();
  // The code stays in state.result for the report after the dialog, and nothing has been extracted
  // yet.
  if (state.result != kResultOk) return;

  char folder[kPathSize];
  plat::GetDlgItemText(dialog, id::kFolder, folder, sizeof folder);
  // An empty field means the folder that holds the self-extracting file.
  if (folder[0] == '\0') CopyFolderPart(state.ownPath, folder, sizeof folder);
  CopyText(s.targetFolder, sizeof s.targetFolder, folder);
  // With the option off the check box is hidden, so overwriteAll keeps its value instead of being
  // read from it.
  if (s.overwriteOption != 0) state.overwriteAll = plat::IsDlgButtonChecked(dialog, id::kOverwrite);

  // The callbacks dispatch messages during the run, so a second click on the start button would
  // enter Extract again while the reader is in use. Cancel is left enabled because it is the way
  // to stop the run.
  for (i32 control : {id::kOk, id::kHelp, id::kAbout, id::kOverwrite})
    plat::EnableWindow(plat::GetDlgItem(dialog, control), false);
  plat::ShowWindow(plat::GetDlgItem(dialog, id::kProgress), true);

  state.result = RunExtraction(folder);
  // The run check box is read now: the user may clear it while the files are extracted.
  const bool run = s.runCommand[0] != '\0' && plat::IsDlgButtonChecked(dialog, id::kRun);
  if (state.result != kResultOk || !run) return;
  plat::EnableWindow(plat::GetDlgItem(dialog, id::kRun), false);
  // May still replace the successful result with kResultProgramStart.
  StartProgramFromDialog(folder);
}

}  // namespace

// Returns 1 for a message handled here and 0 to leave it to the dialog manager's default handling.
LResult MainDialogProc(Window dialog, u32 message, WParam wParam, LParam) {
  switch (message) {
    case plat::kWmInitDialog:
      Initialise(dialog);
      return 1;
    case kIntroStep:
      Intro(dialog);
      return 1;
    case kCheckStep:
      // Closing by way of the Cancel command also sets cancelRequested; the code that caused it
      // remains in Shell().result.
      if (CheckAuthenticity() != kResultOk) PostCancel(dialog);
      return 1;
    case plat::kWmCommand:
      break;
    default:
      return 0;
  }
  // The whole parameter is compared, so only clicks count.
  switch (wParam) {
    case id::kOk:
      Extract(dialog);
      // The end value is kOk even when Extract failed, so the caller must look at Shell().result
      // for the outcome.
      plat::EndDialog(dialog, id::kOk);
      return 1;
    case id::kCancel:
      // During a run this handler is entered from inside a callback's PumpMessages. The flag makes
      // the callbacks answer stop, and Extract then returns in the ordinary way.
      Shell().cancelRequested = true;
      plat::EndDialog(dialog, id::kCancel);
      return 1;
    case id::kHelp:
      ShowBox(dialog, Message(msg::kHelpText), Message(msg::kHelpCaption),
              plat::kBoxOk | plat::kBoxInformation);
      return 1;
    case id::kBrowse:
      Browse(dialog);
      return 1;
    case id::kAbout:
      About(dialog);
      return 1;
    default:
      return 0;
  }
}

LResult RunMainDialog() {
  const LResult end = plat::DialogBox(kMainDialog, nullptr, MainDialogProc, 0);
  // The window no longer exists, so boxes and prompts shown later must not take it as their owner.
  Shell().mainWindow = nullptr;
  return end;
}

}  // namespace vlr::ui
