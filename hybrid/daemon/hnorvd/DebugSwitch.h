#ifndef NORV_HNORVD_DEBUGSWITCH_H
#define NORV_HNORVD_DEBUGSWITCH_H

// Switches the daemon's debug tracing: the log passes every level (mask 255)
// when on, levels 0 to 5 (mask 63) when off. Safe from any thread.
void setDebugTracing(bool on);

#endif
