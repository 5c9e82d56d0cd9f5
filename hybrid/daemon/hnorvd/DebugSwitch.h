#ifndef NORV_HNORVD_DEBUGSWITCH_H
#define NORV_HNORVD_DEBUGSWITCH_H

// Switches the daemon-wide debug tracing: the log passes every level (mask
// 255) when on, levels 0 to 5 (mask 63) when off, and the configuration key
// "norvd_debug" records the setting (1 or 0), which the diagnostic dump shows
// and a client's exit consults before it switches tracing off again. Safe
// from any thread.
void setDebugTracing(bool on);

#endif
