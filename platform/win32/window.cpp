// The window services through user32, gdi32 and the shell: modal dialogs built in memory
// as extended dialog templates from the template tables of ui/, control texts and states,
// messages, subclassing, placement, icons, double-buffered painting with GDI, message
// boxes and the shell's folder browser.
#include "platform/win32/internal.h"

#include <shlobj.h>

#include <cstring>
#include <new>

#include "platform/platform.h"
#include "platform/window.h"

namespace vlr::plat {

using namespace detail;

namespace {

// Carries the platform's window calls over to user32, gdi32 and the shell, with H and W casting
// handles at the border. DialogBox has BuildTemplate write the layout into a TemplateWriter and
// runs it modally; DialogThunk then finds the caller's procedure through the DialogStart kept in
// the window. Subclassed windows keep their two procedures as window properties, which
// SubclassThunk and OriginalProc read. Icons travel as numbers that ToIcon turns into handles.
// Each canvas from BeginPaint must go to EndPaint, which shows the drawing and frees it.
HWND H(Window window) { return reinterpret_cast<HWND>(window); }
Window W(HWND window) { return reinterpret_cast<Window>(window); }

// Controls without an identifier get one of these, so that each can be found again (the
// icons are set after the dialog is made).
constexpr WORD kFirstAnonymousId = 0xF000;

// ---- The in-memory template -------------------------------------------------------------
class TemplateWriter {
 public:
  // Writers report nothing themselves, so this must be asked once after the last write and before
  // Get is used.
  bool Ok() const { return data_ != nullptr && !overflow_; }
  ~TemplateWriter() { delete[] data_; }
  // Called once per writer: a second call would lose the first buffer and leave at_ where it was.
  bool Start(std::size_t capacity) {
    data_ = new (std::nothrow) WORD[capacity];
    capacity_ = capacity;
    return data_ != nullptr;
  }
  void Word(WORD value) {
    // A full buffer drops the word and sets a flag that stays set, so a template cut short cannot
    // pass Ok.
    if (at_ >= capacity_) {
      overflow_ = true;
      return;
    }
    data_[at_++] = value;
  }
  // Low word first, as the template is read in little-endian order: 0x0000F003 is stored as F003,
  // 0000.
  void Dword(DWORD value) {
    Word(static_cast<WORD>(value));
    Word(static_cast<WORD>(value >> 16));
  }
  // Widens each byte to one UTF-16 unit without a code page, so it suits ASCII text. The cast to
  // u8 keeps bytes above 0x7F from being sign-extended.
  void Text(const char* text) {
    for (; *text != '\0'; ++text) Word(static_cast<u8>(*text));
    Word(0);
  }
  // at_ counts 16-bit words, so an odd count means the position is two bytes off a DWORD boundary.
  void AlignDword() {
    if ((at_ & 1) != 0) Word(0);
  }
  LPCDLGTEMPLATEA Get() const { return reinterpret_cast<LPCDLGTEMPLATEA>(data_); }

 private:
  WORD* data_ = nullptr;
  std::size_t capacity_ = 0, at_ = 0;
  bool overflow_ = false;
};

// Translates the portable style bits into window styles. A bit counts only for the kinds that test
// it here, apart from the border, which works on all of them; kStylePathField has no effect here.
DWORD ControlStyle(const ControlTemplate& c) {
  DWORD style = WS_CHILD | WS_VISIBLE;
  if ((c.style & kStyleBorder) != 0) style |= WS_BORDER;
  switch (c.kind) {
    case ControlKind::Static:
      style |= SS_LEFT;
      if ((c.style & kStyleNoPrefix) != 0) style |= SS_NOPREFIX;
      break;
    case ControlKind::Edit:
      // WS_TABSTOP goes to edits, buttons and check boxes, so Tab passes over labels and icons.
      style |= WS_TABSTOP | ES_LEFT;
      if ((c.style & kStyleAutoScroll) != 0) style |= ES_AUTOHSCROLL;
      if ((c.style & kStylePassword) != 0) style |= ES_PASSWORD;
      break;
    case ControlKind::PushButton:
      style |= WS_TABSTOP | ((c.style & kStyleDefaultButton) != 0 ? BS_DEFPUSHBUTTON
                                                                   : BS_PUSHBUTTON);
      break;
    case ControlKind::CheckBox:
      style |= WS_TABSTOP | BS_AUTOCHECKBOX;
      break;
    case ControlKind::Icon:
      style |= SS_ICON;
      break;
  }
  return style;
}

// These are the predefined class atoms of dialog templates. Push buttons and check boxes share the
// button class and differ only in their BS_ style; icons are statics with SS_ICON.
WORD ControlClass(ControlKind kind) {
  switch (kind) {
    case ControlKind::Edit: return 0x0081;
    case ControlKind::PushButton:
    case ControlKind::CheckBox: return 0x0080;
    default: return 0x0082;  // static
  }
}

// The control at index 3 without an identifier gets 0xF003. BuildTemplate and DialogThunk both
// compute it from the template index, so they must count the controls alike.
WORD ControlId(const ControlTemplate& c, u32 index) {
  return c.id == kNoId ? static_cast<WORD>(kFirstAnonymousId + index) : static_cast<WORD>(c.id);
}

bool BuildTemplate(const DialogTemplate& d, TemplateWriter* w) {
  // The header takes 32 words, 13 of them the font name with its terminator, and each control
  // takes 16, so this capacity leaves about half the buffer spare. Longer texts in the template
  // would need it raised.
  if (!w->Start(64 + 32 * static_cast<std::size_t>(d.count))) return false;
  // DS_SETFONT promises the reader the point size, weight, character set and face name after the
  // title; leaving out the flag or the fields would shift everything that follows.
  DWORD style = DS_SETFONT | DS_FIXEDSYS | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION;
  if ((d.style & kDialogSystemMenu) != 0) style |= WS_SYSMENU;
  if ((d.style & kDialogForeground) != 0) style |= DS_SETFOREGROUND;
  w->Word(1);       // version
  w->Word(0xFFFF);  // extended template
  w->Dword(0);      // help
  w->Dword(0);      // extended style
  w->Dword(style);
  w->Word(static_cast<WORD>(d.count));
  // Position 0, 0 has no effect because DS_CENTER places the dialog.
  w->Word(0);
  w->Word(0);
  w->Word(static_cast<WORD>(d.cx));
  w->Word(static_cast<WORD>(d.cy));
  w->Word(0);  // no menu
  w->Word(0);  // the dialog class
  w->Word(0);  // no title: the procedure sets it
  w->Word(8);  // point size
  w->Word(FW_NORMAL);
  w->Word(0x0100);  // not italic; the default character set
  w->Text("MS Shell Dlg");
  for (u32 i = 0; i < d.count; ++i) {
    const ControlTemplate& c = d.controls[i];
    // Every control entry must begin on a DWORD boundary. The header and the entries now have even
    // word counts, so no padding is added, but a font name of another length could change that.
    w->AlignDword();
    w->Dword(0);  // help
    w->Dword(0);  // extended style
    w->Dword(ControlStyle(c));
    w->Word(static_cast<WORD>(c.x));
    w->Word(static_cast<WORD>(c.y));
    w->Word(static_cast<WORD>(c.cx));
    w->Word(static_cast<WORD>(c.cy));
    // The extended template holds the identifier as a DWORD, unlike the older format with its
    // WORD.
    w->Dword(ControlId(c, i));
    w->Word(0xFFFF);
    w->Word(ControlClass(c.kind));
    w->Word(0);  // no text: the procedure sets it
    w->Word(0);  // no creation data
  }
  return w->Ok();
}

// ---- Dialog procedures ------------------------------------------------------------------
struct DialogStart {
  // Points at the caller's template, which has to outlive the modal call.
  const DialogTemplate* layout;
  DialogProc proc;
  LParam init;
};

HICON ToIcon(Icon icon);

// The system-side procedure of every dialog made by DialogBox. It sets the icons itself, then
// passes each message to the caller's procedure and returns its answer.
INT_PTR CALLBACK DialogThunk(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* start = reinterpret_cast<DialogStart*>(lParam);
    // Stored before anything else, since setting icons or running the procedure may send this
    // dialog further messages that need it.
    SetWindowLongPtrA(h, DWLP_USER, lParam);
    for (u32 i = 0; i < start->layout->count; ++i) {
      const ControlTemplate& c = start->layout->controls[i];
      if (c.kind == ControlKind::Icon && c.icon != 0) {
        SendDlgItemMessageA(h, ControlId(c, i), STM_SETICON,
                            reinterpret_cast<WPARAM>(ToIcon(c.icon)), 0);
      }
    }
    // The procedure must see the caller's own value, not the DialogStart that carried it.
    lParam = start->init;
  }
  auto* start = reinterpret_cast<DialogStart*>(GetWindowLongPtrA(h, DWLP_USER));
  // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG, when nothing is stored yet;
  // FALSE leaves them to the default handling.
  if (start == nullptr) return FALSE;
  return start->proc(W(h), message, wParam, lParam);
}

// ---- Subclassing ------------------------------------------------------------------------
// Our window procedures use the C calling convention; the thunk below, the window's
// procedure on the system side, calls the one kept in a window property. The procedure a
// subclass hands on to is OriginalProc, which calls the system's original procedure.
const char kProcProperty[] = "vlr.proc";
const char kOriginalProperty[] = "vlr.original";

LRESULT CALLBACK SubclassThunk(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  auto proc = reinterpret_cast<WindowProc>(GetPropA(h, kProcProperty));
  auto original = reinterpret_cast<WNDPROC>(GetPropA(h, kOriginalProperty));
  // WM_NCDESTROY is the last message a window gets, so the properties and the hook are taken off
  // here. The original was read above, before its property goes, and still receives the message.
  // The subclass procedure does not see it.
  if (message == WM_NCDESTROY) {
    RemovePropA(h, kProcProperty);
    RemovePropA(h, kOriginalProperty);
    SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    return CallWindowProcA(original, h, message, wParam, lParam);
  }
  // This covers the moment in SubclassWindow when the thunk is installed but the new procedure is
  // not yet stored.
  if (proc == nullptr) return CallWindowProcA(original, h, message, wParam, lParam);
  return proc(W(h), message, wParam, lParam);
}

// A window without the property was never subclassed or is already past WM_NCDESTROY; its messages
// get the system's default handling.
LResult OriginalProc(Window window, u32 message, WParam wParam, LParam lParam) {
  auto original = reinterpret_cast<WNDPROC>(GetPropA(H(window), kOriginalProperty));
  if (original == nullptr) return DefWindowProcA(H(window), message, wParam, lParam);
  return CallWindowProcA(original, H(window), message, wParam, lParam);
}

// ---- Icons ------------------------------------------------------------------------------
HICON ShellIcon(const char* name, DWORD attributes) {
  SHFILEINFOA info{};
  // SHGFI_USEFILEATTRIBUTES makes the shell judge by the name and attributes passed in without
  // looking at the disk, so the file need not exist.
  if (SHGetFileInfoA(name, attributes, &info, sizeof info,
                     SHGFI_ICON | SHGFI_LARGEICON | SHGFI_USEFILEATTRIBUTES) == 0) {
    return nullptr;
  }
  return info.hIcon;
}

// The fixed numbers are tested first, and any other nonzero value is taken as a handle that
// FromIcon turned into a number. A new fixed number therefore needs its own test above the last
// return.
HICON ToIcon(Icon icon) {
  if (icon == 0) return nullptr;
  if (icon >= 101 && icon <= 104)
    return LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(icon));
  // The name has no extension, so the shell gives its icon for files of no known type.
  if (icon == kIconDocument) return ShellIcon("file", FILE_ATTRIBUTE_NORMAL);
  if (icon == kIconFolder) return ShellIcon("folder", FILE_ATTRIBUTE_DIRECTORY);
  if (icon == kIconQuestion) return LoadIconA(nullptr, MAKEINTRESOURCEA(32514));  // IDI_QUESTION
  return reinterpret_cast<HICON>(static_cast<std::uintptr_t>(icon));  // a loaded icon
}

Icon FromIcon(HICON icon) {
  static_assert(sizeof(HICON) <= sizeof(Icon), "an icon handle is kept as an Icon number");
  return static_cast<Icon>(reinterpret_cast<std::uintptr_t>(icon));
}

}  // namespace

// ---- Dialogs and controls -------------------------------------------------------------------
LResult DialogBox(const DialogTemplate& dialog, Window owner, DialogProc proc, LParam init) {
  TemplateWriter writer;
  // The writer owns the buffer until this function returns, which is after the modal dialog has
  // ended.
  if (!BuildTemplate(dialog, &writer)) return -1;
  // May live on the stack because the call below returns only once the dialog is gone.
  DialogStart start{&dialog, proc, init};
  return DialogBoxIndirectParamA(GetModuleHandleA(nullptr), writer.Get(), H(owner), DialogThunk,
                                 reinterpret_cast<LPARAM>(&start));
}

bool EndDialog(Window dialog, LResult result) { return ::EndDialog(H(dialog), result) != 0; }
bool DialogsAvailable() { return true; }
Window GetDlgItem(Window dialog, i32 id) { return W(::GetDlgItem(H(dialog), id)); }
i32 GetDlgCtrlID(Window control) { return ::GetDlgCtrlID(H(control)); }
bool SetWindowText(Window window, const char* text) {
  return SetWindowTextA(H(window), text) != 0;
}
bool SetDlgItemText(Window dialog, i32 id, const char* text) {
  return SetDlgItemTextA(H(dialog), id, text) != 0;
}
u32 GetDlgItemText(Window dialog, i32 id, char* out, u32 size) {
  if (size == 0) return 0;
  // Leaves an empty text in out even when the control does not exist.
  out[0] = '\0';
  return GetDlgItemTextA(H(dialog), id, out, static_cast<int>(size));
}
bool CheckDlgButton(Window dialog, i32 id, bool checked) {
  return ::CheckDlgButton(H(dialog), id, checked ? BST_CHECKED : BST_UNCHECKED) != 0;
}
bool IsDlgButtonChecked(Window dialog, i32 id) {
  // A third, indeterminate state would count as not checked.
  return ::IsDlgButtonChecked(H(dialog), id) == BST_CHECKED;
}
// The result is whether the window was visible before, not whether the call worked.
bool ShowWindow(Window window, bool show) {
  return ::ShowWindow(H(window), show ? SW_SHOW : SW_HIDE) != 0;
}
bool IsWindowVisible(Window window) { return ::IsWindowVisible(H(window)) != 0; }
// True means the window was disabled before the call, so false is no sign of failure.
bool EnableWindow(Window window, bool enable) {
  return ::EnableWindow(H(window), enable ? TRUE : FALSE) != 0;
}
bool IsWindowEnabled(Window window) { return ::IsWindowEnabled(H(window)) != 0; }
Window SetFocus(Window window) { return W(::SetFocus(H(window))); }
// The leading :: is needed: a plain GetFocus() would find this function, not the system's.
Window GetFocus() { return W(::GetFocus()); }

bool PostMessage(Window window, u32 message, WParam wParam, LParam lParam) {
  return PostMessageA(H(window), message, wParam, lParam) != 0;
}
LResult SendMessage(Window window, u32 message, WParam wParam, LParam lParam) {
  return SendMessageA(H(window), message, wParam, lParam);
}
LResult SendDlgItemMessage(Window dialog, i32 id, u32 message, WParam wParam, LParam lParam) {
  return SendDlgItemMessageA(H(dialog), id, message, wParam, lParam);
}

// The first call on a window saves the system's procedure and installs the thunk; a later one only
// swaps the kept procedure, so the thunk never records itself as the original.
WindowProc SubclassWindow(Window window, WindowProc proc) {
  HWND h = H(window);
  if (GetPropA(h, kOriginalProperty) == nullptr) {
    const LONG_PTR original = GetWindowLongPtrA(h, GWLP_WNDPROC);
    // Saved before the thunk goes in, because the thunk needs it from its first message on.
    SetPropA(h, kOriginalProperty, reinterpret_cast<HANDLE>(original));
    SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassThunk));
  }
  SetPropA(h, kProcProperty, reinterpret_cast<HANDLE>(proc));
  return OriginalProc;
}

LResult CallWindowProc(WindowProc previous, Window window, u32 message, WParam wParam,
                       LParam lParam) {
  // previous is a procedure of our own calling convention, such as OriginalProc, so it is called
  // directly and must not go to the system's CallWindowProcA.
  return previous(window, message, wParam, lParam);
}

void PumpMessages() {
  MSG message;
  // The null window takes messages for all windows of the calling thread, and only of that thread.
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

// ---- Placement ----------------------------------------------------------------------------
bool GetWindowRect(Window window, Rect* rect) {
  RECT r;
  if (::GetWindowRect(window != nullptr ? H(window) : GetDesktopWindow(), &r) == 0) return false;
  *rect = {r.left, r.top, r.right, r.bottom};
  return true;
}
bool GetClientRect(Window window, Rect* rect) {
  RECT r;
  if (::GetClientRect(H(window), &r) == 0) return false;
  *rect = {r.left, r.top, r.right, r.bottom};
  return true;
}
bool MoveWindowTo(Window window, i32 x, i32 y) {
  return SetWindowPos(H(window), nullptr, x, y, 0, 0,
                      SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) != 0;
}
void PrimaryScreenSize(i32* width, i32* height) {
  *width = GetSystemMetrics(SM_CXSCREEN);
  *height = GetSystemMetrics(SM_CYSCREEN);
}
bool SetForegroundWindow(Window window) { return ::SetForegroundWindow(H(window)) != 0; }

// ---- Icons --------------------------------------------------------------------------------
Icon LoadModuleIcon(u16 group) {
  // Only checks that the group exists and hands back its number; ToIcon loads the icon when it is
  // used.
  return FindResourceA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(group), RT_GROUP_ICON) != nullptr
             ? group
             : 0;
}
Icon ShellIconForName(const char* name) {
  return FromIcon(ShellIcon(name, FILE_ATTRIBUTE_NORMAL));
}
Icon LoadLibraryIcon(const char* library, u16 resource) {
  // From the system folder as a data file: nothing of it runs.
  char path[MAX_PATH + 1];
  const UINT length = GetSystemDirectoryA(path, MAX_PATH);
  // The 2 is for the backslash and the terminator: a folder of 19 characters and a name of 11 need
  // 32 bytes. If the folder did not fit, length is the size it needs, and this test refuses that
  // too.
  if (length == 0 || length + 2 + std::strlen(library) > sizeof path) return 0;
  path[length] = '\\';
  std::memcpy(path + length + 1, library, std::strlen(library) + 1);
  HMODULE module = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return 0;
  return FromIcon(LoadIconA(module, MAKEINTRESOURCEA(resource)));
}
void SetDialogIcon(Window dialog, Icon icon) {
  HICON h = ToIcon(icon);
  // Icon 0, or one that cannot be loaded, leaves the dialog's present icon in place.
  if (h == nullptr) return;
  SendMessageA(H(dialog), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(h));
  SendMessageA(H(dialog), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(h));
}
void SetControlIcon(Window dialog, i32 id, Icon icon) {
  HICON h = ToIcon(icon);
  if (h != nullptr) SendDlgItemMessageA(H(dialog), id, STM_SETICON, reinterpret_cast<WPARAM>(h), 0);
}

// ---- Painting -----------------------------------------------------------------------------
struct Canvas {
  HWND window;
  // EndPaint must get the same structure that BeginPaint filled, so it is kept for the life of the
  // canvas.
  PAINTSTRUCT paint;
  HDC memory;
  // oldBitmap is what the memory context held at first; it has to go back before bitmap is
  // deleted.
  HBITMAP bitmap, oldBitmap;
  // Null when the parent named no font and nothing was selected.
  HGDIOBJ oldFont;
  // The origin is 0, 0, so right and bottom serve as width and height.
  RECT client;
};

namespace {

int SystemColourIndex(SystemColour colour) {
  return colour == kColourHighlight ? COLOR_HIGHLIGHT : COLOR_HIGHLIGHTTEXT;
}

}  // namespace

Canvas* BeginPaint(Window window) {
  auto* canvas = new (std::nothrow) Canvas{};
  if (canvas == nullptr) return nullptr;
  canvas->window = H(window);
  HDC screen = ::BeginPaint(canvas->window, &canvas->paint);
  ::GetClientRect(canvas->window, &canvas->client);
  canvas->memory = CreateCompatibleDC(screen);
  // Made from the screen's context, because a new memory context holds a one-pixel monochrome
  // bitmap and would yield a monochrome one.
  canvas->bitmap = CreateCompatibleBitmap(screen, canvas->client.right, canvas->client.bottom);
  canvas->oldBitmap = static_cast<HBITMAP>(SelectObject(canvas->memory, canvas->bitmap));
  // A new memory context starts with the system font, so the dialog's font is fetched from the
  // parent to match the other controls.
  HFONT font = reinterpret_cast<HFONT>(SendMessageA(GetParent(canvas->window), WM_GETFONT, 0, 0));
  canvas->oldFont = font != nullptr ? SelectObject(canvas->memory, font) : nullptr;
  return canvas;
}

void EndPaint(Window, Canvas* canvas) {
  if (canvas == nullptr) return;
  // The copy must come before the system's EndPaint, which gives up paint.hdc.
  BitBlt(canvas->paint.hdc, 0, 0, canvas->client.right, canvas->client.bottom, canvas->memory, 0,
         0, SRCCOPY);
  if (canvas->oldFont != nullptr) SelectObject(canvas->memory, canvas->oldFont);
  // GDI does not delete a bitmap that is still selected into a context, so the old one goes back
  // first.
  SelectObject(canvas->memory, canvas->oldBitmap);
  DeleteObject(canvas->bitmap);
  DeleteDC(canvas->memory);
  ::EndPaint(canvas->window, &canvas->paint);
  delete canvas;
}

// The brush from GetSysColorBrush belongs to the system and must not be deleted.
void FillRect(Canvas* canvas, const Rect& rect, SystemColour colour) {
  const RECT r{rect.left, rect.top, rect.right, rect.bottom};
  ::FillRect(canvas->memory, &r, GetSysColorBrush(SystemColourIndex(colour)));
}

void DrawSunkenEdge(Canvas* canvas, Rect* rect) {
  RECT r{rect->left, rect->top, rect->right, rect->bottom};
  // BF_ADJUST makes DrawEdge shrink r to the inside of the edge, which is then handed back to the
  // caller.
  DrawEdge(canvas->memory, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  *rect = {r.left, r.top, r.right, r.bottom};
}

void DrawCentredText(Canvas* canvas, const char* text, const Rect& where, const Rect& clip,
                     SystemColour colour) {
  // The clip, background mode and text colour set below are undone by RestoreDC, so later drawing
  // on the canvas is not affected.
  const int saved = SaveDC(canvas->memory);
  IntersectClipRect(canvas->memory, clip.left, clip.top, clip.right, clip.bottom);
  SetBkMode(canvas->memory, TRANSPARENT);
  SetTextColor(canvas->memory, GetSysColor(SystemColourIndex(colour)));
  RECT r{where.left, where.top, where.right, where.bottom};
  // DT_VCENTER works only together with DT_SINGLELINE; DT_NOPREFIX shows '&' as it is.
  DrawTextA(canvas->memory, text, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  RestoreDC(canvas->memory, saved);
}

bool InvalidateRect(Window window) { return ::InvalidateRect(H(window), nullptr, FALSE) != 0; }
bool UpdateWindow(Window window) { return ::UpdateWindow(H(window)) != 0; }

// ---- Boxes and the folder browser -----------------------------------------------------------
int MessageBoxOwned(Window owner, const char* text, const char* caption, u32 flags) {
  return MessageBoxA(H(owner), text, caption != nullptr ? caption : "Error", flags);
}

namespace {

int CALLBACK BrowseStart(HWND window, UINT message, LPARAM, LPARAM initial) {
  // The selection can be set only once the browser window exists. TRUE says that initial is a path
  // string and not an item list.
  if (message == BFFM_INITIALIZED && initial != 0)
    SendMessageA(window, BFFM_SETSELECTIONA, TRUE, initial);
  return 0;
}

}  // namespace

bool BrowseForFolder(Window owner, const char* title, const char* initial, char* out,
                     std::size_t size) {
  char display[MAX_PATH + 1] = {};
  BROWSEINFOA info{};
  info.hwndOwner = H(owner);
  info.pszDisplayName = display;
  info.lpszTitle = title;
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  info.lpfn = BrowseStart;
  // An empty initial path becomes null, which BrowseStart takes as no preselection.
  info.lParam = reinterpret_cast<LPARAM>(initial != nullptr && initial[0] != '\0' ? initial
                                                                                 : nullptr);
  LPITEMIDLIST items = SHBrowseForFolderA(&info);
  if (items == nullptr) return false;
  char path[MAX_PATH + 1] = {};
  const bool ok = SHGetPathFromIDListA(items, path) != 0 && path[0] != '\0';
  IMalloc* allocator = nullptr;
  // The item list belongs to the caller and is freed only after its path has been read above,
  // whether or not that worked.
  if (SHGetMalloc(&allocator) == S_OK && allocator != nullptr) {
    allocator->Free(items);
    allocator->Release();
  }
  // False here can also mean that a folder was chosen but its path could not be delivered.
  return ok && CopyText(out, size, path);
}

// ---- Paths shown to the user ----------------------------------------------------------------
void ToDisplayPath(const char* path, char* out, std::size_t size) {
  // The text is passed on without conversion; if the copy fails, out is emptied so that no partial
  // path is shown.
  if (!CopyText(out, size, path) && size > 0) out[0] = '\0';
}
void FromDisplayPath(const char* shown, char* out, std::size_t size) {
  // As in ToDisplayPath, a failed copy gives an empty path, not a shortened one that could name
  // another folder.
  if (!CopyText(out, size, shown) && size > 0) out[0] = '\0';
}

// A Windows module always has its dialogs.
bool ReopenInTerminalEmulator(const char*) { return false; }

}  // namespace vlr::plat
