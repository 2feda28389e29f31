// Stop requests from outside: SIGINT, SIGTERM and SIGHUP remembered instead of ending the
// process while a run is writing (see platform.h).
#include <signal.h>

#include "platform/platform.h"

namespace vlr::plat {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t gStopRequested = 0;
struct sigaction gSaved[sizeof kStopSignals / sizeof kStopSignals[0]];
int gDepth = 0;  // nesting of CatchStops(true)

void OnStopSignal(int) { gStopRequested = 1; }

}  // namespace

void CatchStops(bool on) {
  if (on) {
    if (gDepth++ > 0) return;
    gStopRequested = 0;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait on the terminal comes back, file reads retry by themselves.
    action.sa_flags = 0;
    for (std::size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i)
      ::sigaction(kStopSignals[i], &action, &gSaved[i]);
    return;
  }
  if (gDepth == 0 || --gDepth > 0) return;
  for (std::size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i)
    ::sigaction(kStopSignals[i], &gSaved[i], nullptr);
}

bool StopRequested() { return gStopRequested != 0; }

}  // namespace vlr::plat
