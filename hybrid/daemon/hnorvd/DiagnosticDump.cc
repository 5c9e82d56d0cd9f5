#include "hnorvd/DiagnosticDump.h"

#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/GDSIds.h"
#include "common/GDSSocketClient.h"
#include "common/Log.h"
#include "common/Norv_Properties.h"
#include "common/Thread.h"
#include "hnorvd/DaemonTopology.h"
#include "hnorvd/DumpLogs.h"
#include "hnorvd/HeProcessTable.h"
#include "topology/Norv_Topology_Mgr.h"

namespace {

// A blade that accepted the connection but sends nothing for this many
// receive time-outs in a row is given up, so one hung blade cannot hold
// the dump (and the client waiting for it) for ever.
constexpr int kSilentTimeoutsPerBlade = 3;

// One piece of document text as a variable. The length form keeps every
// byte of a log file, a stray NUL included.
Ptr<GDSVariable> xmlPiece(const std::string& text) {
  return new GDSVariable(static_cast<uint32_t>(text.size() + 1), NORVD_CMD_DEBUG_RSP_XML,
                         text.c_str());
}

// The document text written but not yet sent, and how it leaves: as one
// piece in the reply's datastream, which goes out with the last flag clear
// and is then emptied, so only the first datastream carries the status.
// Used by one thread.
class PendingText {
 public:
  PendingText(const Ptr<GDSSocket>& socket, GDSDatastream& datastream)
      : _socket(socket), _datastream(datastream) {}

  std::ostream& out() { return _text; }
  std::string take() {
    std::string text = _text.str();
    _text.str(std::string());
    return text;
  }
  // Throws GDSSocket::Error.
  void flush() {
    const std::string text = take();
    if (text.empty()) return;
    _datastream.push_back(xmlPiece(text));
    _socket->sendDatastream(_datastream, false);
    _datastream.clear();
  }

 private:
  const Ptr<GDSSocket> _socket;
  GDSDatastream& _datastream;
  std::ostringstream _text;
};

void writeProcessTables(std::ostream& out) {
  // Another thread holding the table may hold it for a while (a relay to
  // every blade); the dump shows that instead of waiting or reading the
  // tables unlocked.
  const int rc = heProcessTable.mutex.TryLock();
  MutexGuard tableGuard(&heProcessTable.mutex, rc);
  if (tableGuard.armed()) {
    heProcessTable.dumpXML(out);
    return;
  }
  out << "<HeProcessTable unavailable='busy' />\n";
  Log::get() << LogLevel(LOG_WARNING)
             << "norvd_he_diag: process tables busy, left out of the dump" << endlog;
}

bool stopRequested() {
  const Thread* self = Thread::current();
  return self != nullptr && self->isStopRequested();
}

void sendFailed(int err) {
  Log::get() << LogLevel(LOG_ERR) << "norvd_he_diag: send failed: " << std::strerror(err)
             << endlog;
}

// Sends the request to one blade and forwards the document pieces of its
// answer to the client as they arrive.
void relayBladePart(NORVCmd& cmd, GDSSocketClient& blade, int timeout) {
  blade.setSendTimeout(timeout);
  const int sent = blade.sendDatastreamRc(cmd.datastream, true);
  if (sent != 0) {
    sendFailed(sent);
    return;
  }
  int silentTimeouts = 0;
  for (;;) {
    Ptr<GDSVariable> v;
    bool last = false;
    const int rc = blade.recvVarRc(v, &last, timeout);
    if (rc == 0) {
      silentTimeouts = 0;
      if (v->getId() == NORVD_CMD_DEBUG_RSP_XML) {
        const int forwarded = cmd.socket->sendVarRc(v, false);
        if (forwarded != 0) {
          sendFailed(forwarded);
          return;
        }
      }
      if (last) return;
      continue;
    }
    if (rc != EINTR && rc != ETIMEDOUT) return;
    if (stopRequested()) return;
    if (rc == ETIMEDOUT && timeout > 0 && ++silentTimeouts >= kSilentTimeoutsPerBlade) {
      Log::get() << LogLevel(LOG_ERR) << "norvd_he_diag: no answer from "
                 << blade.peerAddressPort() << " in " << kSilentTimeoutsPerBlade * timeout
                 << " seconds, its part is left out" << endlog;
      return;
    }
  }
}

}  // namespace

NORVCmdReplyPtr norvd_he_diag(NORVCmd& cmd, unsigned char options) {
  NORVCmdReplyPtr reply(new NORVCmdReply(cmd, NORVCmdReply::kSuccess, 0));
  PendingText text(cmd.socket, reply->datastream);
  std::ostream& out = text.out();

  out << "<NorvD_DIAG version='1.0' >\n";
  out << "<hnorvd version='2.0' >\n";
  writeProcessTables(out);
  out << "<norvProperties >\n";
  norvProperties().writeProperties(out);
  out << "</norvProperties >\n";
  Norv_Topology_Mgr* mgr = daemonTopology();
  if (mgr != nullptr) mgr->dump(out);

  if ((options & kDumpCurrentLog) != 0) {
    text.flush();
    Log::logXML(out, Log::filePath());
  }
  if ((options & kDumpRotatedLogs) != 0) {
    text.flush();
    dump_logs(out, Log::fileDirectory(), Log::fileBaseName());
  }
  if ((options & kDumpTmpLogs) != 0) {
    text.flush();
    dump_logs(out, "/tmp", "dlog_");
  }
  out << "</hnorvd >\n";
  text.flush();

  if (mgr != nullptr) {
    const int timeout = norvProperties().getInt("norvd_receive_timeout");
    std::vector<Ptr<GDSSocketClient>> blades = mgr->connect_blades();
    for (Ptr<GDSSocketClient>& blade : blades) {
      relayBladePart(cmd, *blade, timeout);
      // Done with this blade: let its connection go now rather than at the
      // end of the whole dump.
      blade = nullptr;
    }
  }

  out << "</NorvD_DIAG >\n";
  reply->datastream.push_back(xmlPiece(text.take()));
  return reply;
}
