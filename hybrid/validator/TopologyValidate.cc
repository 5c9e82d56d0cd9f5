// norv-hybrid-topology-validate <topology-file>
//
// Tells an administrator whether hnorvd would accept a topology file. The
// manager's constructor reports every problem and ends the process with
// status 1; when it returns, the file is valid. No configuration file is
// read, no blade is contacted and the blade monitor is not started.

#include <syslog.h>

#include <cstdio>

#include "common/Log.h"
#include "topology/Norv_Topology_Mgr.h"

namespace {

// Kept reachable until exit: the manager is deliberately never destroyed.
Norv_Topology_Mgr* validated = nullptr;

}  // namespace

int main(int argc, char** argv) {
  // Bare message lines on standard output, default level mask, no syslog.
  Log log(nullptr, 1);
  log.makeCurrent();
  Log::setPrefix(false);

  if (argc < 2) {
    std::fprintf(stderr, "usage:   %s <topology-file>\n",
                 argc > 0 ? argv[0] : "norv-hybrid-topology-validate");
    return 1;
  }
  validated = new Norv_Topology_Mgr(argv[1]);
  Log::get() << LogLevel(LOG_NOTICE) << "No errors in topology file" << endlog;
  return 0;
}
