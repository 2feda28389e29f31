// The terminal face of the dialog manager: dialogs, boxes and the folder browser drawn in
// character cells with ANSI sequences, keys read raw through termios.
//
// Why not a curses library: the module must stay small and depend on the C library alone;
// the few sequences used here (cursor position, colours, alternate screen, cursor on and
// off) are understood by every terminal emulator of today. The face takes the terminal
// when the first dialog or box appears and gives it back, restored, at exit, on SIGINT,
// SIGTERM and SIGHUP (the signal then ends the process as it would have), and redraws
// everything when the terminal's size changes. Ctrl+C in a dialog is Escape.
//
// Screen model: one buffer of cells (ANSI character, colours, underline, reverse) is built
// from the open dialogs bottom-up, then a box or the browser on top, and written out in one
// piece. Texts are ANSI; they are converted to the locale's charset when written.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "platform/posix/face.h"
#include "platform/posix/internal.h"
#include "platform/platform.h"

namespace vlr::plat {
namespace {

// ---- Terminal state -------------------------------------------------------------------
constexpr int kIn = 0;
constexpr int kOut = 1;
// True from the switch to raw mode until Restore has run. OpenTerminal and Restore both test it,
// so repeated calls of either do nothing.
bool g_open = false;
// The settings found before raw mode was set. Restore puts exactly these back, so they must be
// read before anything is changed.
termios g_saved{};
// Set by the SIGWINCH handler and cleared by the key loops, hence the type that a signal handler
// may write.
volatile sig_atomic_t g_resized = 0;

void Write(const char* text) { detail::WriteAll(kOut, text, std::strlen(text)); }

// Runs both from atexit and from the signal handler. The flag is cleared before the work, so an
// exit after a signal does not restore twice.
void Restore() {
  if (!g_open) return;
  g_open = false;
  // Resets the colours, shows the cursor and leaves the alternate screen, which brings back what
  // the user had before the first dialog.
  Write("\x1b[0m\x1b[?25h\x1b[?1049l");
  ::tcsetattr(kIn, TCSAFLUSH, &g_saved);
}

// The signal is blocked while its handler runs, so the raised one takes its default action once
// the handler returns, and the parent process sees a death by that signal.
void OnEndSignal(int signal) {
  Restore();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void OnResize(int) { g_resized = 1; }

bool OpenTerminal() {
  if (g_open) return true;
  if (!::isatty(kIn) || !::isatty(kOut) || ::tcgetattr(kIn, &g_saved) != 0) return false;
  termios raw = g_saved;
  // Without ICANON each byte arrives at once, and without ECHO keys do not spoil the drawing.
  // Without ISIG, Ctrl+C comes as byte 3, which ReadKey turns into Escape.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  // Ctrl+S and Ctrl+Q no longer stop the output, and Enter arrives as a plain carriage return.
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR);
  // A read waits for one byte and has no timeout of its own; the timeouts come from poll in
  // WaitByte.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(kIn, TCSAFLUSH, &raw) != 0) return false;
  g_open = true;
  // The exit routine and the handlers belong to the process, so they are registered at the first
  // opening only.
  static bool installed = false;
  if (!installed) {
    installed = true;
    std::atexit(Restore);
    struct sigaction end {};
    end.sa_handler = OnEndSignal;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(s, &end, nullptr);
    // The flags stay zero. A resize interrupts the poll in WaitByte, so a waiting ReadKey returns
    // kKeyNone and its caller can redraw at the new size.
    struct sigaction resize {};
    resize.sa_handler = OnResize;
    ::sigaction(SIGWINCH, &resize, nullptr);
  }
  Write("\x1b[?1049h\x1b[?25l\x1b[2J");
  return true;
}

// Some terminals report a size of zero or none at all; 80 by 24 then stands.
void ScreenSize(i32* width, i32* height) {
  winsize ws{};
  *width = 80;
  *height = 24;
  if (::ioctl(kOut, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    *width = ws.ws_col;
    *height = ws.ws_row;
  }
}

// ---- Screen buffer --------------------------------------------------------------------
enum Colour : u8 { kBlack = 0, kRed = 1, kBlue = 4, kCyan = 6, kWhite = 7, kGrey = 8 };
// One character cell in ANSI bytes. A double-byte character occupies two neighbouring cells, one
// byte in each, and Flush joins them again.
struct Cell {
  char ch;
  u8 fg, bg;
  bool underline, reverse;
};
// These limits size both the cell array and the output buffer in Flush. Render cuts the reported
// screen size to them, which keeps the indices in Put inside the array.
constexpr i32 kMaxCols = 320;
constexpr i32 kMaxRows = 120;
Cell g_screen[kMaxRows][kMaxCols];
i32 g_cols = 80;
i32 g_rows = 24;
// A negative column means no cursor is shown. Render resets both values, and a focused edit
// control sets them while it is drawn.
i32 g_cursorX = -1;
i32 g_cursorY = -1;
// True while Render draws. FacePaint then only fills cells, since Render writes the screen out at
// the end.
bool g_rendering = false;

// The drawing routines store cells through this function alone. It clips to the screen, so their
// rectangles may reach past its edges.
void Put(i32 x, i32 y, char ch, u8 fg, u8 bg, bool underline = false, bool reverse = false) {
  if (x < 0 || y < 0 || x >= g_cols || y >= g_rows) return;
  // A control character from a name or comment would reach the terminal as a command.
  if ((ch > 0 && ch < 0x20) || ch == 0x7F) ch = '?';
  g_screen[y][x] = {ch, fg, bg, underline, reverse};
}

void Fill(const Rect& r, u8 fg, u8 bg) {
  for (i32 y = r.top; y < r.bottom; ++y)
    for (i32 x = r.left; x < r.right; ++x) Put(x, y, ' ', fg, bg);
}

// Writes text from x on row y, at most width cells; '&' marks the next character unless
// raw. Returns the cells used.
i32 PutText(i32 x, i32 y, i32 width, const char* text, u8 fg, u8 bg, bool raw,
            bool reverse = false) {
  // Counts cells, not bytes: "&Yes" uses three cells with the Y underlined, and "&&" uses one cell
  // showing a plain ampersand.
  i32 used = 0;
  for (const char* p = text; *p && used < width; ++p) {
    bool mark = false;
    if (!raw && *p == '&') {
      // An ampersand that ends the text has nothing to mark and is not shown.
      if (p[1] == '\0') break;
      if (p[1] != '&') mark = true;
      ++p;
    }
    if (*p == '\r' || *p == '\n') continue;
    Put(x + used++, y, *p, fg, bg, mark, reverse);
  }
  return used;
}

// The width of a text as PutText shows it.
i32 TextWidth(const char* text, bool raw) {
  // Must skip the same characters as PutText, because buttons and captions are centred by this
  // number. "&OK" gives 2, or 3 when raw.
  i32 n = 0;
  for (const char* p = text; *p; ++p) {
    if (!raw && *p == '&') {
      if (p[1] == '\0') break;
      ++p;
    }
    if (*p != '\r' && *p != '\n') ++n;
  }
  return n;
}

// Word-wraps text into the rectangle (line feeds break lines); returns the lines used.
// With measureOnly nothing is drawn.
i32 PutWrapped(const Rect& r, const char* text, u8 fg, u8 bg, bool raw, bool measureOnly = false) {
  // Each pass finds the end of one line, draws it unless only measuring, and steps past the break.
  // Measuring uses the same loop, so its count agrees with a later drawing at the same width.
  const i32 width = r.right - r.left;
  if (width <= 0) return 0;
  i32 y = r.top;
  const char* p = text;
  while (*p && y < r.bottom) {
    // The longest run that fits, broken at a blank when there is one.
    const char* end = p;
    const char* lastBlank = nullptr;
    i32 n = 0;
    while (*end && *end != '\n' && n < width) {
      if (*end == ' ') lastBlank = end;
      // A marker takes no cell, so it is passed without being counted; the pair "&&" counts as
      // one.
      if (!raw && *end == '&' && end[1] && end[1] != '&') {
        ++end;
        continue;
      }
      if (!raw && *end == '&' && end[1] == '&') ++end;
      if (*end != '\r') ++n;
      ++end;
    }
    // With a width of 7, "alpha beta" stops inside "beta", goes back to the blank and gives
    // "alpha" and then "beta". A word longer than the line has no blank to go back to and is cut
    // at the width.
    if (*end && *end != '\n' && lastBlank != nullptr) end = lastBlank;
    if (!measureOnly) {
      // Twice the widest screen, because a doubled ampersand takes two bytes for one cell.
      char line[kMaxCols * 2 + 1];
      std::size_t length = static_cast<std::size_t>(end - p);
      if (length >= sizeof line) length = sizeof line - 1;
      std::memcpy(line, p, length);
      line[length] = '\0';
      PutText(r.left, y, width, line, fg, bg, raw);
    }
    ++y;
    p = end;
    // Drops the blank or line feed that ended the line. This also moves the loop on when the line
    // is empty, as with two line feeds in a row.
    if (*p == ' ' || *p == '\n') ++p;
  }
  return y - r.top;
}

// Colours: system colour 1 (highlight) is blue, 2 (highlight text) is white.
u8 SystemColourCode(u8 colour, u8 fallback) {
  // Zero means that the cell names no colour. Other values are one above the system colour's
  // number, hence the subtraction.
  if (colour == 0) return fallback;
  return colour - 1 == kColourHighlight ? kBlue : kWhite;
}

void Flush() {
  // One write for the whole screen: positions, colours and the text in the locale charset.
  static char out[kMaxRows * kMaxCols * 12];
  std::size_t n = 0;
  // A piece that does not fit is left out whole, so an escape sequence is never cut in the middle.
  auto add = [&](const char* s) {
    std::size_t l = std::strlen(s);
    if (n + l < sizeof out) {
      std::memcpy(out + n, s, l);
      n += l;
    }
  };
  add("\x1b[?25l\x1b[H");
  // Colour 255 occurs in no drawn cell, so the first cell always sends its colours, whatever the
  // terminal had set before.
  Cell last{0, 255, 255, false, false};
  for (i32 y = 0; y < g_rows; ++y) {
    char pos[24];
    // Terminal rows count from 1. Placing each row anew keeps a row of unexpected width from
    // shifting those below it.
    std::snprintf(pos, sizeof pos, "\x1b[%d;1H", static_cast<int>(y + 1));
    add(pos);
    for (i32 x = 0; x < g_cols; ++x) {
      const Cell& c = g_screen[y][x];
      if (c.fg != last.fg || c.bg != last.bg || c.underline != last.underline ||
          c.reverse != last.reverse) {
        char sgr[40];
        // Grey is the bright black, code 90; the other colours count from 30, so blue gives 34.
        const int fg = c.fg == kGrey ? 90 : 30 + c.fg;
        // The leading 0 clears all attributes, so underline and reverse need no codes to switch
        // them off. An underlined black on white cell sends 0;30;47;4.
        std::snprintf(sgr, sizeof sgr, "\x1b[0;%d;%d%s%sm", fg, 40 + c.bg,
                      c.underline ? ";4" : "", c.reverse ? ";7" : "");
        add(sgr);
        last = c;
      }
      char ansi[3] = {c.ch ? c.ch : ' ', '\0', '\0'};
      // A double-byte character fills two cells, as it takes two columns on the screen.
      if (IsLeadByte(static_cast<u8>(ansi[0])) && x + 1 < g_cols) ansi[1] = g_screen[y][++x].ch;
      char local[8];
      if (static_cast<u8>(ansi[0]) < 0x80) {
        add(ansi);
      } else if (AnsiToLocal(ansi, local, sizeof local) > 0) {
        add(local);
      } else {
        // A character the locale cannot show still takes up a column.
        add("?");
      }
    }
  }
  add("\x1b[0m");
  // The cursor was hidden at the start of the output, so it does not run across the screen; it
  // returns only where an edit control asked for it.
  if (g_cursorX >= 0) {
    char pos[32];
    std::snprintf(pos, sizeof pos, "\x1b[%d;%dH\x1b[?25h", static_cast<int>(g_cursorY + 1),
                  static_cast<int>(g_cursorX + 1));
    add(pos);
  }
  detail::WriteAll(kOut, out, n);
}

// ---- Drawing the dialogs --------------------------------------------------------------
void DrawFrame(const Rect& r, const char* caption, u8 fg, u8 bg) {
  // The order matters: the edges overwrite the filled area, the corners overwrite the edges, and
  // the caption comes last, over the top edge.
  Fill(r, fg, bg);
  for (i32 x = r.left; x < r.right; ++x) {
    Put(x, r.top, '-', fg, bg);
    Put(x, r.bottom - 1, '-', fg, bg);
  }
  for (i32 y = r.top; y < r.bottom; ++y) {
    Put(r.left, y, '|', fg, bg);
    Put(r.right - 1, y, '|', fg, bg);
  }
  for (i32 x : {r.left, r.right - 1}) {
    Put(x, r.top, '+', fg, bg);
    Put(x, r.bottom - 1, '+', fg, bg);
  }
  const i32 room = r.right - r.left - 6;
  if (caption && *caption && room > 0) {
    i32 w = TextWidth(caption, true);
    if (w > room) w = room;
    // The 2 stands for the blanks on both sides of the caption. In a frame 40 wide, a caption of
    // 10 cells starts its left blank at column 14 and its text at 15.
    const i32 x = r.left + (r.right - r.left - w - 2) / 2;
    Put(x, r.top, ' ', fg, bg);
    PutText(x + 1, r.top, w, caption, fg, bg, true, true);
    Put(x + 1 + w, r.top, ' ', fg, bg);
  }
}

const char* IconGlyph(Icon icon) {
  switch (icon) {
    case 0: return "";
    case 102: return "(*)";
    case 103: case kIconQuestion: return "(?)";
    case 104: return "(i)";
    case kIconDocument: return "[=]";
    case kIconFolder: return "[/]";
    default: return "[#]";
  }
}

// A text a cell too coarse for: a one-row label or check box may run on to the right
// until the next visible control of its row or the dialog's edge.
i32 RoomToTheRight(Window dialog, Window control, const Rect& r) {
  Rect d;
  GetWindowRect(dialog, &d);
  // Stops short of the dialog's right border and the column before it.
  i32 limit = d.right - 2;
  const DialogTemplate* layout = DialogTemplateOf(dialog);
  for (u32 i = 0; layout && i < layout->count; ++i) {
    Window other = ControlAt(dialog, i);
    Rect o;
    if (other == control || !IsWindowVisible(other) || !GetWindowRect(other, &o)) continue;
    // Only a control that covers this row and starts at or after the right edge counts. One cell
    // stays free before it: a neighbour starting at 40 gives a limit of 39.
    if (o.top <= r.top && o.bottom > r.top && o.left >= r.right && o.left - 1 < limit)
      limit = o.left - 1;
  }
  // The control never becomes narrower than its own rectangle.
  return limit > r.right ? limit : r.right;
}

void DrawControl(Window dialog, Window control, bool top) {
  const ControlTemplate* t = ControlTemplateOf(control);
  if (t == nullptr || !IsWindowVisible(control)) return;
  Rect r;
  GetWindowRect(control, &r);
  // A subclassed control paints itself, so it keeps its exact rectangle and is not widened.
  if (r.bottom - r.top == 1 && (t->kind == ControlKind::Static || t->kind == ControlKind::CheckBox) &&
      !IsSubclassed(control))
    r.right = RoomToTheRight(dialog, control, r);
  const i32 width = r.right - r.left;
  const bool enabled = IsWindowEnabled(control);
  // Only the topmost dialog shows a focus, and none does while a box or the browser lies over it.
  const bool focused = top && GetFocus() == control;
  const u8 fg = enabled ? kBlack : kGrey;
  const char* text = WindowText(control);
  switch (t->kind) {
    case ControlKind::Static:
      if (IsSubclassed(control)) {
        SendMessage(control, kWmPaint, 0, 0);
      } else {
        PutWrapped(r, text, fg, kWhite, (t->style & kStyleNoPrefix) != 0);
      }
      break;
    case ControlKind::Icon:
      PutText(r.left, r.top, width, IconGlyph(WindowIcon(control)), kBlue, kWhite, true);
      break;
    case ControlKind::Edit: {
      // Only the first row is used, even if the control's rectangle is taller.
      Fill({r.left, r.top, r.right, r.top + 1}, kBlack, kCyan);
      const u32 caret = EditCaret(control);
      if (!(t->style & kStylePassword)) {
        // Scrolls the text so that the caret stays visible. With a width of 10 and the caret at
        // 12, drawing starts at character 3 and the caret stands in column 9, the last one.
        const u32 start = caret >= static_cast<u32>(width) ? caret - width + 1 : 0;
        if (start <= std::strlen(text)) PutText(r.left, r.top, width, text + start, kBlack, kCyan, true);
        if (focused) g_cursorX = r.left + static_cast<i32>(caret - start);
      } else if (focused) {
        g_cursorX = r.left;  // a password shows no characters
      }
      if (focused) g_cursorY = r.top;
      break;
    }
    case ControlKind::PushButton: {
      const i32 inner = width - 2;
      i32 w = TextWidth(text, false);
      if (w > inner) w = inner;
      Put(r.left, r.top, (t->style & kStyleDefaultButton) ? '<' : '[', fg, kWhite, false, focused);
      // The whole face is filled first, so a focused button is reversed over its full width and
      // not just under the label.
      for (i32 x = r.left + 1; x < r.right - 1; ++x) Put(x, r.top, ' ', fg, kWhite, false, focused);
      Put(r.right - 1, r.top, (t->style & kStyleDefaultButton) ? '>' : ']', fg, kWhite, false,
          focused);
      // Centres the label between the brackets: a button 12 wide has 10 cells inside, so a label
      // of 4 starts 4 cells from the left edge.
      PutText(r.left + 1 + (inner - w) / 2, r.top, w, text, fg, kWhite, false, focused);
      break;
    }
    case ControlKind::CheckBox: {
      const bool checked = IsDlgButtonChecked(dialog, t->id);
      PutText(r.left, r.top, width, checked ? "[x]" : "[ ]", fg, kWhite, true, focused);
      // The mark takes three cells and one stays blank, hence the offset of 4.
      PutText(r.left + 4, r.top, width - 4, text, fg, kWhite, false);
      break;
    }
  }
}

void DrawDialog(Window dialog, bool top) {
  Rect r;
  GetWindowRect(dialog, &r);
  DrawFrame(r, WindowText(dialog), kBlack, kWhite);
  const DialogTemplate* layout = DialogTemplateOf(dialog);
  for (u32 i = 0; layout && i < layout->count; ++i) DrawControl(dialog, ControlAt(dialog, i), top);
}

// What lies over the dialogs: a box or the browser, drawn by its own routine.
void (*g_overlay)() = nullptr;

// Rebuilds the whole screen from the current state on every call, so callers change state and call
// this instead of repairing parts of the picture.
void Render() {
  ScreenSize(&g_cols, &g_rows);
  if (g_cols > kMaxCols) g_cols = kMaxCols;
  if (g_rows > kMaxRows) g_rows = kMaxRows;
  Fill({0, 0, g_cols, g_rows}, kWhite, kBlue);
  g_cursorX = g_cursorY = -1;
  g_rendering = true;
  const u32 n = OpenDialogCount();
  static i32 drawnCols = 0;
  static i32 drawnRows = 0;
  // Both sizes are zero before the first drawing, which therefore does not count as a resize and
  // leaves the dialogs where they were placed.
  const bool resized = drawnCols != 0 && (drawnCols != g_cols || drawnRows != g_rows);
  drawnCols = g_cols;
  drawnRows = g_rows;
  for (u32 i = 0; i < n; ++i) {
    Window d = OpenDialog(i);
    if (resized) {
      // A resized screen: every dialog centred on it again, kept inside it.
      Rect r;
      GetWindowRect(d, &r);
      const i32 x = (g_cols - (r.right - r.left)) / 2;
      const i32 y = (g_rows - (r.bottom - r.top)) / 2;
      // A dialog 60 wide on a screen of 100 goes to column 20. One larger than the screen would
      // get a negative position and goes to 0, keeping its upper left corner visible.
      MoveWindowTo(d, x > 0 ? x : 0, y > 0 ? y : 0);
    }
    DrawDialog(d, g_overlay == nullptr && i + 1 == n);
  }
  if (g_overlay) g_overlay();
  g_rendering = false;
  Flush();
}

// ---- Keys -----------------------------------------------------------------------------
bool WaitByte(int timeoutMs, u8* byte) {
  // False on a timeout, on a failed read and when a signal interrupts the wait; the last is how a
  // resize ends an endless wait.
  pollfd p{kIn, POLLIN, 0};
  const int ready = ::poll(&p, 1, timeoutMs);
  if (ready <= 0) return false;
  return ::read(kIn, byte, 1) == 1;
}

// One key, waiting up to timeoutMs (-1: until a key comes or the size changes).
i32 ReadKey(int timeoutMs) {
  u8 b;
  if (!WaitByte(timeoutMs, &b)) return kKeyNone;
  if (b == 27) {
    u8 c;
    // The Escape key and the sequences of other keys begin with the same byte. The rest of a
    // sequence follows at once, so 30 ms of silence means the key itself.
    if (!WaitByte(30, &c)) return kKeyEscape;
    if (c != '[' && c != 'O') return kKeyAlt | c;
    u8 d;
    if (!WaitByte(30, &d)) return kKeyEscape;
    switch (d) {
      case 'A': return kKeyUp;
      case 'B': return kKeyDown;
      case 'C': return kKeyRight;
      case 'D': return kKeyLeft;
      case 'H': return kKeyHome;
      case 'F': return kKeyEnd;
      case 'Z': return kKeyShiftTab;
      default: break;
    }
    u8 e = 0;
    // Takes in the rest of a numbered sequence up to its tilde, so that no leftover bytes are read
    // as typed text. The first digit stays in d: ESC [ 3 ~ is Delete.
    while (d >= '0' && d <= '9' && WaitByte(30, &e) && e != '~') {
    }
    if (d == '3') return kKeyDelete;
    if (d == '1' || d == '7') return kKeyHome;
    if (d == '4' || d == '8') return kKeyEnd;
    return kKeyNone;
  }
  if (b == 3) return kKeyEscape;  // Ctrl+C
  if (b == '\r' || b == '\n') return kKeyEnter;
  if (b == '\t') return kKeyTab;
  if (b == 127 || b == 8) return kKeyBackspace;
  if (b < 0x80) return b;
  // A character of the locale's charset (UTF-8): its bytes, then its ANSI code.
  char local[8] = {static_cast<char>(b)};
  // The first byte tells how many follow: 0xC3 has one more, 0xE2 two and 0xF0 three.
  const int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  for (int i = 1; i <= more; ++i)
    if (!WaitByte(30, reinterpret_cast<u8*>(&local[i]))) return kKeyNone;
  char ansi[8];
  // Only characters with a single-byte ANSI code are accepted. A '?' here stands for a failed
  // conversion, since a typed one is below 0x80 and has already been returned.
  if (LocalToAnsi(local, ansi, sizeof ansi) != 1 || ansi[0] == '?') return kKeyNone;
  return static_cast<u8>(ansi[0]);
}

// ---- The face -------------------------------------------------------------------------
i64 NowMs() {
  // The monotonic clock does not jump when the system time is set, so the drawing interval stays
  // right.
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<i64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void FaceInput(Window, bool block) {
  if (!OpenTerminal()) return;
  static i64 lastDrawn = 0;
  // Draws once and returns after one delivered key or a resize. The caller decides whether to go
  // on waiting, and its next call draws the new state.
  if (block) {
    Render();
    for (;;) {
      const i32 key = ReadKey(-1);
      if (g_resized) {
        g_resized = 0;
        return;
      }
      if (key != kKeyNone) {
        DeliverKey(key);
        return;
      }
    }
  }
  // While the engine works: take what was typed, draw at most ten times a second.
  bool changed = g_resized != 0;
  g_resized = 0;
  // A timeout of zero makes ReadKey return kKeyNone as soon as no input is waiting, so this
  // empties the queue without holding up the work.
  for (i32 key = ReadKey(0); key != kKeyNone; key = ReadKey(0)) changed |= DeliverKey(key);
  const i64 now = NowMs();
  // A key that changed something, or a resize, is drawn at once; otherwise the interval limits the
  // cost of drawing.
  if (changed || now - lastDrawn >= 100) {
    lastDrawn = now;
    Render();
  }
}

// Copies a control's canvas, stored row by row, into the screen cells at the control's position.
void FacePaint(Window window, Canvas* canvas) {
  if (!OpenTerminal()) return;
  Rect r;
  GetWindowRect(window, &r);
  i32 w, h;
  const CanvasCell* cells = CanvasCells(canvas, &w, &h);
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) {
      const CanvasCell& c = cells[y * w + x];
      Put(r.left + x, r.top + y, c.ch, SystemColourCode(c.fg, kBlack), SystemColourCode(c.bg, kWhite));
    }
  // A paint that comes outside Render has nobody else to write it out.
  if (!g_rendering) Flush();
}

// Boxes.
struct BoxState {
  const char* text;
  const char* caption;
  u32 flags;
  // Each label begins with '&', so its shortcut letter is at index 1; the key loop relies on this.
  const char* labels[3];
  int answers[3];
  int count;
  int focus;
};
// An overlay routine takes no arguments, so the box's contents reach DrawBox through this
// variable.
BoxState g_box;

void DrawBox() {
  const BoxState& b = g_box;
  const char* glyph = "";
  switch (b.flags & 0xF0) {
    case kBoxError: glyph = "(x)"; break;
    case kBoxQuestion: glyph = "(?)"; break;
    case kBoxWarning: glyph = "(!)"; break;
    case kBoxInformation: glyph = "(i)"; break;
    default: break;
  }
  // A glyph takes three cells and one blank follows it, so the text starts four cells further
  // right than without one.
  const i32 indent = *glyph ? 5 : 1;
  i32 buttonsWidth = 0;
  // Each button is its label plus 4 cells, and one more separates it from the next: "&OK" needs 6
  // and counts as 7.
  for (int i = 0; i < b.count; ++i) buttonsWidth += TextWidth(b.labels[i], false) + 5;
  i32 textWidth = 0;
  for (const char* p = b.text; *p;) {
    const char* e = p;
    while (*e && *e != '\n') ++e;
    const i32 w = static_cast<i32>(e - p);
    if (w > textWidth) textWidth = w;
    p = *e ? e + 1 : e;
  }
  // The box is as wide as the longest of text, buttons and caption needs, but the screen limit is
  // applied last and wins; the text then wraps.
  i32 inner = textWidth + indent + 1;
  if (inner < buttonsWidth + 2) inner = buttonsWidth + 2;
  if (inner < TextWidth(b.caption, true) + 6) inner = TextWidth(b.caption, true) + 6;
  if (inner > g_cols - 6) inner = g_cols - 6;
  const i32 textCols = inner - indent - 1;
  // Measured at the width used for drawing below, because the height depends on the number of
  // wrapped lines.
  const i32 lines = PutWrapped({0, 0, textCols, g_rows}, b.text, 0, 0, true, true);
  const i32 width = inner + 2;
  // Five rows besides the text: the two borders, a blank row above the text, one below it and the
  // row of buttons.
  const i32 height = lines + 5;
  const i32 left = (g_cols - width) / 2 > 0 ? (g_cols - width) / 2 : 0;
  const i32 top = (g_rows - height) / 2 > 0 ? (g_rows - height) / 2 : 0;
  DrawFrame({left, top, left + width, top + height}, b.caption, kBlack, kWhite);
  PutText(left + 2, top + 2, 3, glyph, kBlue, kWhite, true);
  PutWrapped({left + 1 + indent, top + 2, left + 1 + indent + textCols, top + 2 + lines}, b.text,
             kBlack, kWhite, true);
  i32 x = left + (width - buttonsWidth) / 2;
  const i32 y = top + height - 2;
  for (int i = 0; i < b.count; ++i) {
    const i32 w = TextWidth(b.labels[i], false) + 4;
    const bool f = i == b.focus;
    Put(x, y, '[', kBlack, kWhite, false, f);
    for (i32 k = 1; k < w - 1; ++k) Put(x + k, y, ' ', kBlack, kWhite, false, f);
    Put(x + w - 1, y, ']', kBlack, kWhite, false, f);
    PutText(x + 2, y, w - 4, b.labels[i], kBlack, kWhite, false, f);
    x += w + 1;
  }
}

int FaceMessageBox(Window, const char* text, const char* caption, u32 flags) {
  // Without a usable terminal the question goes to the plain MessageBox instead.
  if (!OpenTerminal()) return MessageBox(text, caption, flags);
  BoxState& b = g_box;
  b = {};
  b.text = text ? text : "";
  b.caption = caption ? caption : "Error";
  b.flags = flags;
  switch (flags & 0x0F) {
    case kBoxOkCancel:
      b = {b.text, b.caption, flags, {"&OK", "&Cancel"}, {kAnswerOk, kAnswerCancel}, 2, 0};
      break;
    case kBoxYesNo:
      b = {b.text, b.caption, flags, {"&Yes", "&No"}, {kAnswerYes, kAnswerNo}, 2, 0};
      break;
    case 3:  // yes, no, cancel
      b = {b.text, b.caption, flags, {"&Yes", "&No", "&Cancel"}, {kAnswerYes, kAnswerNo, kAnswerCancel}, 3, 0};
      break;
    default:
      b = {b.text, b.caption, flags, {"&OK"}, {kAnswerOk}, 1, 0};
      break;
  }
  // What lay on top before, such as the folder browser, comes back when the box closes.
  void (*previous)() = g_overlay;
  g_overlay = DrawBox;
  int answer = 0;
  while (answer == 0) {
    Render();
    const i32 key = ReadKey(-1);
    // Each pass draws again in any case, so a resize needs no more than its flag cleared.
    g_resized = 0;
    switch (key) {
      case kKeyEnter: case kKeySpace: answer = b.answers[b.focus]; break;
      case kKeyTab: case kKeyRight: b.focus = (b.focus + 1) % b.count; break;
      // Adding the count first avoids a negative remainder: from button 0 of 3 this goes to button
      // 2.
      case kKeyShiftTab: case kKeyLeft: b.focus = (b.focus + b.count - 1) % b.count; break;
      case kKeyEscape:
        // Escape answers Cancel where the box has it, and OK for a box with OK alone.
        for (int i = 0; i < b.count; ++i)
          if (b.answers[i] == kAnswerCancel) answer = kAnswerCancel;
        // A yes and no box has neither a Cancel nor a single button, so Escape leaves it open and
        // the user must choose.
        if (b.count == 1) answer = b.answers[0];
        break;
      default:
        for (int i = 0; i < b.count && key > 32 && key < 128; ++i) {
          char c = static_cast<char>(key & 0xFF);
          // Letters are compared as capitals, as the labels have them: 'y' matches "&Yes".
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
          if (b.labels[i][1] == c) answer = b.answers[i];
        }
        break;
    }
  }
  g_overlay = previous;
  return answer;
}

// The folder browser: the folder shown, its sub-folders, "choose this folder" first.
constexpr int kMaxEntries = 512;
// The folder is a native path in the locale's charset, while the names are ANSI text for display.
// The names point into the pool, so the structure is one block, freed at once.
struct Browser {
  const char* title;
  char folder[detail::kNativeSize];
  char* names[kMaxEntries];
  char pool[kMaxEntries * 64];
  int count;   // entries after the two fixed ones
  int focus;   // 0 choose, 1 parent, 2.. sub-folders
  int first;   // first entry shown
};
// Set only while the loop in FaceBrowse runs; DrawBrowser relies on it.
Browser* g_browser = nullptr;

void ListFolder(Browser& b) {
  b.count = 0;
  b.focus = b.first = 0;
  DIR* dir = ::opendir(b.folder);
  // A folder that cannot be read shows just the two fixed entries, so the user can still go up.
  if (dir == nullptr) return;
  std::size_t used = 0;
  while (dirent* e = ::readdir(dir)) {
    // Names with a leading dot are passed over, which covers "." and ".." as well as hidden
    // folders.
    if (e->d_name[0] == '.' || b.count == kMaxEntries) continue;
    char path[detail::kNativeSize + 300];
    const int written = std::snprintf(path, sizeof path, "%s/%s", std::strcmp(b.folder, "/") ? b.folder : "",
                                e->d_name);
    if (written < 0 || static_cast<std::size_t>(written) >= sizeof path) continue;
    struct stat st;
    // stat follows symbolic links, so a link to a folder is listed too.
    if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    char ansi[64];
    LocalToAnsi(e->d_name, ansi, sizeof ansi);
    const std::size_t n = std::strlen(ansi) + 1;
    if (used + n > sizeof b.pool) break;
    char* name = b.pool + used;
    std::memcpy(name, ansi, n);
    used += n;
    int i = b.count++;
    // Insertion sort by byte value, so capitals come before small letters. Only pointers move; the
    // texts stay where they are in the pool.
    while (i > 0 && std::strcmp(b.names[i - 1], name) > 0) {
      b.names[i] = b.names[i - 1];
      --i;
    }
    b.names[i] = name;
  }
  ::closedir(dir);
}

void DrawBrowser() {
  Browser& b = *g_browser;
  // A screen of 80 by 24 gives a window of 70 by 20. The lower limits below keep room for the
  // list; Put clips what does not fit.
  i32 width = g_cols - 8 < 70 ? g_cols - 8 : 70;
  i32 height = g_rows - 4 < 20 ? g_rows - 4 : 20;
  if (width < 20) width = 20;
  if (height < 8) height = 8;
  const i32 left = (g_cols - width) / 2 > 0 ? (g_cols - width) / 2 : 0;
  const i32 top = (g_rows - height) / 2 > 0 ? (g_rows - height) / 2 : 0;
  DrawFrame({left, top, left + width, top + height}, "", kBlack, kWhite);
  const i32 titleLines = PutWrapped({left + 2, top + 1, left + width - 2, top + 3}, b.title, kBlack, kWhite, true);
  char shown[detail::kNativeSize];
  LocalToAnsi(b.folder, shown, sizeof shown);
  PutText(left + 2, top + 1 + titleLines, width - 4, shown, kBlue, kWhite, true);
  const i32 listTop = top + 2 + titleLines;
  // The rows left between the path and the help line. With the window's top at 2, a height of 20
  // and a title of one line, the list starts at row 5 and has 15 rows.
  const i32 rows = top + height - 2 - listTop;
  const int total = b.count + 2;
  // Scrolls just far enough to show the focus: with 15 rows and the first entry at 0, moving to
  // entry 15 makes entry 1 the first.
  if (b.focus < b.first) b.first = b.focus;
  if (b.focus >= b.first + rows) b.first = b.focus - rows + 1;
  for (i32 i = 0; i < rows && b.first + i < total; ++i) {
    const int e = b.first + i;
    const char* label = e == 0 ? "[ Choose this folder ]" : e == 1 ? ".." : b.names[e - 2];
    const bool f = e == b.focus;
    for (i32 x = left + 2; x < left + width - 2; ++x) Put(x, listTop + i, ' ', kBlack, kWhite, false, f);
    PutText(left + 2, listTop + i, width - 4, label, kBlack, kWhite, true, f);
    if (e > 1) Put(left + 2 + TextWidth(label, true), listTop + i, '/', kBlack, kWhite, false, f);
  }
  PutText(left + 2, top + height - 2, width - 4, "Enter: open or choose  Backspace: up  Esc: cancel",
          kGrey, kWhite, true);
}

void GoUp(Browser& b) {
  char* slash = std::strrchr(b.folder, '/');
  if (slash == nullptr) return;
  // "/home" becomes "/" and not an empty path, while "/home/me" becomes "/home". At the root the
  // path stays as it is.
  if (slash == b.folder) slash[1] = '\0';
  else *slash = '\0';
  ListFolder(b);
}

// Writes to out only when a folder was chosen; false means cancelled, no terminal, no memory or a
// path that could not be converted.
bool FaceBrowse(Window, const char* title, const char* initial, char* out, std::size_t size) {
  if (!OpenTerminal()) return false;
  Browser* b = static_cast<Browser*>(std::calloc(1, sizeof(Browser)));
  if (b == nullptr) return false;
  b->title = title ? title : "";
  // The initial folder, or the nearest folder above it that exists, or the home folder.
  char native[detail::kNativeSize] = "";
  if (initial && *initial && AnsiToLocal(initial, native, sizeof native) > 0) {
    for (char* p = native; *p; ++p)
      if (*p == '\\') *p = '/';
  }
  // A path that does not start at the root is not used; the home folder takes its place, and the
  // root when there is no home folder.
  if (native[0] != '/' && !detail::HomeFolder(native, sizeof native)) std::strcpy(native, "/");
  std::strcpy(b->folder, native);
  // "/data//" becomes "/data", so that cutting at the last slash removes a real name. A lone "/"
  // is kept.
  for (std::size_t n = std::strlen(b->folder); n > 1 && b->folder[n - 1] == '/'; --n)
    b->folder[n - 1] = '\0';
  // With "/a/b/c" missing, "/a/b" and then "/a" are tried. The root ends the search without a
  // test.
  for (;;) {
    struct stat st;
    if (::stat(b->folder, &st) == 0 && S_ISDIR(st.st_mode)) break;
    char* slash = std::strrchr(b->folder, '/');
    if (slash == nullptr || slash == b->folder) {
      std::strcpy(b->folder, "/");
      break;
    }
    *slash = '\0';
  }
  ListFolder(*b);
  void (*previous)() = g_overlay;
  g_browser = b;
  g_overlay = DrawBrowser;
  int outcome = 0;  // 1 chosen, 2 cancelled
  while (outcome == 0) {
    Render();
    const i32 key = ReadKey(-1);
    g_resized = 0;
    // Counted on each pass, because opening a folder or going up changes the list.
    const int total = b->count + 2;
    switch (key) {
      case kKeyUp: if (b->focus > 0) --b->focus; break;
      case kKeyDown: case kKeyTab: if (b->focus + 1 < total) ++b->focus; break;
      case kKeyHome: b->focus = 0; break;
      case kKeyEnd: b->focus = total - 1; break;
      case kKeyBackspace: GoUp(*b); break;
      case kKeyEscape: outcome = 2; break;
      case kKeyEnter:
        if (b->focus == 0) {
          outcome = 1;
        } else if (b->focus == 1) {
          GoUp(*b);
        } else {
          const std::size_t n = std::strlen(b->folder);
          char local[256];
          // The list holds ANSI names, so the name must return to the locale's charset before it
          // is joined to the native path.
          AnsiToLocal(b->names[b->focus - 2], local, sizeof local);
          // Leaves room for the slash and the closing zero. A path that would be too long is not
          // opened and the list stays.
          if (n + std::strlen(local) + 2 < sizeof b->folder) {
            if (std::strcmp(b->folder, "/") != 0) std::strcat(b->folder, "/");
            std::strcat(b->folder, local);
            ListFolder(*b);
          }
        }
        break;
      default: break;
    }
  }
  // Both pointers are reset before the browser is freed, so a later Render cannot draw from
  // released memory.
  g_overlay = previous;
  g_browser = nullptr;
  bool chosen = outcome == 1 && FromNativePath(b->folder, out, size);
  std::free(b);
  return chosen;
}

const Face kTerminal = {FaceInput, FaceMessageBox, FaceBrowse, FacePaint, ScreenSize};

}  // namespace

const Face* TerminalFace() {
  // A terminal that says it understands no control sequences cannot show a dialog.
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return nullptr;
  // Only looks at the two streams. The terminal's mode is left alone until the first call that
  // needs it, through OpenTerminal.
  return ::isatty(kIn) && ::isatty(kOut) ? &kTerminal : nullptr;
}

// On success this does not return, because the emulator replaces the process. A return is
// therefore always false, after a message on standard error.
bool ReopenInTerminalEmulator(const char* ownPath) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool desktop = (display && *display) || (wayland && *wayland);
  const char* reason = "no terminal to show the dialog in, and no desktop session to open one in";
  // The variable is set before the emulator starts and is inherited by the copy inside it. If that
  // copy has no terminal either, it stops here instead of starting emulators without end.
  if (desktop && std::getenv("VLRSFX_REOPENED") != nullptr) {
    reason = "the terminal emulator gave the module no terminal";
  } else if (desktop) {
    char native[detail::kNativeSize];
    if (ToNativePath(ownPath, native, sizeof native)) {
      ::setenv("VLRSFX_REOPENED", "1", 1);
      // execvp takes pointers to non-const characters, so the words are arrays and not string
      // literals.
      char program[] = "x-terminal-emulator";
      char option[] = "-e";
      char* argv[] = {program, option, native, nullptr};
      ::execvp(program, argv);
      // Reached only when execvp failed, for example when no such program is on the PATH.
      reason = "x-terminal-emulator could not be started";
    }
  }
  char line[256];
  std::snprintf(line, sizeof line, "vlrsfx: %s; nothing was extracted.\n", reason);
  detail::WriteAll(2, line, std::strlen(line));
  return false;
}

}  // namespace vlr::plat
