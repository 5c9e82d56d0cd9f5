#ifndef NORV_TESTS_HNORVD_REGISTEREDCLIENT_H
#define NORV_TESTS_HNORVD_REGISTEREDCLIENT_H

#include <cstdint>

#include "hnorvd/HeProcessTable.h"

namespace norvtest {

// A client record in the daemon's process table for the life of the
// object, with or without tracing, as init would leave it. Used by one
// test thread; takes the table's mutex itself.
class RegisteredClient {
 public:
  RegisteredClient(uint32_t deid, int64_t pid, bool debugTrace) : _deid(deid), _pid(pid) {
    MutexGuard guard(&heProcessTable.mutex);
    heProcessTable.addHeProcess(deid, pid)->debugTrace = debugTrace;
  }
  ~RegisteredClient() {
    MutexGuard guard(&heProcessTable.mutex);
    heProcessTable.deleteHeProcess(_deid, _pid);
  }
  RegisteredClient(const RegisteredClient&) = delete;
  RegisteredClient& operator=(const RegisteredClient&) = delete;

 private:
  uint32_t _deid;
  int64_t _pid;
};

}  // namespace norvtest

#endif
