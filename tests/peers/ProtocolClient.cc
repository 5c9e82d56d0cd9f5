/*
 * Wraps one GDSSocketClient as a daemon client. request is send followed by receive. receive wraps
 * the raw datastream in an NORVCmdReply, which decodes the status and error number from it.
 */
#include "peers/ProtocolClient.h"

#include <cerrno>

namespace norvtest {

ProtocolClient::ProtocolClient(const char* host, int port)
    : _socket(new GDSSocketClient(host, port)) {}

ProtocolClient::ProtocolClient(const char* host, int port, const char* localAddress)
    : _socket(new GDSSocketClient(host, port, 10, localAddress)) {}

void ProtocolClient::send(const GDSDatastream& ds) { _socket->sendDatastream(ds, true); }

Ptr<NORVCmdReply> ProtocolClient::receive(int timeout_s) {
  GDSDatastream ds;
  _socket->recvDatastream(ds, timeout_s);
  // The reply is given this client's socket as its connection.
  Ptr<GDSSocket> s(_socket);
  return Ptr<NORVCmdReply>(new NORVCmdReply(ds, s));
}

Ptr<NORVCmdReply> ProtocolClient::request(const GDSDatastream& ds, int timeout_s) {
  send(ds);
  return receive(timeout_s);
}

// Reads and discards datastreams until the socket throws. ETIMEDOUT means the connection is still
// open, so the result is false; any other error counts as closed.
bool ProtocolClient::waitForClose(int timeout_s) {
  try {
    for (;;) {
      GDSDatastream ds;
      _socket->recvDatastream(ds, timeout_s);
    }
  } catch (const GDSSocket::Error& e) {
    return e.getErrno() != ETIMEDOUT;
  }
}

GDSDatastream makeDatastream(const std::vector<std::pair<uint16_t, const char*>>& vars) {
  GDSDatastream ds;
  for (const auto& v : vars) ds.push_back(new GDSVariable(v.first, v.second));
  return ds;
}

uint16_t replyId(const NORVCmdReply& reply) {
  // An empty reply gives 0, so no caller reads past the end.
  return reply.datastream.empty() ? 0 : reply.datastream.front()->getId();
}

}  // namespace norvtest
