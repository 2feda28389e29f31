// Message boxes and prompts on the console: the boxes shown while no dialog face is there
// (platform/window.h), and the line prompts of the vlr tool.
//
// MessageBox writes the caption and the text (ANSI, converted to the locale's charset,
// CR LF as LF) to standard output when that is a terminal, else to standard error. A box
// with more than one button asks on the terminal which one to press (Enter presses the
// first); without a terminal it answers as a user pressing the first button would: OK for
// OK and OK/Cancel, Yes for Yes/No and Yes/No/Cancel, Abort, Retry or Cancel for the other
// kinds. A missing caption shows "Error", the system's default caption.
//
// The prompts show the texts the dialogs would show and take the same answers. They talk
// to the controlling terminal (/dev/tty; standard input and error when it cannot be
// opened) and only when standard input is a terminal; otherwise they answer stop at once
// (cancel, no password, no folder) without blocking. End of input (Ctrl-D) is Cancel.
// Button and label texts are shown without their '&' accelerator marks.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/posix/internal.h"
#include "platform/platform.h"

namespace vlr::plat {
namespace {

using detail::WriteAll;

// Writes an ANSI text in the locale's charset with CR LF turned into LF.
void WriteAnsi(int fd, const char* text) {
  if (text == nullptr || *text == '\0') return;
  const std::size_t length = std::strlen(text);
  const std::size_t size = length * 4 + 1;
  char* local = static_cast<char*>(std::malloc(size));
  if (local == nullptr) return;
  const std::size_t n = AnsiToLocal(text, local, size);
  // Line breaks stay; every other control character (from a name or comment: it could
  // move the cursor, clear the screen or retitle the window) is shown escaped as \xHH.
  char* shown = static_cast<char*>(std::malloc(n * 4 + 1));
  if (shown == nullptr) {
    std::free(local);
    return;
  }
  std::size_t out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(local[i]);
    if (c == '\r' && local[i + 1] == '\n') continue;
    const bool c1 = c == 0xC2 && static_cast<unsigned char>(local[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(local[i + 1]) <= 0x9F;
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F || c1) {
      static const char kHex[] = "0123456789abcdef";
      const unsigned char v = c1 ? static_cast<unsigned char>(local[++i]) : c;
      shown[out++] = '\\';
      shown[out++] = 'x';
      shown[out++] = kHex[v >> 4];
      shown[out++] = kHex[v & 15];
    } else {
      shown[out++] = static_cast<char>(c);
    }
  }
  WriteAll(fd, shown, out);
  std::free(shown);
  std::free(local);
}

void CopyCut(char* out, std::size_t size, const char* text) {
  if (size == 0) return;
  std::size_t n = std::strlen(text);
  if (n >= size) n = size - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, std::strlen(text)); }

// An ANSI text on a line of its own; nothing for an empty or missing text.
void WriteAnsiLine(int fd, const char* text) {
  if (text == nullptr || *text == '\0') return;
  WriteAnsi(fd, text);
  WriteText(fd, "\n");
}

// A button or label text without accelerator marks ("Ja, &Alle" -> "Ja, Alle").
void StripMarks(const char* text, char* out, std::size_t size) {
  std::size_t n = 0;
  for (const char* p = text ? text : ""; *p && n + 1 < size; ++p) {
    if (*p == '&') {
      if (p[1] != '&') continue;
      ++p;
    }
    out[n++] = *p;
  }
  out[n] = '\0';
}

// The character after a single '&', or 0.
char Accelerator(const char* text) {
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p != '&') continue;
    if (p[1] == '&') {
      ++p;
      continue;
    }
    return p[1];
  }
  return 0;
}

struct Terminal {
  int in = -1;
  int out = -1;
  bool own = false;
};

bool OpenTerminal(Terminal* t) {
  if (!::isatty(0)) return false;
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    t->in = t->out = fd;
    t->own = true;
  } else {
    t->in = 0;
    t->out = 2;
  }
  return true;
}

void CloseTerminal(Terminal* t) {
  if (t->own) ::close(t->in);
}

// Shows the prompt (ANSI), then reads one line from the terminal, without its line break,
// into out in ANSI. Echo is switched off before the prompt appears, so nothing typed
// after it shows. False at end of input. With exact given, it tells whether the line fitted
// and every character converted unchanged (out is empty otherwise).
bool ReadLine(const Terminal& t, const char* prompt, char* out, std::size_t size, bool echo,
              bool* exact = nullptr) {
  termios saved{};
  const bool quiet = !echo && ::tcgetattr(t.in, &saved) == 0;
  if (quiet) {
    termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    silent.c_lflag |= ECHONL;
    ::tcsetattr(t.in, TCSAFLUSH, &silent);
  }
  WriteAnsi(t.out, prompt);
  char line[detail::kNativeSize];
  std::size_t n = 0;
  bool gotAny = false;
  for (;;) {
    char c;
    const ssize_t r = ::read(t.in, &c, 1);
    if (r <= 0) break;
    gotAny = true;
    if (c == '\n') break;
    if (n + 1 < sizeof line) line[n++] = c;
  }
  line[n] = '\0';
  if (n > 0 && line[n - 1] == '\r') line[--n] = '\0';
  if (quiet) ::tcsetattr(t.in, TCSAFLUSH, &saved);
  if (!gotAny) {
    WriteText(t.out, "\n");
    return false;
  }
  if (exact != nullptr) *exact = n + 1 < sizeof line && LocalToAnsiExact(line, out, size);
  else if (size > 0) LocalToAnsi(line, out, size);
  explicit_bzero(line, sizeof line);  // it may have held a password
  return true;
}

void ShowHeading(const Terminal& t, const char* title, const char* text) {
  WriteText(t.out, "\n");
  WriteAnsiLine(t.out, title);
  WriteAnsiLine(t.out, text);
}

}  // namespace

namespace {

// The buttons of each box kind, in order, with their answers (Win32 values).
struct Button {
  const char* name;
  int answer;
};
struct ButtonSet {
  int count;
  Button buttons[3];
  int safe;  // the button a question that cannot be asked takes: No, Cancel or Abort
};
const ButtonSet kButtonSets[] = {
    {1, {{"OK", kAnswerOk}}, 0},
    {2, {{"OK", kAnswerOk}, {"Cancel", kAnswerCancel}}, 1},
    {3, {{"Abort", 3}, {"Retry", 4}, {"Ignore", 5}}, 0},
    {3, {{"Yes", kAnswerYes}, {"No", kAnswerNo}, {"Cancel", kAnswerCancel}}, 2},
    {2, {{"Yes", kAnswerYes}, {"No", kAnswerNo}}, 1},
    {2, {{"Retry", 4}, {"Cancel", kAnswerCancel}}, 1},
    {3, {{"Cancel", kAnswerCancel}, {"Try Again", 10}, {"Continue", 11}}, 0},
};

// Asks on the terminal which button to press: its number, its first letter or its name;
// an empty line presses the first button, as Enter does. End of input gives the safe
// button.
int AskButton(const Terminal& t, const ButtonSet& set) {
  for (;;) {
    for (int i = 0; i < set.count; ++i) {
      const char number[] = {' ', '[', static_cast<char>('1' + i), ']', ' ', '\0'};
      WriteText(t.out, number + (i == 0 ? 1 : 0));
      WriteText(t.out, set.buttons[i].name);
    }
    char answer[kPathSize];
    if (!ReadLine(t, ": ", answer, sizeof answer, true)) return set.buttons[set.safe].answer;
    if (answer[0] == '\0') return set.buttons[0].answer;
    for (int i = 0; i < set.count; ++i) {
      const char key[2] = {set.buttons[i].name[0], '\0'};
      if ((answer[0] == '1' + i && answer[1] == '\0') || CompareNoCase(answer, key) == 0 ||
          CompareNoCase(answer, set.buttons[i].name) == 0)
        return set.buttons[i].answer;
    }
  }
}

}  // namespace

bool IsTerminal(Stream stream) {
  return ::isatty(stream == Stream::Input ? 0 : stream == Stream::Output ? 1 : 2) != 0;
}

int MessageBox(const char* text, const char* caption, u32 flags) {
  const int fd = ::isatty(1) ? 1 : 2;
  WriteAnsi(fd, caption != nullptr ? caption : "Error");
  WriteText(fd, "\n");
  WriteAnsi(fd, text);
  WriteText(fd, "\n");
  const u32 kind = flags & 0x0F;
  const ButtonSet& set = kButtonSets[kind < 7 ? kind : 0];
  Terminal t;
  // A question nobody can answer takes the safe answer, never consent.
  if (set.count == 1 || !OpenTerminal(&t)) return set.buttons[set.safe].answer;
  const int answer = AskButton(t, set);
  CloseTerminal(&t);
  return answer;
}

bool PromptPassword(const char* title, const char* text, const char* label, char* out,
                    std::size_t size) {
  Terminal t;
  if (!OpenTerminal(&t)) return false;
  ShowHeading(t, title, text);
  char prompt[kPathSize];
  StripMarks(label, prompt, sizeof prompt - 2);
  std::strcat(prompt, ": ");
  char answer[kPathSize];
  // A password the code page cannot hold as typed would open what another password
  // opens: it is asked again.
  bool exact = false;
  bool ok;
  while ((ok = ReadLine(t, prompt, answer, sizeof answer, false, &exact)) && !exact)
    WriteText(t.out, "The password holds characters that cannot be used here; enter it again.\n");
  if (ok) CopyCut(out, size, answer);
  explicit_bzero(answer, sizeof answer);
  CloseTerminal(&t);
  return ok;
}

bool PromptFolder(const char* title, const char* text, char* folder, std::size_t size) {
  Terminal t;
  if (!OpenTerminal(&t)) return false;
  ShowHeading(t, title, text);
  char prompt[kPathSize + 4] = "[";
  std::strncat(prompt, folder, kPathSize - 1);
  std::strcat(prompt, "]: ");
  char answer[kPathSize];
  bool ok = ReadLine(t, prompt, answer, sizeof answer, true);
  if (ok && answer[0] == '\x1b' && answer[1] == '\0') ok = false;  // a lone Esc cancels
  if (ok && answer[0] != '\0') CopyCut(folder, size, answer);  // empty keeps the proposal
  CloseTerminal(&t);
  return ok;
}

int PromptReplace(const char* title, const char* question, const char* existing,
                  const char* incoming, const char* yes, const char* yesAll, const char* no,
                  const char* cancel) {
  Terminal t;
  if (!OpenTerminal(&t)) return kAnswerCancel;
  ShowHeading(t, title, question);
  WriteAnsiLine(t.out, existing);
  WriteAnsiLine(t.out, incoming);
  const char* buttons[4] = {yes, yesAll, no, cancel};
  const int answers[4] = {1, 1108, kAnswerNo, kAnswerCancel};
  int result = kAnswerCancel;
  for (;;) {
    for (int i = 0; i < 4; ++i) {
      char shown[kPathSize];
      StripMarks(buttons[i], shown, sizeof shown);
      const char number[] = {' ', '[', static_cast<char>('1' + i), ']', ' ', '\0'};
      WriteText(t.out, number + (i == 0 ? 1 : 0));
      WriteAnsi(t.out, shown);
    }
    char answer[kPathSize];
    if (!ReadLine(t, ": ", answer, sizeof answer, true)) break;
    int chosen = -1;
    for (int i = 0; i < 4 && chosen < 0; ++i) {
      char shown[kPathSize];
      StripMarks(buttons[i], shown, sizeof shown);
      const char key[2] = {Accelerator(buttons[i]), '\0'};
      if ((answer[0] == '1' + i && answer[1] == '\0') ||
          (key[0] != 0 && CompareNoCase(answer, key) == 0) ||
          (shown[0] != '\0' && CompareNoCase(answer, shown) == 0))
        chosen = i;
    }
    if (chosen >= 0) {
      result = answers[chosen];
      break;
    }
  }
  CloseTerminal(&t);
  return result;
}

}  // namespace vlr::plat
