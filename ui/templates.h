// The dialog templates of the module, as data: every control's identifier, kind, styles,
// position and size in dialog units, starting icon and the message its procedure shows,
// in tab order. The procedures (main_dialog.cpp, prompt_dialogs.cpp) and the faces that
// draw them read these records; nothing else restates a template.
#pragma once

#include "platform/window.h"

namespace vlr::ui {

// Control identifiers the procedures use.
namespace id {
inline constexpr i32 kOk = 1;
inline constexpr i32 kCancel = 2;
inline constexpr i32 kNo = 7;
inline constexpr i32 kHelp = 9;
inline constexpr i32 kInstruction = 1001;
inline constexpr i32 kFolder = 1002;
inline constexpr i32 kOverwrite = 1003;
inline constexpr i32 kRun = 1004;
inline constexpr i32 kBrowse = 1005;
inline constexpr i32 kFolderLabel = 1006;
inline constexpr i32 kAbout = 1010;
inline constexpr i32 kProgress = 1050;
inline constexpr i32 kReplaceHeadline = 1101;
inline constexpr i32 kExistingLine = 1103;
inline constexpr i32 kExistingIcon = 1102;
inline constexpr i32 kIncomingIcon = 1104;
inline constexpr i32 kIncomingLine = 1105;
inline constexpr i32 kReplaceExisting = 1106;
inline constexpr i32 kReplaceIncoming = 1107;
inline constexpr i32 kYesToAll = 1108;
inline constexpr i32 kReplaceIcon = 1109;
inline constexpr i32 kVolumeText = 1120;
inline constexpr i32 kVolumeFolder = 1121;
inline constexpr i32 kSignatureText = 1130;
inline constexpr i32 kPasswordText = 1140;
inline constexpr i32 kPasswordLabel = 1141;
inline constexpr i32 kPassword = 1142;
}  // namespace id

// Icon groups of the module.
inline constexpr u16 kIconProgram = 101;
inline constexpr u16 kIconPassword = 102;
inline constexpr u16 kIconReplace = 103;
inline constexpr u16 kIconSignature = 104;

extern const plat::DialogTemplate kMainDialog;               // 5001
extern const plat::DialogTemplate kSignatureDialog;          // 5010
extern const plat::DialogTemplate kFilePasswordDialog;       // 5011
extern const plat::DialogTemplate kDirectoryPasswordDialog;  // 5012
extern const plat::DialogTemplate kNextVolumeDialog;         // 5013
extern const plat::DialogTemplate kReplaceDialog;            // 5014

// Puts into every control of the dialog the message its template names, and the title.
void SetTemplateTexts(plat::Window dialog, const plat::DialogTemplate& layout);

}  // namespace vlr::ui
