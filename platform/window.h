// Our stand-in for the Win32 window services the dialogs use: modal dialogs built from
// templates held as data, control texts and states, posted and sent messages, window
// subclassing, the message pump, window placement, a little painting, message boxes with
// an owner and the folder browser. The calls keep the shape and the values of the Win32
// calls of the same name, so the dialog procedures in ui/ read as they would on Windows
// and a Win32 implementation of this header is a thin wrapper.
//
// The POSIX implementation (window.cpp) is a small dialog manager: it keeps the windows of
// the open dialogs, their message queue and the keyboard handling of a dialog (Tab and
// Shift+Tab in template order, Enter for the default button or button 1, Escape for
// Cancel, Space on buttons and check boxes, '&' mnemonics, line editing). What the user
// sees and types comes from a Face: the terminal face (terminal_face.cpp) draws every
// dialog in character cells and reads the keyboard; a test installs a scripted face that
// reads what the controls show and acts on them. Positions are in the face's units: one
// character cell is 4 dialog units wide and 8 high.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace vlr::plat {

struct WindowObject;
using Window = WindowObject*;
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;
// A window procedure, and a dialog procedure (nonzero when it handled the message).
using WindowProc = LResult (*)(Window window, u32 message, WParam wParam, LParam lParam);
using DialogProc = WindowProc;

// Messages, with their Win32 values.
enum WindowMessage : u32 {
  kWmSetText = 0x000C,         // wParam free for the receiver, lParam the text (or 0)
  kWmPaint = 0x000F,
  kWmEraseBackground = 0x0014,
  kWmInitDialog = 0x0110,      // lParam the value given to DialogBox
  kWmCommand = 0x0111,         // wParam the control's identifier (click notification 0)
  kWmApp = 0x8000,
};

// ---- Templates ------------------------------------------------------------------------
enum class ControlKind : u8 { Static, Edit, PushButton, CheckBox, Icon };
enum ControlStyle : u32 {
  kStyleDefaultButton = 0x01,  // push button Enter presses
  kStylePassword = 0x02,       // edit that shows no characters
  kStyleNoPrefix = 0x04,       // static that shows '&' as it is
  kStyleBorder = 0x08,
  kStyleAutoScroll = 0x10,     // edit scrolls its text horizontally
  kStylePathField = 0x20,      // edit holding a path: the user sees and types native paths
};
enum DialogStyle : u32 {
  kDialogSystemMenu = 0x01,    // has a close box
  kDialogForeground = 0x02,    // brought to the foreground when shown
};
inline constexpr i32 kNoId = -1;    // a control without identifier (an icon, a label)
inline constexpr std::int16_t kNoText = -1;  // a control whose text the procedure does not set

// One control: identifier, kind, styles, position and size in dialog units, the icon
// resource it starts with, and the index of the message its procedure puts in it at
// opening (kNoText for none; the platform itself ignores it).
struct ControlTemplate {
  i32 id;
  ControlKind kind;
  u32 style;
  std::int16_t x, y, cx, cy;
  u16 icon;
  std::int16_t text;
};

// A dialog: its resource number, styles, size in dialog units, title message index (for
// the procedure, like the controls' texts) and its controls in tab order.
struct DialogTemplate {
  u16 resource;
  u32 style;
  std::int16_t cx, cy;
  std::int16_t title;
  const ControlTemplate* controls;
  u32 count;
};

// ---- Dialogs and controls -------------------------------------------------------------
// Runs a modal dialog owned by owner (null: none) until EndDialog; returns its end value,
// or -1 when no dialog can be shown (no terminal, no face). The procedure receives
// kWmInitDialog first; a nonzero answer lets the platform focus the first control that
// takes the keyboard.
LResult DialogBox(const DialogTemplate& dialog, Window owner, DialogProc proc, LParam init);
bool EndDialog(Window dialog, LResult result);
// Whether a dialog can be shown now (a face is installed or a terminal is attached).
bool DialogsAvailable();

Window GetDlgItem(Window dialog, i32 id);
i32 GetDlgCtrlID(Window control);
bool SetWindowText(Window window, const char* text);
bool SetDlgItemText(Window dialog, i32 id, const char* text);
// The control's text into out (cut to size - 1); returns its length.
u32 GetDlgItemText(Window dialog, i32 id, char* out, u32 size);
bool CheckDlgButton(Window dialog, i32 id, bool checked);
bool IsDlgButtonChecked(Window dialog, i32 id);
bool ShowWindow(Window window, bool show);
bool IsWindowVisible(Window window);
bool EnableWindow(Window window, bool enable);
bool IsWindowEnabled(Window window);
Window SetFocus(Window window);  // returns the control that had the focus
Window GetFocus();

bool PostMessage(Window window, u32 message, WParam wParam, LParam lParam);
LResult SendMessage(Window window, u32 message, WParam wParam, LParam lParam);
LResult SendDlgItemMessage(Window dialog, i32 id, u32 message, WParam wParam, LParam lParam);
// Replaces a window's procedure; returns the previous one for CallWindowProc.
WindowProc SubclassWindow(Window window, WindowProc proc);
LResult CallWindowProc(WindowProc previous, Window window, u32 message, WParam wParam,
                       LParam lParam);
// Removes and dispatches every pending message and input event without waiting, with no
// dialog keyboard handling on Windows; on the terminal the keys are the only input, so they
// are handled as in a dialog, except that Enter does nothing (see platform/README.md).
void PumpMessages();

// ---- Placement ------------------------------------------------------------------------
struct Rect {
  i32 left, top, right, bottom;
};
bool GetWindowRect(Window window, Rect* rect);  // null window: the desktop
bool GetClientRect(Window window, Rect* rect);  // origin 0, 0
// Moves without changing size or Z order and without activating.
bool MoveWindowTo(Window window, i32 x, i32 y);
void PrimaryScreenSize(i32* width, i32* height);
bool SetForegroundWindow(Window window);

// ---- Icons ----------------------------------------------------------------------------
// An icon is a small number: a module icon group, a system shell icon or 0 for none.
using Icon = u32;
inline constexpr Icon kIconDocument = 1;  // the shell's icon for a file name
inline constexpr Icon kIconFolder = 2;    // the shell's icon for a folder name
inline constexpr Icon kIconQuestion = 3;  // the system shell library's question icon
Icon LoadModuleIcon(u16 group);
Icon ShellIconForName(const char* name);  // judged by the name alone; 0 when none
Icon LoadLibraryIcon(const char* library, u16 resource);  // 0 when missing
void SetDialogIcon(Window dialog, Icon icon);
void SetControlIcon(Window dialog, i32 id, Icon icon);

// ---- Painting -------------------------------------------------------------------------
// BeginPaint gives a canvas over the window's client area, drawn off screen and shown at
// EndPaint (the double buffer). Colours are the system colours the dialogs name.
enum SystemColour : u8 { kColourHighlight, kColourHighlightText };
struct Canvas;
Canvas* BeginPaint(Window window);
void EndPaint(Window window, Canvas* canvas);
void FillRect(Canvas* canvas, const Rect& rect, SystemColour colour);
// Draws a sunken edge on all four sides and shrinks rect to the area inside it.
void DrawSunkenEdge(Canvas* canvas, Rect* rect);
// One line centred in where, drawn only inside clip, transparent background.
void DrawCentredText(Canvas* canvas, const char* text, const Rect& where, const Rect& clip,
                     SystemColour colour);
// Marks the whole client area for painting without erasing, and paints it at once.
bool InvalidateRect(Window window);
bool UpdateWindow(Window window);

// ---- Boxes and the folder browser -----------------------------------------------------
// A message box owned by owner (see platform.h for the flags and answers).
int MessageBoxOwned(Window owner, const char* text, const char* caption, u32 flags);
// The shell's folder browser: title line, only file-system folders, initial preselected.
// True with the chosen folder (Windows-style) in out; false when cancelled.
bool BrowseForFolder(Window owner, const char* title, const char* initial, char* out,
                     std::size_t size);

// ---- Paths shown to the user --------------------------------------------------------
// A Windows-style path as the user of this system reads and types it (on POSIX with
// slashes), and back. Path fields (kStylePathField) convert by themselves.
void ToDisplayPath(const char* path, char* out, std::size_t size);
void FromDisplayPath(const char* shown, char* out, std::size_t size);

// ---- Without a terminal ---------------------------------------------------------------
// When no dialog can be shown but a desktop session is there, starts the module again in
// the desktop's terminal emulator; true when that was done (the caller then ends). Never
// tries twice for one file.
bool ReopenInTerminalEmulator(const char* ownPath);

// ---- Faces (POSIX) --------------------------------------------------------------------
// Keys the dialog manager understands; printable characters are their ANSI code.
enum Key : i32 {
  kKeyNone = 0, kKeyTab = 9, kKeyEnter = 13, kKeyEscape = 27, kKeySpace = 32,
  kKeyBrowse = 15,  // Ctrl+O in a path field: the folder browser fills it
  kKeyBackspace = 0x100, kKeyDelete, kKeyLeft, kKeyRight, kKeyUp, kKeyDown, kKeyHome,
  kKeyEnd, kKeyShiftTab,
  kKeyAlt = 0x10000,  // added to a character: Alt+character
};

// The dialog manager asks its face for input and output. Every pointer must be set.
struct Face {
  // The top dialog waits for input (block) or pending input is taken (no block): the face
  // shows the open dialogs as they are now and hands what the user did to Deliver*.
  void (*input)(Window top, bool block);
  int (*messageBox)(Window owner, const char* text, const char* caption, u32 flags);
  bool (*browse)(Window owner, const char* title, const char* initial, char* out,
                 std::size_t size);
  void (*paint)(Window window, Canvas* canvas);  // a control painted itself (EndPaint)
  void (*screenSize)(i32* width, i32* height);   // in cells
};
// Installs a face (null: the terminal face when a terminal is attached, else none).
void SetFace(const Face* face);
// What a face hands on: a key for the dialog keyboard handling of the top dialog, a click
// on a control (what the mouse does: buttons and check boxes, ignored when hidden or
// disabled), and text typed into an edit (replacing its text). False when ignored.
bool DeliverKey(i32 key);
bool DeliverClick(Window dialog, i32 id);
bool DeliverText(Window dialog, i32 id, const char* text);

// For faces: the open dialogs from the bottom up, and what a window is.
u32 OpenDialogCount();
Window OpenDialog(u32 index);
const DialogTemplate* DialogTemplateOf(Window dialog);
const ControlTemplate* ControlTemplateOf(Window control);
Window ControlAt(Window dialog, u32 index);  // in template order
const char* WindowText(Window window);
Icon WindowIcon(Window window);
bool IsSubclassed(Window control);
u32 EditCaret(Window edit);
// Cells of a canvas: character (ANSI) and colours, for the faces' drawing.
struct CanvasCell {
  char ch;
  u8 fg, bg;  // SystemColour + 1, or 0 for the control's default
};
const CanvasCell* CanvasCells(const Canvas* canvas, i32* width, i32* height);

}  // namespace vlr::plat
