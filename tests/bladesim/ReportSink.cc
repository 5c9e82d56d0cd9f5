/*
 * Plays hnorvd's receiving end for connections a blade opens. A joinable monitor thread accepts on
 * a loopback port and gives each connection a SinkConnection. That server records each received
 * datastream in the sink's queue under the mutex and answers success. For a begin_xfer it then
 * streams the stored archive and shuts the connection down. The test thread reads the queue
 * through next(), which waits on the condition variable that record() signals.
 */
#include "bladesim/ReportSink.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdlib>

#include "common/GDSIds.h"
#include "common/GDSSocketConnection.h"
#include "common/GDSSocketConnectionServer.h"
#include "common/GDSSocketMonitor.h"
#include "common/NORVCmd.h"
#include "common/NORVCmdReply.h"

namespace norvtest {

namespace {

class SinkConnection : public GDSSocketConnectionServer {
 public:
  SinkConnection(ReportSink& sink, const Ptr<GDSSocketConnection>& c,
                 const Ptr<GDSSocketConnectionServerList>& list)
      : GDSSocketConnectionServer(c, list), _sink(sink) {}

  void serve() override {
    const Ptr<GDSSocket> socket(getConnection());
    try {
      GDSDatastream request;
      while (receiveDatastream(request)) {
        // Recorded before the answer goes out, so the request is already queued by the time the
        // blade sees its reply.
        _sink.record(socket->peerAddress(), request);
        NORVCmd command(request, socket);
        NORVCmdReply reply(command, NORVCmdReply::kSuccess, 0);
        socket->sendDatastream(reply.datastream, true);
        // The archive follows the reply as raw bytes, outside any datastream framing. The
        // connection's end, not a length, tells the reader where the stream stops.
        if (request.front()->getId() == NORVD_CMD_BEGIN_XFER) {
          const std::string bytes = _sink.archive();
          size_t sent = 0;
          while (sent < bytes.size()) {
            const ssize_t n =
                ::send(socket->getFd(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            // A zero or failed send stops the loop; the break below then ends the connection
            // anyway.
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
          }
          break;
        }
        // Cleared so the next receive starts from an empty datastream rather than adding to this
        // one.
        request.clear();
      }
    } catch (const GDSSocket::Error&) {
      // The blade went away; nothing to answer.
    }
    // Reached after a begin_xfer, a closed blade or a socket error, so every way out ends the
    // connection.
    socket->shutdown();
  }

 private:
  ReportSink& _sink;
};

}  // namespace

class ReportSink::Monitor : public GDSSocketMonitor {
 public:
  Monitor(ReportSink& sink, const Ptr<GDSSocketServer>& server)
      : GDSSocketMonitor(server), _sink(sink) {
    setJoinable(true);
  }
  Ptr<GDSSocketConnectionServer> createConnectionServer(
      Ptr<GDSSocketConnection>& c, Ptr<GDSSocketConnectionServerList>& list) override {
    return Ptr<GDSSocketConnectionServer>(new SinkConnection(_sink, c, list));
  }

 private:
  ReportSink& _sink;
};

std::string ReportSink::Request::text(uint16_t id, const std::string& missing) const {
  const Ptr<GDSVariable> v = datastream.find(id);
  return v.isNull() ? missing : std::string(v->getString());
}

// Port 0 lets the system choose a free port; localPort() returns it as text, hence the atoi.
ReportSink::ReportSink() : _listener(new GDSSocketServer("127.0.0.1", 0)) {
  _port = std::atoi(_listener->localPort().c_str());
  _monitor.reset(new Monitor(*this, _listener));
  _monitor->start();
}

ReportSink::~ReportSink() {
  // The listener is shut down before the join so the monitor's accept wakes at once instead of
  // waiting for its next poll.
  _listener->shutdown();
  _monitor->stop(Thread::THREAD_JOIN);
}

void ReportSink::setArchive(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(_mutex);
  _archive = bytes;
}

std::string ReportSink::archive() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _archive;
}

void ReportSink::record(const std::string& peer, const GDSDatastream& ds) {
  std::lock_guard<std::mutex> lock(_mutex);
  _pending.push_back(Request{peer, ds});
  ++_received;
  _arrived.notify_all();
}

bool ReportSink::next(Request* out, double seconds) {
  std::unique_lock<std::mutex> lock(_mutex);
  // The predicate covers requests that arrived before the wait began and guards against spurious
  // wake-ups.
  const bool got = _arrived.wait_for(lock, std::chrono::duration<double>(seconds),
                                     [this] { return !_pending.empty(); });
  if (!got) return false;
  *out = _pending.front();
  _pending.pop_front();
  return true;
}

size_t ReportSink::received() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _received;
}

}  // namespace norvtest
