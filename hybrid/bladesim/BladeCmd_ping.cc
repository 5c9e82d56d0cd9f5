// ping: hnorvd's blade monitor asking whether this blade is there and its
// own. Answered with the sequence number echoed, or refused as an
// incompatible version or as owned by another hnorvd.

#include <cctype>

#include "bladesim/BladeCommandTable.h"
#include "bladesim/BladeRequest.h"
#include "bladesim/BladeSimulator.h"
#include "common/GDSIds.h"
#include "common/Log.h"
#include "common/NORVErrors.h"
#include "common/NumberFormat.h"

namespace {

// The protocol version this blade speaks; only the integer part counts.
constexpr int kProtocolVersion = 2;

bool compatibleVersion(const Ptr<GDSVariable>& v) {
  if (v.isNull()) return false;
  const char* text = v->getString();
  return std::isdigit(static_cast<unsigned char>(text[0])) &&
         readSigned32(text, 10) == kProtocolVersion;
}

}  // namespace

NORVCmdReplyPtr BladeCmd_ping(BladeRequest& r) {
  const GDSDatastream& ds = r.datastream();
  const BladeFaults& faults = r.sim.options().faults;
  const Ptr<GDSVariable> seq = ds.find(NORVD_CMD_PING_SEQNBR);
  const Ptr<GDSVariable> from = ds.find(NORVD_HNORVD_IP);
  const std::string who = std::string("ping seq=") + (seq.isNull() ? "-" : seq->getString()) +
                          " from " + (from.isNull() ? r.socket()->peerAddress() : from->getString());

  if (faults.versionMismatch || !compatibleVersion(ds.find(NORVD_VERSION_ID))) {
    Log::get() << LogLevel(LOG_NOTICE) << who << ": refused, incompatible version" << endlog;
    return r.reply(NORVCmdReply::kFailure, NORVD_ERR_VERSION_MISMATCH);
  }
  if (!faults.ownedBy.empty()) {
    Log::get() << LogLevel(LOG_NOTICE) << who << ": refused, owned by hnorvd at "
               << faults.ownedBy << endlog;
    NORVCmdReplyPtr reply = r.reply(NORVCmdReply::kFailure, NORVD_ERR_OWNED_BY_OTHER);
    reply->datastream.push_back(new GDSVariable(NORVD_HNORVD_IP, faults.ownedBy.c_str()));
    return reply;
  }
  Log::get() << LogLevel(LOG_NOTICE) << who << ": answered" << endlog;
  NORVCmdReplyPtr reply = r.reply(NORVCmdReply::kSuccess, 0);
  if (!seq.isNull())
    reply->datastream.push_back(new GDSVariable(NORVD_CMD_PING_RSP_SEQNBR, seq->getString()));
  return reply;
}
