// Stop signals noted instead of ending the process (see platform.h).
#include <signal.h>

#include "platform/platform.h"

namespace vlr::plat {
namespace {

volatile sig_atomic_t gSignal = 0;

void OnStop(int number) {
  if (gSignal != 0) {
    // Asked twice: the default action, as the user expects of a second Ctrl-C.
    ::signal(number, SIG_DFL);
    ::raise(number);
    return;
  }
  gSignal = number;
}

}  // namespace

void WatchStopSignals() {
  struct sigaction action = {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a read waiting at a prompt returns
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGHUP, &action, nullptr);
}

int StopSignal() { return gSignal; }

}  // namespace vlr::plat
