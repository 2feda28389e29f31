// The prompt dialogs' procedures (see prompt_dialogs.h).
#include "ui/prompt_dialogs.h"

#include "common/path.h"
#include "common/text.h"
#include "platform/platform.h"
#include "ui/message_text.h"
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
namespace msg = shell::msg;

// What every prompt does at opening: the template's texts, centred on the main dialog.
void Open(Window dialog, const plat::DialogTemplate& layout) {
  SetTemplateTexts(dialog, layout);
  CenterWindow(dialog, MainWindow());
  // Applies just to templates that carry the foreground style.
  if (layout.style & plat::kDialogForeground) plat::SetForegroundWindow(dialog);
}

// The low word of the parameter is the control's number; the high word holds the notification
// code, which the prompts ignore.
i32 Button(WParam wParam) { return static_cast<i32>(wParam & 0xFFFF); }

LResult SignatureProc(Window dialog, u32 message, WParam wParam, LParam) {
  if (message == plat::kWmInitDialog) {
    Open(dialog, kSignatureDialog);
    plat::SetDlgItemText(dialog, id::kSignatureText, Shell().infoText);
    return 1;
  }
  // Cancel is accepted too, because the Escape key and the close box arrive as that command. The
  // dialog merely informs, so both answers do the same.
  if (message == plat::kWmCommand && (Button(wParam) == id::kOk || Button(wParam) == id::kCancel)) {
    plat::EndDialog(dialog, Button(wParam));
    return 1;
  }
  return 0;
}

// Both password dialogs; init is 1 for the directory password.
LResult PasswordProc(Window dialog, u32 message, WParam wParam, LParam init) {
  // The init parameter comes with the opening message alone, so the kind is kept here for the
  // button commands that follow. One variable serves both kinds, so two password dialogs must not
  // be open at the same time.
  static bool directory = false;
  if (message == plat::kWmInitDialog) {
    directory = init != 0;
    Open(dialog, directory ? kDirectoryPasswordDialog : kFilePasswordDialog);
    char text[544];
    // AskPassword stores the name to show in the matching prompt field before it opens the dialog.
    FormatMessageText(text, sizeof text,
                      Message(directory ? msg::kDirectoryPassword : msg::kFilePassword),
                      {TextArg(directory ? Shell().directoryPromptName : Shell().filePromptName)});
    plat::SetDlgItemText(dialog, id::kPasswordText, text);
    return 1;
  }
  if (message != plat::kWmCommand) return 0;
  if (Button(wParam) == id::kOk) {
    // Written on OK only. AskPassword empties the field beforehand, so after Cancel it remains
    // empty and the next request asks again.
    char* field = directory ? Shell().directoryPassword : Shell().filePassword;
    plat::GetDlgItemText(dialog, id::kPassword, field, kPathSize);
    plat::EndDialog(dialog, id::kOk);
    return 1;
  }
  if (Button(wParam) == id::kCancel) {
    plat::EndDialog(dialog, id::kCancel);
    return 1;
  }
  return 0;
}

// Shows the text and the folder that OnNextVolume has put into ShellState. OK writes the edited
// folder back over volumeFolder, where the callback compares it with its proposal; Cancel leaves
// it unchanged.
LResult NextVolumeProc(Window dialog, u32 message, WParam wParam, LParam) {
  if (message == plat::kWmInitDialog) {
    Open(dialog, kNextVolumeDialog);
    plat::SetDlgItemText(dialog, id::kVolumeText, Shell().volumeText);
    plat::SetDlgItemText(dialog, id::kVolumeFolder, Shell().volumeFolder);
    return 1;
  }
  if (message != plat::kWmCommand) return 0;
  if (Button(wParam) == id::kOk) {
    plat::GetDlgItemText(dialog, id::kVolumeFolder, Shell().volumeFolder, kPathSize);
    plat::EndDialog(dialog, id::kOk);
    return 1;
  }
  if (Button(wParam) == id::kCancel) {
    plat::EndDialog(dialog, id::kCancel);
    return 1;
  }
  return 0;
}

// Shows the two records that OnOverwrite copied into ShellState before opening the dialog, and
// ends with the number of the button pressed, which that callback translates into the engine's
// answer.
LResult ReplaceProc(Window dialog, u32 message, WParam wParam, LParam) {
  if (message == plat::kWmInitDialog) {
    Open(dialog, kReplaceDialog);
    const char* name = Shell().existingRecord.name;
    if (plat::Icon icon = plat::ShellIconForName(name)) {
      // Both files share the name, so one icon serves for the two lines. Without an icon the
      // controls are left as the template made them.
      plat::SetControlIcon(dialog, id::kExistingIcon, icon);
      plat::SetControlIcon(dialog, id::kIncomingIcon, icon);
    }
    char headline[260];
    FormatInserts(headline, sizeof headline, Message(msg::kReplaceHeadline), {name});
    plat::SetDlgItemText(dialog, id::kReplaceHeadline, headline);
    FormatFileLine(dialog, id::kExistingLine, Shell().existingRecord);
    FormatFileLine(dialog, id::kIncomingLine, Shell().newRecord);
    if (plat::Icon icon = plat::LoadLibraryIcon("SHELL32.DLL", 146))
      plat::SetControlIcon(dialog, id::kReplaceIcon, icon);
    return 1;
  }
  if (message != plat::kWmCommand) return 0;
  switch (Button(wParam)) {
    case id::kOk:
    case id::kCancel:
    case id::kNo:
    case id::kYesToAll:
      plat::EndDialog(dialog, Button(wParam));
      return 1;
    default:
      return 0;
  }
}

}  // namespace

// Null while no main dialog is running, in which case the prompts open without an owner.
Window MainWindow() { return static_cast<Window>(Shell().mainWindow); }

LResult ShowSignatureDialog() {
  return plat::DialogBox(kSignatureDialog, MainWindow(), SignatureProc, 0);
}

// Hands the kind to PasswordProc as the init parameter. AskPassword takes any result other than
// kOk as a stop, which includes a dialog that could not be shown.
LResult ShowPasswordDialog(bool directory) {
  return plat::DialogBox(directory ? kDirectoryPasswordDialog : kFilePasswordDialog,
                         MainWindow(), PasswordProc, directory ? 1 : 0);
}

LResult ShowNextVolumeDialog() {
  return plat::DialogBox(kNextVolumeDialog, MainWindow(), NextVolumeProc, 0);
}

LResult ShowReplaceDialog() {
  return plat::DialogBox(kReplaceDialog, MainWindow(), ReplaceProc, 0);
}

// Centres window on reference and then keeps it on the primary screen. A window 200 wide over a
// reference from 100 to 500 gets x = 100 + (400 - 200) / 2 = 200. If either rectangle cannot be
// read, the window is not moved.
void CenterWindow(Window window, Window reference) {
  plat::Rect w;
  plat::Rect r;
  if (!plat::GetWindowRect(window, &w) || !plat::GetWindowRect(reference, &r)) return;
  const i32 width = w.right - w.left;
  const i32 height = w.bottom - w.top;
  i32 x = r.left + (r.right - r.left - width) / 2;
  i32 y = r.top + (r.bottom - r.top - height) / 2;
  i32 screenWidth;
  i32 screenHeight;
  plat::PrimaryScreenSize(&screenWidth, &screenHeight);
  const i32 limitX = screenWidth - width;
  const i32 limitY = screenHeight - height;
  // Testing the smaller of x and limitX also covers a window wider than the screen: 900 on 800
  // gives a limit of -100, and x becomes 0, so the left edge stays visible.
  if ((x < limitX ? x : limitX) < 0) x = 0;
  else if (x > limitX) x = limitX;
  if ((y < limitY ? y : limitY) < 0) y = 0;
  else if (y > limitY) y = limitY;
  plat::MoveWindowTo(window, x, y);
}

// Builds one line of the replace question from a record's write time and size. The message
// receives the date as insert 1, the time as insert 2 and the size as insert 3.
void FormatFileLine(const FindRecord& record, char* out, std::size_t size) {
  FileTime local = plat::UtcToLocal(record.writeTime);
  char time[100];
  char date[100];
  plat::FormatTimeOfDay(local, time, sizeof time, true);
  plat::FormatLongDate(local, date, sizeof date);
  // The size comes in two halves: high 1 and low 0 make 4294967296 bytes.
  u64 bytes = static_cast<u64>(record.sizeHigh) << 32 | record.sizeLow;
  int format = bytes < 1024 ? msg::kFileLineBytes : msg::kFileLineKB;
  // Whole kilobytes, rounded down: 1023 is still shown in bytes, and 1536 becomes 1.
  u64 shown = bytes < 1024 ? bytes : bytes / 1024;
  char number[24];
  // The size is shown as a signed 32-bit number, as the insert's format asks.
  FormatText(number, sizeof number, "%d", static_cast<i32>(static_cast<u32>(shown)));
  // The line is held to 260 bytes even when the caller's buffer is larger.
  FormatInserts(out, size < 260 ? size : 260, Message(format), {date, time, number});
}

void FormatFileLine(Window dialog, i32 control, const FindRecord& record) {
  char line[260];
  FormatFileLine(record, line, sizeof line);
  plat::SetDlgItemText(dialog, control, line);
}

}  // namespace vlr::ui
