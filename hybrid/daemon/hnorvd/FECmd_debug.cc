#include "hnorvd/FECmd_debug.h"

#include <syslog.h>

#include <string>

#include "common/GDSIds.h"
#include "common/GDSSocketClient.h"
#include "common/Log.h"
#include "common/NORVErrors.h"
#include "common/Norv_Properties.h"
#include "common/NumberFormat.h"
#include "hnorvd/CommandSupport.h"
#include "hnorvd/DaemonTopology.h"
#include "hnorvd/DiagnosticDump.h"
#include "hnorvd/HeProcessTable.h"
#include "topology/Norv_Topology_Mgr.h"

namespace {

// Log masks (bit n enables level n): levels 0 to 7 while debugging, 0 to 5
// otherwise.
constexpr int kDebugLevels = 0xFF;
constexpr int kNormalLevels = 0x3F;

// The option as the client wrote it: the value bytes without the one
// terminating NUL, so that "1" with anything after it is not "1".
std::string optionText(const GDSVariable& v) {
  std::string text(v.getData(), v.getLength());
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// The blades follow the switch too; what they answer does not change ours.
void relayToBlades(const GDSDatastream& request) {
  Norv_Topology_Mgr* mgr = daemonTopology();
  if (mgr == nullptr) return;
  for (const Ptr<GDSSocketClient>& blade : mgr->connect_blades())
    NORVCmd(request, Ptr<GDSSocket>(blade)).execute();
}

void logSwitch(const std::string& text) {
  Log::get() << LogLevel(LOG_NOTICE) << "debug: " << text << endlog;
}

}  // namespace

NORVCmdReplyPtr FECmd_debug::execute() {
  const GDSVariable& first = *datastream.front();
  if (first.getLength() == 0)
    return failCommand(*this, LOG_ERR, "debug: missing debug option", NORVD_ERR_INVALID_ARG);
  // A request about one client's tracing leaves the daemon-wide setting
  // alone.
  const bool oneProcess = datastream.find(NORVD_CMD_DEBUG_PROCESS) != nullptr;
  const Ptr<GDSVariable> dumpVar = datastream.find(NORVD_CMD_DEBUG_DUMP_OPTIONS);
  const unsigned char dumpOptions =
      dumpVar == nullptr ? 0 : static_cast<unsigned char>(readUnsigned32(dumpVar->getString(), 0));
  const std::string option = optionText(first);

  if (option == "0") {
    if (!oneProcess) norvProperties().setInt("norvd_debug", 0);
    // Held across the check and the switch, so that an init that sets
    // debugTrace cannot slip in between and lose its tracing.
    MutexGuard tableGuard(&heProcessTable.mutex);
    const int tracing = heProcessTable.debugTraceCount();
    if (norvProperties().getInt("norvd_debug") != 0) {
      logSwitch("debug logging stays on, norvd_debug is set");
    } else if (tracing != 0) {
      logSwitch("debug logging stays on, " + std::to_string(tracing) +
                " registered client(s) asked for tracing");
    } else {
      relayToBlades(datastream);
      Log::setMask(kNormalLevels);
      logSwitch("debug logging off");
    }
    return succeedCommand(*this);
  }
  if (option == "1") {
    if (!oneProcess) norvProperties().setInt("norvd_debug", 1);
    Log::setMask(kDebugLevels);
    logSwitch("debug logging on");
    relayToBlades(datastream);
    return succeedCommand(*this);
  }
  if (option == "2") {
    // The signal monitor builds this command without a connection; a dump
    // has nowhere to go then.
    if (socket.isNull())
      return failCommand(*this, LOG_ERR, "debug: a diagnostic dump needs a client connection",
                         NORVD_ERR_INVALID_ARG);
    return norvd_he_diag(*this, dumpOptions);
  }
  return failCommand(*this, LOG_ERR, "debug: invalid on/off", NORVD_ERR_INVALID_ARG);
}
