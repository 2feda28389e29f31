// The POSIX dialog manager behind platform/window.h: windows, queue, keyboard, painting.
//
// A dialog is one allocation: its own window followed by one window per control, each with
// a text buffer of kMessageSize bytes. Open dialogs form a stack (a prompt opened while the
// main dialog runs lies on top of it and is the only one that takes input, as a modal
// dialog disables its owner). Posted messages wait in one queue for the thread, as on
// Windows; a dialog's pending messages are dropped when it ends. Positions are in
// character cells: a dialog's rectangle includes its one-cell frame, its controls'
// rectangles are relative to the inside of the frame.
#include "platform/window.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/posix/face.h"
#include "platform/platform.h"

namespace vlr::plat {

// Runs modal dialogs over an interchangeable face that supplies input and shows the painting.
// DialogBox pushes a dialog on the stack and loops until EndDialog marks it, sending queued
// messages first and asking the face for input when none wait. The face hands input back through
// DeliverKey, DeliverClick and DeliverText, which change focus, text or check marks and send
// kWmCommand to the dialog procedure. Drawing goes into a Canvas made by BeginPaint, which
// EndPaint passes to the face and frees. The stack, queue and face are globals without locking, so
// the calls belong on one thread.
struct WindowObject {
  WindowObject* dialog = nullptr;             // the dialog a control belongs to; itself for one
  const ControlTemplate* control = nullptr;   // null for a dialog
  const DialogTemplate* layout = nullptr;     // dialogs only
  // Null for a control until SubclassWindow sets it; SendMessage then falls back to
  // DefaultControlProc.
  WindowProc proc = nullptr;                  // dialog procedure, or a control's subclass
  Rect rect{};
  char text[kMessageSize] = "";
  bool visible = true;
  bool enabled = true;
  bool checked = false;
  Icon icon = 0;
  // A byte index into text. SetWindowText puts it at the end, and EditKey pulls it back to the
  // text length before using it.
  u32 caret = 0;                              // edits: insertion point
  // Dialogs only.
  WindowObject* controls = nullptr;
  u32 count = 0;
  // Points into controls, or is null while no control has the focus. SetFocus refuses a dialog, so
  // code that reads focus->control needs no further null test.
  WindowObject* focus = nullptr;
  Window owner = nullptr;
  // Set by EndDialog and read by the loop in DialogBox. The memory stays valid until that loop
  // unwinds, so a handler may go on using its window after ending the dialog.
  bool ended = false;
  LResult endValue = 0;
};

// A variable-length block: BeginPaint allocates the header and the cells together, row after row,
// so it must be released as one piece by EndPaint.
struct Canvas {
  Window window;
  i32 width, height;
  Rect clip;
  CanvasCell cells[1];  // width * height follow
};

namespace {

constexpr u32 kMaxDialogs = 8;
constexpr u32 kQueueSize = 64;

struct Posted {
  Window window;
  u32 message;
  WParam wParam;
  LParam lParam;
};

// Entries below g_depth are live dialogs, the topmost last. IsAlive reads through them, so a
// dialog has to leave the stack before its memory is freed.
Window g_stack[kMaxDialogs];
u32 g_depth = 0;
Posted g_queue[kQueueSize];
u32 g_queued = 0;
const Face* g_face = nullptr;
bool g_faceChosen = false;
bool g_pumping = false;  // input taken by PumpMessages, while the engine works

// The face in use: the one installed, else the terminal's when there is a terminal.
const Face* CurrentFace() {
  // Only a face that was found is remembered. While TerminalFace gives null, each call asks again,
  // so a terminal that turns up later is still picked up.
  if (!g_faceChosen) {
    g_face = TerminalFace();
    g_faceChosen = g_face != nullptr;
  }
  return g_face;
}

// Dialog units to cells: 4 units a column and 8 a row, edges rounded to the nearest cell.
i32 Column(i32 units) { return (units + 2) / 4; }
// A half rounds up: 12 units give (12 + 4) / 8 = 2 rows, 11 units give 1.
i32 Row(i32 units) { return (units + 4) / 8; }

// Reads w.control, so it is for controls only; a dialog's own window has none.
bool TakesFocus(const WindowObject& w) {
  const ControlKind kind = w.control->kind;
  return w.visible && w.enabled && kind != ControlKind::Static && kind != ControlKind::Icon;
}

// Compares addresses with the blocks on the stack and never reads through the window itself, so it
// can be asked about a window whose dialog has already been freed. The public functions call it
// before they touch a window.
bool IsAlive(Window window) {
  if (window == nullptr) return false;
  for (u32 i = 0; i < g_depth; ++i) {
    Window d = g_stack[i];
    if (window == d || (window >= d->controls && window < d->controls + d->count)) return true;
  }
  return false;
}

// Sends the oldest posted message and tells whether there was one. The message is copied out and
// removed before it is sent, because its handler may post more, pump messages or open a dialog
// with a loop of its own, all of which change the queue.
bool Dispatch() {
  if (g_queued == 0) return false;
  Posted p = g_queue[0];
  --g_queued;
  std::memmove(g_queue, g_queue + 1, g_queued * sizeof(Posted));
  SendMessage(p.window, p.message, p.wParam, p.lParam);
  return true;
}

// Closes up the queue in place and keeps the order of what remains. It reads w->dialog, so it must
// run while the windows in the queue still exist; DialogBox calls it before it pops and frees the
// dialog.
void DropMessagesOf(Window dialog) {
  u32 kept = 0;
  for (u32 i = 0; i < g_queued; ++i) {
    Window w = g_queue[i].window;
    if (w == dialog || w->dialog == dialog) continue;
    g_queue[kept++] = g_queue[i];
  }
  g_queued = kept;
}

// Sets the text directly. Going through SendMessage again would come back here without end.
LResult DefaultControlProc(Window window, u32 message, WParam, LParam lParam) {
  switch (message) {
    case kWmSetText:
      SetWindowText(window, reinterpret_cast<const char*>(lParam));
      return 1;
    case kWmEraseBackground:
      return 1;
    default:
      return 0;
  }
}

// The character after a single '&' of a text, upper-cased (ASCII), or 0.
char Mnemonic(const char* text) {
  for (const char* p = text; *p; ++p) {
    if (*p != '&') continue;
    // A doubled ampersand stands for the character itself, so both are passed over: "A && &b"
    // gives 'B'. An ampersand at the very end yields the terminator, which is the same 0 as no
    // mnemonic.
    if (p[1] == '&') {
      ++p;
      continue;
    }
    char c = p[1];
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  }
  return 0;
}

Window Top() { return g_depth ? g_stack[g_depth - 1] : nullptr; }

// Tries each control once, in template order and wrapping round, ending with the one it started
// from. If none takes the focus, it stays as it was.
void MoveFocus(Window dialog, bool forward) {
  const i32 n = static_cast<i32>(dialog->count);
  if (n == 0) return;
  i32 start = dialog->focus ? static_cast<i32>(dialog->focus - dialog->controls) : -1;
  // With no focus, going backward has to begin at the last control. From 0 the first step gives
  // -1, which wraps to n - 1; from -1 it would give n - 2 and pass over the last one.
  if (start < 0 && !forward) start = 0;
  for (i32 step = 1; step <= n; ++step) {
    // The remainder of a negative number is negative in C++, hence the added n: with 5 controls,
    // one step back from 0 is -1, then 4.
    i32 i = ((start + (forward ? step : -step)) % n + n) % n;
    if (TakesFocus(dialog->controls[i])) {
      dialog->focus = &dialog->controls[i];
      return;
    }
  }
}

// The id travels in the low 16 bits of wParam, so an id of -1 arrives as 0xFFFF.
void Command(Window dialog, i32 id) {
  SendMessage(dialog, kWmCommand, static_cast<WParam>(static_cast<u32>(id) & 0xFFFF), 0);
}

// A click on a control, as the mouse gives it.
bool Click(Window control) {
  // IsAlive comes first because the other tests read through the pointer. A control of a dialog
  // that lies below another is refused, which keeps the top dialog modal.
  if (!IsAlive(control) || control->control == nullptr || !control->visible ||
      !control->enabled || control->dialog != Top())
    return false;
  const ControlKind kind = control->control->kind;
  if (kind != ControlKind::PushButton && kind != ControlKind::CheckBox) return false;
  control->dialog->focus = control;
  // The mark changes before the command is sent, so the handler already sees the new state through
  // IsDlgButtonChecked.
  if (kind == ControlKind::CheckBox) control->checked = !control->checked;
  Command(control->dialog, control->control->id);
  return true;
}

// Line editing in an edit control.
bool EditKey(Window edit, i32 key) {
  // Returns true when the key is used up, even if it changed nothing, such as Left at the start.
  // False lets DeliverKey try its other meanings.
  char* text = edit->text;
  u32 length = static_cast<u32>(std::strlen(text));
  u32& caret = edit->caret;
  if (caret > length) caret = length;
  switch (key) {
    case kKeyLeft: if (caret > 0) --caret; return true;
    case kKeyRight: if (caret < length) ++caret; return true;
    case kKeyHome: caret = 0; return true;
    case kKeyEnd: caret = length; return true;
    case kKeyBackspace:
      if (caret == 0) return true;
      // The count includes the terminator. In "abcd" with the caret at 2, the three bytes "cd" and
      // the zero move from 2 to 1, leaving "acd" and the caret at 1.
      std::memmove(text + caret - 1, text + caret, length - caret + 1);
      --caret;
      return true;
    case kKeyDelete:
      // The byte at the caret is overwritten by the rest. In "abcd" with the caret at 1, three
      // bytes move, again with the terminator, and the caret stays.
      if (caret < length) std::memmove(text + caret, text + caret + 1, length - caret);
      return true;
    default: break;
  }
  // What is left are single bytes to insert; control codes, 127 and key codes above a byte are not
  // text. The length limit that follows is lower than the buffer size, and a key typed into a full
  // edit counts as used up.
  if (key < 32 || key > 255 || key == 127) return false;
  // The edit holds what a path or password buffer can take.
  if (length + 1 >= kPathSize) return true;
  std::memmove(text + caret + 1, text + caret, length - caret + 1);
  text[caret++] = static_cast<char>(key);
  return true;
}

// Alt+letter, or a letter outside an edit: the control whose text marks it.
bool MnemonicKey(Window dialog, char c) {
  // Mnemonic returns upper case, so the key is brought to the same form. The first visible control
  // with a matching letter decides; if it is disabled, later ones with the same letter are not
  // tried.
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  for (u32 i = 0; i < dialog->count; ++i) {
    WindowObject& w = dialog->controls[i];
    if (!w.visible || (w.control->style & kStyleNoPrefix) || Mnemonic(w.text) != c) continue;
    if (w.control->kind == ControlKind::Static) {
      // A label gives the focus to the next control that takes it.
      dialog->focus = &w;
      // MoveFocus begins after the current focus, which is why the label is made the focus first.
      MoveFocus(dialog, true);
      return true;
    }
    if (!w.enabled) return false;
    if (w.control->kind == ControlKind::Edit) {
      dialog->focus = &w;
      return true;
    }
    return Click(&w);
  }
  return false;
}

Window DefaultButton(Window dialog) {
  for (u32 i = 0; i < dialog->count; ++i)
    if (dialog->controls[i].control->style & kStyleDefaultButton) return &dialog->controls[i];
  return GetDlgItem(dialog, 1);
}

// A button command from the keyboard: only for a button that is there and enabled (or,
// for Cancel, when the dialog has no such button at all).
void KeyCommand(Window dialog, i32 id) {
  Window button = GetDlgItem(dialog, id);
  if (button != nullptr && (!button->visible || !button->enabled)) return;
  if (button == nullptr && id != 2) return;
  Command(dialog, id);
}

}  // namespace

// ---- Dialogs --------------------------------------------------------------------------
bool DialogsAvailable() { return CurrentFace() != nullptr; }

// Passing null forgets the installed face, so the next CurrentFace falls back to the terminal's.
void SetFace(const Face* face) {
  g_face = face;
  g_faceChosen = face != nullptr;
}

// Blocks until the dialog ends and returns the value given to EndDialog, or -1 if it could not be
// opened. The layout is kept by pointer, not copied, so it and its controls must last for the
// whole call.
LResult DialogBox(const DialogTemplate& layout, Window owner, DialogProc proc, LParam init) {
  if (CurrentFace() == nullptr || g_depth == kMaxDialogs) return -1;
  // One block holds the dialog at index 0 and its controls after it. IsAlive and MoveFocus depend
  // on the controls being contiguous.
  void* memory = std::calloc(layout.count + 1, sizeof(WindowObject));
  if (memory == nullptr) return -1;
  Window dialog = new (memory) WindowObject;
  dialog->dialog = dialog;
  dialog->layout = &layout;
  dialog->proc = proc;
  dialog->owner = owner;
  dialog->controls = dialog + 1;
  dialog->count = layout.count;
  const i32 width = Column(layout.cx) + 2;
  const i32 height = Row(layout.cy) + 2;
  dialog->rect = {0, 0, width, height};
  for (u32 i = 0; i < layout.count; ++i) {
    const ControlTemplate& t = layout.controls[i];
    Window c = new (&dialog->controls[i]) WindowObject;
    c->dialog = dialog;
    c->control = &t;
    c->icon = t.icon;
    const i32 left = Column(t.x);
    const i32 top = Row(t.y);
    // The far edges are rounded from x + cx and y + cy rather than from the size, so controls that
    // touch in dialog units still touch in cells. Rounding can leave nothing: x 4 and cx 1 give
    // left 1 and right 1, and right is then raised to 2.
    i32 right = Column(t.x + t.cx);
    i32 bottom = Row(t.y + t.cy);
    if (right <= left) right = left + 1;
    if (bottom <= top) bottom = top + 1;
    c->rect = {left, top, right, bottom};
  }
  // The dialog must be on the stack before kWmInitDialog is sent, since the procedure fills its
  // controls through functions that refuse a window IsAlive does not find.
  g_stack[g_depth++] = dialog;
  const bool pumping = g_pumping;  // a dialog opened while the engine works waits as usual
  g_pumping = false;
  // A nonzero answer asks for the default focus, the first control that takes it, unless the
  // procedure has already chosen one.
  if (proc(dialog, kWmInitDialog, 0, init) != 0 && dialog->focus == nullptr)
    MoveFocus(dialog, true);
  // A dialog ended during kWmInitDialog never enters the loop. Posted messages go before input, so
  // the face is asked only once the queue is empty.
  while (!dialog->ended) {
    if (!Dispatch()) CurrentFace()->input(dialog, true);
  }
  // The order matters from here: messages are dropped while their windows can still be read, the
  // dialog leaves the stack, and the result is copied out before the block is destroyed.
  DropMessagesOf(dialog);
  --g_depth;
  g_pumping = pumping;
  const LResult result = dialog->endValue;
  for (u32 i = 0; i <= layout.count; ++i) dialog[i].~WindowObject();
  std::free(memory);
  return result;
}

// Accepts only a dialog, not one of its controls. It closes nothing itself: the loop in DialogBox
// stops once the running handler has returned, and a second call before that replaces the result.
bool EndDialog(Window dialog, LResult result) {
  if (!IsAlive(dialog) || dialog->dialog != dialog) return false;
  dialog->ended = true;
  dialog->endValue = result;
  return true;
}

// With duplicate ids the first control in the template wins. A control passed as the dialog has a
// count of 0 and so yields null.
Window GetDlgItem(Window dialog, i32 id) {
  if (!IsAlive(dialog)) return nullptr;
  for (u32 i = 0; i < dialog->count; ++i)
    if (dialog->controls[i].control->id == id) return &dialog->controls[i];
  return nullptr;
}

i32 GetDlgCtrlID(Window control) {
  return IsAlive(control) && control->control ? control->control->id : 0;
}

namespace {
// Copies at most size - 1 bytes, terminates them, then replaces a by b. Using memmove allows
// source and target to overlap. Passing 0 for both characters makes it a plain copy, as the loop
// stops at the terminator.
void CopySwapping(const char* from, char* out, std::size_t size, char a, char b) {
  if (size == 0) return;
  std::size_t n = std::strlen(from);
  if (n >= size) n = size - 1;
  std::memmove(out, from, n);
  out[n] = '\0';
  // Steps by character with CharNext, so a later byte of a multi-byte character that happens to
  // equal a is left alone.
  for (char* p = out; *p; p = const_cast<char*>(CharNext(p)))
    if (*p == a) *p = b;
}
}  // namespace

void ToDisplayPath(const char* path, char* out, std::size_t size) {
  CopySwapping(path ? path : "", out, size, '\\', '/');
}

void FromDisplayPath(const char* shown, char* out, std::size_t size) {
  CopySwapping(shown ? shown : "", out, size, '/', '\\');
}

// Path fields hold their text with forward slashes; GetDlgItemText turns them back, so callers
// deal in backslashes on both sides.
bool SetWindowText(Window window, const char* text) {
  if (!IsAlive(window)) return false;
  if (window->control && (window->control->style & kStylePathField)) {
    ToDisplayPath(text, window->text, sizeof window->text);
  } else {
    CopySwapping(text ? text : "", window->text, sizeof window->text, 0, 0);
  }
  window->caret = static_cast<u32>(std::strlen(window->text));
  return true;
}

bool SetDlgItemText(Window dialog, i32 id, const char* text) {
  return SetWindowText(GetDlgItem(dialog, id), text);
}

u32 GetDlgItemText(Window dialog, i32 id, char* out, u32 size) {
  if (size == 0) return 0;
  // Emptied first, so the caller has a valid string even when the control does not exist.
  out[0] = '\0';
  Window c = GetDlgItem(dialog, id);
  if (c == nullptr) return 0;
  if (c->control->style & kStylePathField) {
    FromDisplayPath(c->text, out, size);
  } else {
    CopySwapping(c->text, out, size, 0, 0);
  }
  return static_cast<u32>(std::strlen(out));
}

bool CheckDlgButton(Window dialog, i32 id, bool checked) {
  Window c = GetDlgItem(dialog, id);
  if (c == nullptr) return false;
  c->checked = checked;
  return true;
}

bool IsDlgButtonChecked(Window dialog, i32 id) {
  Window c = GetDlgItem(dialog, id);
  return c != nullptr && c->checked;
}

// Returns the earlier visibility, not success. The flag changes before MoveFocus runs, so that
// TakesFocus passes over the control being hidden.
bool ShowWindow(Window window, bool show) {
  if (!IsAlive(window)) return false;
  const bool was = window->visible;
  window->visible = show;
  if (!show && window->dialog->focus == window) MoveFocus(window->dialog, true);
  return was;
}

bool IsWindowVisible(Window window) { return IsAlive(window) && window->visible; }

// Returns whether the window was disabled before. As in ShowWindow, the flag is set first so the
// focus can move away from it.
bool EnableWindow(Window window, bool enable) {
  if (!IsAlive(window)) return false;
  const bool wasDisabled = !window->enabled;
  window->enabled = enable;
  if (!enable && window->dialog->focus == window) MoveFocus(window->dialog, true);
  return wasDisabled;
}

bool IsWindowEnabled(Window window) { return IsAlive(window) && window->enabled; }

// Null means either a refused window or that nothing had the focus before.
Window SetFocus(Window window) {
  if (!IsAlive(window) || window->control == nullptr) return nullptr;
  Window previous = window->dialog->focus;
  window->dialog->focus = window;
  return previous;
}

Window GetFocus() {
  Window top = Top();
  return top ? top->focus : nullptr;
}

// Fails when kQueueSize messages already wait. Accepting only live windows is what lets
// DropMessagesOf read through each queued one.
bool PostMessage(Window window, u32 message, WParam wParam, LParam lParam) {
  if (!IsAlive(window) || g_queued == kQueueSize) return false;
  g_queue[g_queued++] = {window, message, wParam, lParam};
  return true;
}

// Calls the handler at once and returns its answer; a window that is gone answers 0. Text for a
// dialog is set here without reaching its procedure, while a subclassed control sees each message
// first.
LResult SendMessage(Window window, u32 message, WParam wParam, LParam lParam) {
  if (!IsAlive(window)) return 0;
  if (window->control == nullptr) {
    if (message == kWmSetText) return SetWindowText(window, reinterpret_cast<const char*>(lParam));
    return window->proc(window, message, wParam, lParam);
  }
  if (window->proc) return window->proc(window, message, wParam, lParam);
  return DefaultControlProc(window, message, wParam, lParam);
}

LResult SendDlgItemMessage(Window dialog, i32 id, u32 message, WParam wParam, LParam lParam) {
  return SendMessage(GetDlgItem(dialog, id), message, wParam, lParam);
}

// The first subclass gets DefaultControlProc as its predecessor, so it has something to forward to
// with CallWindowProc. Setting null restores the default handling.
WindowProc SubclassWindow(Window window, WindowProc proc) {
  if (!IsAlive(window) || window->control == nullptr) return nullptr;
  WindowProc previous = window->proc ? window->proc : DefaultControlProc;
  window->proc = proc;
  return previous;
}

LResult CallWindowProc(WindowProc previous, Window window, u32 message, WParam wParam,
                       LParam lParam) {
  return previous ? previous(window, message, wParam, lParam) : 0;
}

// Keeps the top dialog responsive during long work: it empties the queue, takes input without
// waiting, then sends what that input posted. While g_pumping is set, DeliverKey ignores Enter.
void PumpMessages() {
  while (Dispatch()) {
  }
  const Face* face = CurrentFace();
  Window top = Top();
  if (face == nullptr || top == nullptr) return;
  g_pumping = true;
  face->input(top, false);
  g_pumping = false;
  while (Dispatch()) {
  }
}

// ---- Placement ------------------------------------------------------------------------
void PrimaryScreenSize(i32* width, i32* height) {
  const Face* face = CurrentFace();
  *width = 80;
  *height = 24;
  if (face && face->screenSize) face->screenSize(width, height);
}

// A null window stands for the whole screen. A control's rectangle is moved by the dialog's
// position plus one cell of frame: in a dialog at column 10, a control at 3 is reported at 14.
bool GetWindowRect(Window window, Rect* rect) {
  if (window == nullptr) {
    i32 w, h;
    PrimaryScreenSize(&w, &h);
    *rect = {0, 0, w, h};
    return true;
  }
  if (!IsAlive(window)) return false;
  *rect = window->rect;
  if (window->control) {
    const Rect& d = window->dialog->rect;
    *rect = {d.left + 1 + rect->left, d.top + 1 + rect->top, d.left + 1 + rect->right,
             d.top + 1 + rect->bottom};
  }
  return true;
}

// Always starts at 0, 0. A dialog loses the frame on both sides, so one 42 cells wide has 40
// inside; a control has no frame.
bool GetClientRect(Window window, Rect* rect) {
  if (!IsAlive(window)) return false;
  const Rect& r = window->rect;
  const i32 frame = window->control ? 0 : 2;
  *rect = {0, 0, r.right - r.left - frame, r.bottom - r.top - frame};
  return true;
}

bool MoveWindowTo(Window window, i32 x, i32 y) {
  if (!IsAlive(window) || window->control) return false;
  Rect& r = window->rect;
  // The new rectangle is built completely from the old edges before it is assigned, so the size is
  // kept.
  r = {x, y, x + r.right - r.left, y + r.bottom - r.top};
  return true;
}

bool SetForegroundWindow(Window window) { return IsAlive(window); }

// ---- Icons ----------------------------------------------------------------------------
Icon LoadModuleIcon(u16 group) { return group; }

Icon ShellIconForName(const char* name) {
  // One document icon for every file name (a folder icon for a name ending in a separator).
  if (name == nullptr || *name == '\0') return 0;
  const char last = name[std::strlen(name) - 1];
  return last == '\\' || last == '/' ? kIconFolder : kIconDocument;
}

Icon LoadLibraryIcon(const char* library, u16 resource) {
  // The system shell library's question icon is the only one asked for.
  return CompareNoCase(library, "SHELL32.DLL") == 0 && resource == 146 ? kIconQuestion : 0;
}

void SetDialogIcon(Window dialog, Icon icon) {
  if (IsAlive(dialog)) dialog->icon = icon;
}

void SetControlIcon(Window dialog, i32 id, Icon icon) {
  Window c = GetDlgItem(dialog, id);
  if (c) c->icon = icon;
}

// ---- Painting -------------------------------------------------------------------------
Canvas* BeginPaint(Window window) {
  // The canvas covers the client area and starts as blanks with colours of 0. The caller owns it
  // until EndPaint, which frees it even if the window has gone meanwhile.
  Rect r;
  if (!GetClientRect(window, &r)) return nullptr;
  const i32 cells = r.right * r.bottom;
  void* memory = std::calloc(1, sizeof(Canvas) + sizeof(CanvasCell) * (cells > 0 ? cells : 1));
  if (memory == nullptr) return nullptr;
  Canvas* canvas = static_cast<Canvas*>(memory);
  canvas->window = window;
  canvas->width = r.right;
  canvas->height = r.bottom;
  canvas->clip = r;
  for (i32 i = 0; i < cells; ++i) canvas->cells[i] = {' ', 0, 0};
  return canvas;
}

void EndPaint(Window window, Canvas* canvas) {
  if (canvas == nullptr) return;
  const Face* face = CurrentFace();
  if (face && IsAlive(window)) face->paint(window, canvas);
  std::free(canvas);
}

namespace {
// The bounds test here lets the drawing functions pass coordinates off the canvas, which are
// simply skipped. Cells lie row by row: at width 40, column 3 of row 2 is cell 83.
CanvasCell* CellAt(Canvas* c, i32 x, i32 y) {
  if (x < 0 || y < 0 || x >= c->width || y >= c->height) return nullptr;
  return &c->cells[y * c->width + x];
}
}  // namespace

void FillRect(Canvas* canvas, const Rect& rect, SystemColour colour) {
  if (canvas == nullptr) return;
  for (i32 y = rect.top; y < rect.bottom; ++y)
    for (i32 x = rect.left; x < rect.right; ++x)
      if (CanvasCell* cell = CellAt(canvas, x, y)) {
        // Colours are stored one higher, so that 0, set by BeginPaint, still means that none was
        // chosen.
        cell->bg = static_cast<u8>(colour + 1);
        cell->ch = ' ';
      }
}

// Narrows the caller's rectangle to what lies between the brackets: columns 0 to 10 become 1 to 9.
// One narrower than two cells is left unchanged.
void DrawSunkenEdge(Canvas* canvas, Rect* rect) {
  // A cell is too coarse for a shaded border: the edge is a bracket at either end.
  if (canvas == nullptr || rect->right - rect->left < 2) return;
  for (i32 y = rect->top; y < rect->bottom; ++y) {
    if (CanvasCell* l = CellAt(canvas, rect->left, y)) *l = {'[', 0, 0};
    if (CanvasCell* r = CellAt(canvas, rect->right - 1, y)) *r = {']', 0, 0};
  }
  ++rect->left;
  --rect->right;
}

// The position depends on where alone and clip only hides cells, so parts drawn with different
// clips line up. Six characters in 20 columns start at 7; a text too long is cut at both ends. The
// background stays as it was.
void DrawCentredText(Canvas* canvas, const char* text, const Rect& where, const Rect& clip,
                     SystemColour colour) {
  if (canvas == nullptr || text == nullptr) return;
  const i32 length = static_cast<i32>(std::strlen(text));
  const i32 x0 = where.left + (where.right - where.left - length) / 2;
  const i32 y = where.top + (where.bottom - where.top - 1) / 2;
  for (i32 i = 0; i < length; ++i) {
    const i32 x = x0 + i;
    if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) continue;
    if (CanvasCell* cell = CellAt(canvas, x, y)) {
      cell->ch = text[i];
      cell->fg = static_cast<u8>(colour + 1);
    }
  }
}

// Records nothing; painting is started by UpdateWindow, which sends kWmPaint straight away.
bool InvalidateRect(Window window) { return IsAlive(window); }

bool UpdateWindow(Window window) {
  if (!IsAlive(window)) return false;
  SendMessage(window, kWmPaint, 0, 0);
  return true;
}

// ---- Boxes and the browser ------------------------------------------------------------
int MessageBoxOwned(Window owner, const char* text, const char* caption, u32 flags) {
  const Face* face = CurrentFace();
  if (face == nullptr) return MessageBox(text, caption, flags);
  // An owner that no longer exists is replaced by null before the face sees it.
  return face->messageBox(IsAlive(owner) ? owner : nullptr, text, caption, flags);
}

bool BrowseForFolder(Window owner, const char* title, const char* initial, char* out,
                     std::size_t size) {
  const Face* face = CurrentFace();
  return face != nullptr && face->browse(IsAlive(owner) ? owner : nullptr, title, initial, out, size);
}

// ---- What faces hand on ---------------------------------------------------------------
bool DeliverKey(i32 key) {
  // Returns whether the key was used. The order decides its meaning: dialog keys first, then
  // editing, and only what an edit leaves over can move the focus, click or act as a mnemonic.
  Window dialog = Top();
  if (dialog == nullptr) return false;
  Window focus = dialog->focus;
  const bool inEdit = focus && focus->control->kind == ControlKind::Edit;
  switch (key) {
    case kKeyTab: MoveFocus(dialog, true); return true;
    case kKeyShiftTab: MoveFocus(dialog, false); return true;
    case kKeyEscape: KeyCommand(dialog, 2); return true;
    case kKeyEnter:
      // While the engine works Enter does nothing: a key pressed in impatience must not
      // press whatever button the focus has moved to.
      if (g_pumping) return false;
      if (focus && focus->control->kind == ControlKind::PushButton) return Click(focus);
      if (Window button = DefaultButton(dialog)) KeyCommand(dialog, button->control->id);
      return true;
    default: break;
  }
  if (inEdit && key == kKeyBrowse && (focus->control->style & kStylePathField)) {
    char current[kPathSize];
    char chosen[kPathSize];
    // The path goes out with backslashes, and SetWindowText changes the chosen one back for
    // display.
    GetDlgItemText(dialog, focus->control->id, current, sizeof current);
    if (BrowseForFolder(dialog, dialog->text, current, chosen, sizeof chosen))
      SetWindowText(focus, chosen);
    return true;
  }
  // Must come before the mnemonic tests, or letters typed into an edit would press buttons.
  if (inEdit && EditKey(focus, key)) return true;
  if (!inEdit && (key == kKeyDown || key == kKeyRight || key == kKeyUp || key == kKeyLeft)) {
    MoveFocus(dialog, key == kKeyDown || key == kKeyRight);
    return true;
  }
  if (key == kKeySpace && focus) return Click(focus);
  if (key & kKeyAlt) return MnemonicKey(dialog, static_cast<char>(key & 0xFF));
  if (!inEdit && key > 32 && key < 256) return MnemonicKey(dialog, static_cast<char>(key));
  return false;
}

bool DeliverClick(Window dialog, i32 id) { return Click(GetDlgItem(dialog, id)); }

// Replaces the text as if it were typed, so EditKey's length limit and its refusal of control
// codes apply here too.
bool DeliverText(Window dialog, i32 id, const char* text) {
  Window c = GetDlgItem(dialog, id);
  if (c == nullptr || dialog != Top() || c->control->kind != ControlKind::Edit || !c->visible ||
      !c->enabled)
    return false;
  dialog->focus = c;
  SetWindowText(c, "");
  // The cast keeps bytes above 127 positive where char is signed; as negative keys EditKey would
  // refuse them.
  for (const char* p = text; *p; ++p) EditKey(c, static_cast<u8>(*p));
  return true;
}

// ---- For faces ------------------------------------------------------------------------
u32 OpenDialogCount() { return g_depth; }
// Index 0 is the dialog opened first; the one that takes input is the last.
Window OpenDialog(u32 index) { return index < g_depth ? g_stack[index] : nullptr; }
const DialogTemplate* DialogTemplateOf(Window dialog) {
  return IsAlive(dialog) ? dialog->layout : nullptr;
}
const ControlTemplate* ControlTemplateOf(Window control) {
  return IsAlive(control) ? control->control : nullptr;
}
Window ControlAt(Window dialog, u32 index) {
  return IsAlive(dialog) && index < dialog->count ? &dialog->controls[index] : nullptr;
}
// Points into the window's own buffer, so it is valid only while the dialog is open and changes
// with its text.
const char* WindowText(Window window) { return IsAlive(window) ? window->text : ""; }
Icon WindowIcon(Window window) { return IsAlive(window) ? window->icon : 0; }
bool IsSubclassed(Window control) { return IsAlive(control) && control->proc != nullptr; }
u32 EditCaret(Window edit) { return IsAlive(edit) ? edit->caret : 0; }
const CanvasCell* CanvasCells(const Canvas* canvas, i32* width, i32* height) {
  *width = canvas->width;
  *height = canvas->height;
  return canvas->cells;
}

}  // namespace vlr::plat
