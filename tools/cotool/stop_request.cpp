#include "stop_request.h"

#include <signal.h>

namespace cotool {
namespace {

volatile sig_atomic_t stopSignalSeen = 0;

extern "C" void noteStopSignal(int signal) { stopSignalSeen = signal; }

}  // namespace

void watchStopSignals() {
  struct sigaction action {};
  action.sa_handler = noteStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a sleep or a wait ends at the signal, so the loop around it sees the stop.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int stopSignal() { return stopSignalSeen; }

int stoppedExitCode() { return 128 + stopSignalSeen; }

}  // namespace cotool
