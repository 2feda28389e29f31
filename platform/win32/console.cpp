// Message boxes, the standard streams, and the terminal prompts, which a Windows module
// never needs: it asks in its dialogs.
#include "platform/win32/internal.h"

#include "platform/platform.h"

namespace vlr::plat {

int MessageBox(const char* text, const char* caption, u32 flags) {
  return MessageBoxA(nullptr, text, caption != nullptr ? caption : "Error",
                     flags | MB_SETFOREGROUND);
}

bool IsTerminal(Stream stream) {
  const DWORD which = stream == Stream::Input    ? STD_INPUT_HANDLE
                      : stream == Stream::Output ? STD_OUTPUT_HANDLE
                                                 : STD_ERROR_HANDLE;
  HANDLE h = GetStdHandle(which);
  DWORD mode;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

// A program of the GUI subsystem has no terminal to ask on: every prompt answers stop, as
// the prompts do anywhere without a terminal.
bool PromptPassword(const char*, const char*, const char*, char* out, std::size_t size) {
  if (size > 0) out[0] = '\0';
  return false;
}

bool PromptFolder(const char*, const char*, char*, std::size_t) { return false; }

int PromptReplace(const char*, const char*, const char*, const char*, const char*,
                  const char*, const char*, const char*) {
  return kAnswerCancel;
}

}  // namespace vlr::plat
