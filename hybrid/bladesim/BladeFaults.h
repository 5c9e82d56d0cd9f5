#ifndef NORV_BLADESIM_BLADEFAULTS_H
#define NORV_BLADESIM_BLADEFAULTS_H

#include <cstdint>
#include <set>
#include <string>

// How this blade departs from a healthy one, chosen on the command line so
// that the daemon's handling of a misbehaving blade can be tried and tested.
// Plain value, constant once the simulator runs.
struct BladeFaults {
  // Connections: never listen at all (connecting is refused), or accept
  // and close each connection at once.
  bool refuseConnections = false;
  bool closeConnections = false;
  // Request IDs on which the connection is closed instead of answered, and
  // request IDs that are taken and never answered.
  std::set<uint16_t> closeOn;
  std::set<uint16_t> noAnswer;
  // Every answer waits this long first.
  int delayMs = 0;

  // Ping refusals: an incompatible version, or a blade that belongs to the
  // hnorvd at `ownedBy` (non-empty).
  bool versionMismatch = false;
  std::string ownedBy;

  // What the DML status report of a launch says: the code, whether it is
  // reported as a launch failure, or no report at all.
  int dmlStatusCode = 0;
  bool launchFailure = false;
  bool noDmlStatus = false;
  // The end of a process is never reported.
  bool noSigchld = false;
  // A transfer is answered as accepted but the blade never calls hnorvd
  // back for its files.
  bool noXferCallback = false;
  // The whole simulator ends, as a crashing blade daemon would, at the
  // moment it would send its first report.
  bool exitBeforeReport = false;
};

#endif
