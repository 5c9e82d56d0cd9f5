/*
 * Builds the two reports hnorvd receives about a launched process and sends each over a client
 * connection of its own, bound to the blade's local address. Both reports begin with the command
 * as a value-less variable, then the HE's and AE's pid and de_id; the DML status adds the code and
 * an optional launch-failure flag, the SIGCHLD report the process handle and exit status. send()
 * logs the outcome and returns a reply either way, building a failure reply when connecting
 * throws.
 */
#include "bladesim/HnorvdReporter.h"

#include "common/GDSIds.h"
#include "common/GDSSocketClient.h"
#include "common/Log.h"
#include "common/NORVCmd.h"

namespace {

void add(GDSDatastream& ds, uint16_t id, const std::string& text) {
  ds.push_back(new GDSVariable(id, text.c_str()));
}

// The variables both reports start with: who the process belongs to and
// which process it is.
GDSDatastream reportHead(uint16_t command, const BladeProcess& p) {
  const BladeProcess::Info& info = p.info();
  GDSDatastream ds;
  // The command travels as the id of a first, empty variable; send() reads it back through
  // report.front() when it must build a failure reply.
  ds.push_back(new GDSVariable(0, command, nullptr));
  add(ds, NORVD_HE_PID, info.he.pidText);
  add(ds, NORVD_HE_DEID, info.he.deidText);
  // The AE pid is sent as decimal text of the local pid, while the HE fields and the AE de_id go
  // back as received.
  add(ds, NORVD_AE_PID, std::to_string(info.pid));
  add(ds, NORVD_AE_DEID, info.aeDeidText);
  return ds;
}

}  // namespace

HnorvdReporter::HnorvdReporter(const std::string& localAddress)
    : _localAddress(localAddress) {}

GDSDatastream HnorvdReporter::dmlStatus(const BladeProcess& p, int code, bool launchFailure) {
  GDSDatastream ds = reportHead(NORVD_CMD_DML_STATUS, p);
  add(ds, NORVD_CMD_DML_STATUS_CODE, std::to_string(code));
  if (launchFailure) ds.push_back(new GDSVariable(0, NORVD_CMD_DML_STATUS_LAUNCH_FAILURE, nullptr));
  return ds;
}

GDSDatastream HnorvdReporter::sigchld(const BladeProcess& p, int exitStatus) {
  GDSDatastream ds = reportHead(NORVD_CMD_SIGCHLD, p);
  add(ds, NORVD_AE_PROCESS_HANDLE, p.info().handleText);
  add(ds, NORVD_CMD_SIGCHLD_STATUS, std::to_string(exitStatus));
  return ds;
}

NORVCmdReplyPtr HnorvdReporter::send(const std::string& address, int port,
                                     const GDSDatastream& report,
                                     const std::string& what) const {
  const std::string target = address + ":" + std::to_string(port);
  Ptr<GDSSocket> socket;
  try {
    socket = new GDSSocketClient(address.c_str(), port, kConnectTimeoutS, _localAddress.c_str());
  } catch (const GDSSocket::Error& e) {
    Log::get() << LogLevel(LOG_ERR) << what << ": cannot connect to hnorvd at " << target
               << " from " << _localAddress << ": " << e.what() << endlog;
    // The socket is still null here; the failure reply carries the command id and the connect
    // errno.
    return new NORVCmdReply(report.front()->getId(), NORVCmdReply::kFailure, socket,
                            e.getErrno());
  }
  Ptr<NORVCmd> command(new NORVCmd(report, socket));
  NORVCmdReplyPtr reply = command->execute();
  if (reply->returnCode == NORVCmdReply::kSuccess) {
    Log::get() << LogLevel(LOG_NOTICE) << what << ": reported to hnorvd at " << target
               << endlog;
  } else {
    Log::get() << LogLevel(LOG_ERR) << what << ": hnorvd at " << target
               << " answered failure, errno=" << reply->errNo << endlog;
  }
  return reply;
}
