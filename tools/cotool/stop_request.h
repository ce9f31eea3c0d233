// A stop the user asks for with SIGINT (Ctrl-C) or SIGTERM: every loop of cotool that waits (an
// SDO transfer, scan's window, listen) ends at it, what was read stays printed, and cotool ends
// with 128 + the signal's number, as a shell reports a program a signal ended.
#pragma once

namespace cotool {

// Catches SIGINT and SIGTERM from now on; the handler only notes which came.
void watchStopSignals();
// The signal that asked for the stop, 0 while none came.
int stopSignal();
// 130 for SIGINT, 143 for SIGTERM.
int stoppedExitCode();

}  // namespace cotool
