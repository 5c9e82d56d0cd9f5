#ifndef NORV_BLADESIM_BLADEREQUEST_H
#define NORV_BLADESIM_BLADEREQUEST_H

#include <string>

#include "bladesim/HeIdentity.h"
#include "common/NORVCmd.h"
#include "common/NORVCmdReply.h"

class BladeSimulator;

// What a connection has learnt about its client over several requests.
// Belongs to the connection's thread.
struct BladeConnectionState {
  // The client of the launches made on this connection, once there was one.
  bool hasClient = false;
  HeIdentity client;
  // The working directory files sent on this connection went to.
  std::string workDir;
};

// One request being handled: the command (the request and the connection
// it came on), the simulator and the connection's state. Lives on the stack
// of the connection's thread while a handler runs.
struct BladeRequest {
  Ptr<NORVCmd> command;
  BladeSimulator& sim;
  BladeConnectionState& connection;

  const GDSDatastream& datastream() const { return command->datastream; }
  const Ptr<GDSSocket>& socket() const { return command->socket; }
  // A reply to this request.
  NORVCmdReplyPtr reply(int returnCode, int errNo) const {
    return new NORVCmdReply(*command, returnCode, errNo);
  }
  // Sends `reply` at once, for a handler that has more to do after its
  // answer is out. False (logged) when the connection failed.
  bool sendNow(const NORVCmdReplyPtr& reply) const;
};

#endif
