// norv-hybrid-topology-validate <topology-file>
//
// Tells an administrator whether hnorvd would accept a topology file. The
// manager's constructor reports every problem and ends the process with
// status 1; when it returns, the file is valid. No configuration file is
// read, no blade is contacted and the blade monitor is not started.

#include <malloc.h>
#include <syslog.h>

#include <cstdio>

#include "common/Log.h"
#include "topology/Norv_Topology_Mgr.h"

namespace {

// Kept reachable until exit: the manager is deliberately never destroyed.
Norv_Topology_Mgr* validated = nullptr;

}  // namespace

int main(int argc, char** argv) {
  // One large tree is built and the process then exits. Keep every block in
  // the heap and never give freed memory back: a block freed while the tree
  // grows (an outgrown list) is then reused instead of unmapped, and fresh
  // pages, each of which costs a fault, are only taken when the heap is full.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);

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
