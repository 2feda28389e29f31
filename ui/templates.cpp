// The dialog templates as data (see templates.h).
#include "ui/templates.h"

#include "ui/shell_state.h"

namespace vlr::ui {
namespace {

using plat::ControlKind;
using plat::ControlTemplate;
using plat::kNoId;
using plat::kNoText;
constexpr auto kStatic = ControlKind::Static;
constexpr auto kEdit = ControlKind::Edit;
constexpr auto kButton = ControlKind::PushButton;
constexpr auto kCheck = ControlKind::CheckBox;
constexpr auto kIcon = ControlKind::Icon;
constexpr u32 kDefault = plat::kStyleDefaultButton;
// Shared by the folder, password and volume fields; each adds its own path or password style to
// it.
constexpr u32 kLineEdit = plat::kStyleAutoScroll | plat::kStyleBorder;
namespace msg = shell::msg;

// After the kind, the columns are style, x, y, width, height, starting icon and message. Row order
// is tab order, so moving a row changes keyboard movement. The right-hand buttons end at 179 + 50
// = 229, which leaves a margin of 7 in the dialog's width of 236; changing either number means
// adjusting the other.
constexpr ControlTemplate kMainControls[] = {
    {id::kInstruction, kStatic, 0, 7, 7, 167, 20, 0, msg::kInstruction},
    {id::kFolderLabel, kStatic, 0, 7, 29, 33, 8, 0, msg::kFolderLabel},
    {id::kFolder, kEdit, kLineEdit | plat::kStylePathField, 7, 39, 151, 12, 0, kNoText},
    {id::kBrowse, kButton, 0, 161, 39, 14, 12, 0, msg::kBrowse},
    {id::kOverwrite, kCheck, 0, 7, 56, 145, 8, 0, msg::kOverwriteCheck},
    {id::kRun, kCheck, 0, 7, 67, 170, 10, 0, msg::kRunCheck},
    {id::kProgress, kStatic, 0, 7, 81, 222, 11, 0, kNoText},
    {id::kOk, kButton, 0, 179, 7, 50, 14, 0, msg::kStart},
    {id::kCancel, kButton, 0, 179, 24, 50, 14, 0, msg::kCancel},
    {id::kAbout, kButton, 0, 179, 41, 50, 14, 0, msg::kAboutButton},
    {id::kHelp, kButton, 0, 179, 58, 50, 14, 0, msg::kHelpButton},
};

// The icon has no identifier because nothing addresses it after creation. OK is centred: (232 -
// 50) / 2 = 91.
constexpr ControlTemplate kSignatureControls[] = {
    {kNoId, kIcon, 0, 7, 7, 20, 20, kIconSignature, kNoText},
    {id::kSignatureText, kStatic, 0, 36, 7, 189, 42, 0, kNoText},
    {id::kOk, kButton, kDefault, 91, 52, 50, 14, 0, msg::kOk},
};

// The question names a file, so its row has kNoText and the formatted text must be set at run
// time. The label ends at 7 + 37 = 44, just before the field at 46.
constexpr ControlTemplate kFilePasswordControls[] = {
    {kNoId, kIcon, 0, 7, 7, 20, 20, kIconPassword, kNoText},
    {id::kPasswordText, kStatic, 0, 36, 7, 189, 24, 0, kNoText},
    {id::kPasswordLabel, kStatic, 0, 7, 36, 37, 8, 0, msg::kPasswordLabel},
    {id::kPassword, kEdit, kLineEdit | plat::kStylePassword, 46, 34, 179, 12, 0, kNoText},
    {id::kOk, kButton, kDefault, 122, 53, 50, 14, 0, msg::kOk},
    {id::kCancel, kButton, 0, 175, 53, 50, 14, 0, msg::kCancel},
};

// The directory password's template differs only in the label's width.
constexpr ControlTemplate kDirectoryPasswordControls[] = {
    {kNoId, kIcon, 0, 7, 7, 20, 20, kIconPassword, kNoText},
    {id::kPasswordText, kStatic, 0, 36, 7, 189, 24, 0, kNoText},
    {id::kPasswordLabel, kStatic, 0, 7, 36, 35, 8, 0, msg::kPasswordLabel},
    {id::kPassword, kEdit, kLineEdit | plat::kStylePassword, 46, 34, 179, 12, 0, kNoText},
    {id::kOk, kButton, kDefault, 122, 53, 50, 14, 0, msg::kOk},
    {id::kCancel, kButton, 0, 175, 53, 50, 14, 0, msg::kCancel},
};

constexpr ControlTemplate kNextVolumeControls[] = {
    {id::kVolumeText, kStatic, 0, 7, 7, 145, 22, 0, kNoText},
    {id::kVolumeFolder, kEdit, kLineEdit | plat::kStylePathField, 7, 35, 138, 13, 0, kNoText},
    {id::kOk, kButton, kDefault, 162, 7, 50, 14, 0, msg::kOk},
    {id::kCancel, kButton, 0, 162, 24, 50, 14, 0, msg::kCancel},
};

// The button identifiers 1, 1108, 7 and 2 equal the kPrompt answers, so the two sets must change
// together. Both file icons start as 0 and both file lines as kNoText, since they depend on the
// files compared. The headline contains a file name, and the no-prefix style keeps an ampersand in
// it from being taken as a shortcut mark.
constexpr ControlTemplate kReplaceControls[] = {
    {id::kReplaceIcon, kIcon, 0, 10, 10, 20, 20, kIconReplace, kNoText},
    {id::kReplaceHeadline, kStatic, plat::kStyleNoPrefix, 41, 10, 222, 22, 0, kNoText},
    {id::kReplaceExisting, kStatic, 0, 41, 35, 180, 10, 0, msg::kReplaceExisting},
    {id::kExistingIcon, kIcon, 0, 51, 49, 20, 20, 0, kNoText},
    {id::kExistingLine, kStatic, 0, 79, 51, 194, 18, 0, kNoText},
    {id::kReplaceIncoming, kStatic, 0, 41, 75, 180, 10, 0, msg::kReplaceIncoming},
    {id::kIncomingIcon, kIcon, 0, 51, 89, 20, 20, 0, kNoText},
    {id::kIncomingLine, kStatic, 0, 79, 91, 194, 18, 0, kNoText},
    {id::kOk, kButton, kDefault, 64, 120, 50, 14, 0, msg::kOk},
    {id::kYesToAll, kButton, 0, 117, 120, 50, 14, 0, msg::kYesToAll},
    {id::kNo, kButton, 0, 170, 120, 50, 14, 0, msg::kNo},
    {id::kCancel, kButton, 0, 223, 120, 50, 14, 0, msg::kCancel},
};

// Takes the array by reference so that its length is deduced: adding a row updates the template's
// count, and a plain pointer does not compile.
template <std::size_t N>
constexpr u32 Count(const ControlTemplate (&)[N]) {
  return static_cast<u32>(N);
}

constexpr u32 kPrompt = plat::kDialogSystemMenu;

}  // namespace

// Titles and labels are stored as message indices, not text, because the messages are loaded at
// run time, after these constants exist. The extern declarations in the header give these const
// objects external linkage.
const plat::DialogTemplate kMainDialog = {5001, 0, 236, 98, msg::kTitle, kMainControls,
                                          Count(kMainControls)};
const plat::DialogTemplate kSignatureDialog = {5010, kPrompt, 232, 73, msg::kSignatureTitle,
                                               kSignatureControls, Count(kSignatureControls)};
const plat::DialogTemplate kFilePasswordDialog = {5011, kPrompt, 232, 74, msg::kPasswordTitle,
                                                  kFilePasswordControls,
                                                  Count(kFilePasswordControls)};
const plat::DialogTemplate kDirectoryPasswordDialog = {
    5012, kPrompt, 232, 74, msg::kPasswordTitle, kDirectoryPasswordControls,
    Count(kDirectoryPasswordControls)};
const plat::DialogTemplate kNextVolumeDialog = {5013, kPrompt, 219, 55, msg::kVolumeTitle,
                                                kNextVolumeControls, Count(kNextVolumeControls)};
// The one template here that also asks for the foreground.
const plat::DialogTemplate kReplaceDialog = {5014, kPrompt | plat::kDialogForeground, 280, 141,
                                             msg::kReplaceTitle, kReplaceControls,
                                             Count(kReplaceControls)};

// Run this after the messages are loaded, since a missing message would set an empty text.
// Messages go in unformatted: the main title and the run check box still show their %s afterwards,
// so formatted texts must be set after this call, and calling it again would overwrite them.
void SetTemplateTexts(plat::Window dialog, const plat::DialogTemplate& layout) {
  if (layout.title != kNoText) plat::SetWindowText(dialog, shell::Message(layout.title));
  for (u32 i = 0; i < layout.count; ++i) {
    const ControlTemplate& c = layout.controls[i];
    // Message 0 is a real text (OK), so a row without one is marked by kNoText, not by zero.
    // Skipping such rows leaves run-time texts alone and also passes over the icons that have no
    // identifier to look up.
    if (c.text != kNoText) plat::SetDlgItemText(dialog, c.id, shell::Message(c.text));
  }
}

}  // namespace vlr::ui
