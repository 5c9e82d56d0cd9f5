#include "hnorvd/FECmd_xfer.h"

#include <syslog.h>

#include <cerrno>
#include <cstdint>

#include "common/GDSIds.h"
#include "common/GDSSocketClient.h"
#include "common/NORVErrors.h"
#include "common/Norv_Properties.h"
#include "common/NumberFormat.h"
#include "hnorvd/CommandSupport.h"
#include "hnorvd/FESocketConnectionServer.h"
#include "hnorvd/PendingTransfers.h"

namespace {

// How long a blade may take to call back, in receive time-outs, counted
// from the forwarding and again from its answer.
constexpr int kCallBackTimeouts = 3;
// The time-out to count with when receives are not limited (0).
constexpr int kUnlimitedTimeoutStandIn = 5;

int64_t callBackWindowMs() {
  const int t = norvProperties().getInt("norvd_receive_timeout");
  return int64_t{1000} * kCallBackTimeouts * (t > 0 ? t : kUnlimitedTimeoutStandIn);
}

}  // namespace

NORVCmdReplyPtr FECmd_xfer::execute() {
  const Ptr<GDSVariable> deidVar = datastream.find(NORVD_AE_DEID);
  if (deidVar == nullptr)
    return failCommand(*this, LOG_ALERT, "xfer: missing de_id", NORVD_ERR_INVALID_ARG);
  const uint32_t aeDeid = readDeid(deidVar);
  if (((aeDeid >> 16) & 0xFFu) == 0)
    return failCommand(*this, LOG_ERR, "Invalid AE de_id " + deidString(aeDeid),
                       NORVD_ERR_INVALID_DEID);

  FESocketConnectionServer* server = FESocketConnectionServer::current();
  errno = ENOTCONN;  // without a connection server there is no blade cache
  Ptr<GDSSocketClient> anorvd =
      server != nullptr ? server->getAnorvdClient(aeDeid) : Ptr<GDSSocketClient>();
  if (anorvd == nullptr) {
    const int err = errno;
    return failCommand(*this, LOG_ERR,
                       "xfer: can't connect to norvd_be for Vorn Blade " + deidString(aeDeid), err);
  }

  const std::string userName = server->userName;
  datastream.push_back(new GDSVariable(NORVD_HE_IP, anorvd->localAddress().c_str()));
  datastream.push_back(
      new GDSVariable(NORVD_HE_PORT, norvProperties().get("hnorvd_port").c_str()));
  datastream.push_back(new GDSVariable(NORVD_USERNAME, userName.c_str()));

  // Recorded before the request leaves: the blade may call back before it
  // answers.
  PendingTransfers& pending = pendingTransfers();
  const uint64_t handle = pending.add(anorvd->peerAddress(), userName, callBackWindowMs());
  NORVCmdReplyPtr answer = NORVCmd(datastream, Ptr<GDSSocket>(anorvd)).execute();
  if (answer->returnCode == NORVCmdReply::kSuccess) {
    pending.renew(handle, callBackWindowMs());
  } else {
    // A blade that refused the transfer (or never heard of it) does not
    // call back for it.
    pending.remove(handle);
  }
  return new NORVCmdReply(answer->datastream, socket);
}
