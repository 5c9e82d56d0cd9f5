/*
 * Sends a reply at once on its socket; a socket error becomes a logged false, so the handler can
 * go on.
 */
#include "bladesim/BladeRequest.h"

#include "common/Log.h"

bool BladeRequest::sendNow(const NORVCmdReplyPtr& r) const {
  try {
    r->socket->sendDatastream(r->datastream, true);
    return true;
  } catch (const GDSSocket::Error& e) {
    Log::get() << LogLevel(LOG_ERR) << "cannot answer " << socket()->peerAddressPort() << ": "
               << e.what() << endlog;
    return false;
  }
}
