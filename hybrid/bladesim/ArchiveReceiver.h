#ifndef NORV_BLADESIM_ARCHIVERECEIVER_H
#define NORV_BLADESIM_ARCHIVERECEIVER_H

#include <functional>
#include <string>
#include <vector>

// The blade's side of a file transfer: opens the begin_xfer connection to
// hnorvd, asks it to run the host-side archiver, and extracts the archive
// that then flows on that connection into a working directory. Used by one
// thread, which it blocks for the whole transfer.
class ArchiveReceiver {
 public:
  struct Request {
    std::string hnorvdAddress;
    int hnorvdPort = 0;
    std::string localAddress;  // the blade's management address
    std::string heTarCommand;  // the host-side command line, files included
    std::string heCwd;         // where hnorvd runs it; empty: not sent
    std::string userName;      // who hnorvd runs it as; empty: not sent
    std::vector<std::string> extractArgv;
    std::string workDir;
    // Looked at while the archive flows: true ends the extraction (the
    // simulator is stopping). The request's own connection going away does
    // not: the transfer has its own.
    std::function<bool()> stopRequested;
  };
  struct Result {
    bool ok = false;
    std::string message;  // what happened, for the log
  };

  // Seconds for connecting and for hnorvd's answer to begin_xfer.
  static constexpr int kTimeoutS = 5;

  static Result receive(const Request& request);
};

#endif
