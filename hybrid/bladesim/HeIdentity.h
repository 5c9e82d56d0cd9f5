#ifndef NORV_BLADESIM_HEIDENTITY_H
#define NORV_BLADESIM_HEIDENTITY_H

#include <cstdint>
#include <string>

#include "common/GDSDatastream.h"

// The host process (HE) a launch was made for: the client whose processes
// and working directory belong together, and who the reports name. Plain
// value.
struct HeIdentity {
  uint32_t deid = 0;
  uint32_t pid = 0;
  // As received: what the reports send back, so the daemon parses exactly
  // what it wrote.
  std::string deidText;
  std::string pidText;

  bool operator<(const HeIdentity& o) const {
    return deid != o.deid ? deid < o.deid : pid < o.pid;
  }
  bool operator==(const HeIdentity& o) const { return deid == o.deid && pid == o.pid; }
  // "he_deid=0x01000000 he_pid=4242", for log lines.
  std::string describe() const;
};

// From the request's NORVD_HE_DEID and NORVD_HE_PID; false unless both are
// there.
bool heIdentityFromVariables(const GDSDatastream& request, HeIdentity* out);
// From a launch's environment entries NORV_HYBRID_INTERNAL_PARENT_DE_ID= and
// NORV_HYBRID_INTERNAL_PARENT_PID=, which the daemon adds to every launch;
// false unless both are there.
bool heIdentityFromLaunchEnvironment(const GDSDatastream& request, HeIdentity* out);

// The value of the first NORVD_CMD_EXEC_ENV entry named `name` (which ends
// in "="), or null.
const char* launchEnvironmentValue(const GDSDatastream& request, const char* name);

#endif
