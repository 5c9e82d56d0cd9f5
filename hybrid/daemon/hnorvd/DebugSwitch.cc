/*
 * Records the setting in the configuration first, then changes the log mask.
 */
#include "hnorvd/DebugSwitch.h"

#include "common/Log.h"
#include "common/Norv_Properties.h"

void setDebugTracing(bool on) {
  norvProperties().setInt("norvd_debug", on ? 1 : 0);
  Log::setMask(on ? 0xFF : 0x3F);
}
