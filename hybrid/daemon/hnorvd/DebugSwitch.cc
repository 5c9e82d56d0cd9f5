#include "hnorvd/DebugSwitch.h"

#include "common/Log.h"

void setDebugTracing(bool on) { Log::setMask(on ? 0xFF : 0x3F); }
