#ifndef NORV_TESTS_BLADESIM_REPORTSINK_H
#define NORV_TESTS_BLADESIM_REPORTSINK_H

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "common/GDSDatastream.h"
#include "common/GDSSocketServer.h"
#include "common/Ptr.h"

namespace norvtest {

// hnorvd's side of what a blade sends on connections it opens: listens on
// 127.0.0.1, records every request (dml_status, sigchld, begin_xfer) with
// the address it came from, and answers it with success. A begin_xfer is
// answered, then followed by the archive bytes set with setArchive() and
// the end of the connection, as hnorvd's archiver would. The destructor
// stops the accepting thread and every connection. Safe to use from the test
// thread while connections are served.
class ReportSink {
 public:
  struct Request {
    std::string peerAddress;
    GDSDatastream datastream;
    uint16_t id() const { return datastream.empty() ? 0 : datastream.front()->getId(); }
    // The text of the first variable with `id`; `missing` when none.
    std::string text(uint16_t id, const std::string& missing = "<missing>") const;
  };

  ReportSink();
  ~ReportSink();
  ReportSink(const ReportSink&) = delete;
  ReportSink& operator=(const ReportSink&) = delete;

  int port() const { return _port; }
  void setArchive(const std::string& bytes);

  // Takes the oldest request not taken yet, waiting up to `seconds` for
  // one. False when none came.
  bool next(Request* out, double seconds = 10);
  // How many requests have arrived so far, taken or not.
  size_t received();

  // Called by the connection threads.
  void record(const std::string& peer, const GDSDatastream& ds);
  std::string archive();

 private:
  class Monitor;

  std::mutex _mutex;
  std::condition_variable _arrived;
  std::deque<Request> _pending;  // guarded by _mutex
  size_t _received = 0;          // guarded by _mutex
  std::string _archive;          // guarded by _mutex

  Ptr<GDSSocketServer> _listener;
  int _port;
  std::unique_ptr<Monitor> _monitor;
};

}  // namespace norvtest

#endif
