#ifndef NORV_TESTS_PEERS_PROTOCOLCLIENT_H
#define NORV_TESTS_PEERS_PROTOCOLCLIENT_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/GDSDatastream.h"
#include "common/GDSSocketClient.h"
#include "common/NORVCmdReply.h"
#include "common/Ptr.h"

namespace norvtest {

// A client of the daemon as a host application would be: sends request
// datastreams and reads the replies, decoding status and error number. Used
// by one thread.
class ProtocolClient {
 public:
  ProtocolClient(const char* host, int port);
  // Connects from `localAddress` (a blade's management address, say).
  ProtocolClient(const char* host, int port, const char* localAddress);

  // Sends a whole datastream.
  void send(const GDSDatastream& ds);
  // The next reply, waiting up to `timeout_s` seconds; throws
  // GDSSocket::Error (ETIMEDOUT, ESPIPE when the daemon closed).
  Ptr<NORVCmdReply> receive(int timeout_s = 10);
  Ptr<NORVCmdReply> request(const GDSDatastream& ds, int timeout_s = 10);
  // True when the daemon closes the connection within `timeout_s`.
  bool waitForClose(int timeout_s = 10);

  const Ptr<GDSSocketClient>& socket() const { return _socket; }

 private:
  Ptr<GDSSocketClient> _socket;
};

// A datastream from (id, text) pairs; a null text makes a variable without
// a value.
GDSDatastream makeDatastream(const std::vector<std::pair<uint16_t, const char*>>& vars);

// The status variable's ID of a reply (its first variable), 0 if empty.
uint16_t replyId(const NORVCmdReply& reply);

}  // namespace norvtest

#endif
