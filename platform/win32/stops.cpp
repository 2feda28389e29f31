// Requests to stop from outside: Ctrl+C, Ctrl+Break and the closing of a console the
// module is attached to, remembered while caught (see platform.h).
#include "platform/win32/internal.h"

#include "platform/platform.h"

namespace vlr::plat {
namespace {

volatile LONG g_stopRequested = 0;
int g_depth = 0;  // nesting of CatchStops(true)

BOOL WINAPI OnConsoleEvent(DWORD) {
  InterlockedExchange(&g_stopRequested, 1);
  return TRUE;  // handled: the process goes on and ends the run itself
}

}  // namespace

void CatchStops(bool on) {
  if (on) {
    if (g_depth++ == 0) {
      InterlockedExchange(&g_stopRequested, 0);
      SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    }
  } else if (g_depth > 0 && --g_depth == 0) {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  }
}

bool StopRequested() { return g_stopRequested != 0; }

}  // namespace vlr::plat
