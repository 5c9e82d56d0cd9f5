#ifndef NORV_BLADESIM_STOPSIGNALS_H
#define NORV_BLADESIM_STOPSIGNALS_H

// The simulator takes signals only synchronously, on its main thread:
// blockAllSignals() runs before any other thread exists, so that every
// thread inherits the full mask, and the main thread then waits in
// waitForStopSignal(). Writes to a connection that has gone then fail with
// EPIPE instead of killing the process.
//
// A stop signal the simulator was started with ignored stays ignored: a
// script that starts blades in the background means Ctrl-C for its
// foreground program, and stops the blades itself afterwards.
void blockAllSignals();
// Waits for SIGINT, SIGTERM, SIGQUIT or SIGHUP (those not ignored at
// start) and returns it.
// REQUIRES: blockAllSignals() has run.
int waitForStopSignal();

#endif
