// Ctrl-C (SIGINT) and SIGTERM: the first asks the search to stop after the
// photo in hand, a second ends the process at once.
#pragma once

namespace sortivo {

// Catches both signals, except one that was ignored when the program started
// (as a shell does for a job in the background), which stays ignored.
void installStopSignals();

// The number of the first stop signal received; 0 while none came.
int stopSignal();

}  // namespace sortivo
