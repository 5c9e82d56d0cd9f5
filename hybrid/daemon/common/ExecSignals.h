#ifndef NORV_COMMON_EXECSIGNALS_H
#define NORV_COMMON_EXECSIGNALS_H

// For a child forked from a multi-threaded daemon, between fork and exec:
// every signal back to its default disposition and none blocked. The
// daemons block every signal in every thread and ignore some; a program
// started with that state would, for one, never end on SIGTERM.
// Async-signal-safe (only sigaction and sigprocmask).
void resetSignalsForExec();

#endif
