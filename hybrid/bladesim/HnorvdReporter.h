#ifndef NORV_BLADESIM_HNORVDREPORTER_H
#define NORV_BLADESIM_HNORVDREPORTER_H

#include <string>

#include "bladesim/BladeProcess.h"
#include "common/GDSDatastream.h"
#include "common/NORVCmdReply.h"

// Sends the blade's reports to hnorvd: each on a connection of its own,
// opened from the blade's management address (hnorvd knows blades by the
// address their connections come from), as one request answered by one
// reply. Constant after construction; safe to use from several threads.
class HnorvdReporter {
 public:
  // Seconds allowed for connecting to hnorvd.
  static constexpr int kConnectTimeoutS = 5;

  explicit HnorvdReporter(const std::string& localAddress);

  // Sends `report` to hnorvd at address:port and reads its reply, logging
  // one line that starts with `what`. The reply, or a failure reply with
  // the errno when hnorvd could not be reached or did not answer.
  NORVCmdReplyPtr send(const std::string& address, int port, const GDSDatastream& report,
                       const std::string& what) const;

  // The DML status report of a launch.
  static GDSDatastream dmlStatus(const BladeProcess& p, int code, bool launchFailure);
  // The report of a process's end.
  static GDSDatastream sigchld(const BladeProcess& p, int exitStatus);

 private:
  const std::string _localAddress;
};

#endif
