#ifndef NORV_COMMON_GDSSOCKETCONNECTIONSERVER_H
#define NORV_COMMON_GDSSOCKETCONNECTIONSERVER_H

#include "common/GDSDatastream.h"
#include "common/GDSSocketConnection.h"
#include "common/Ptr.h"
#include "common/Thread.h"

class GDSSocketConnectionServerList;

// Serves one accepted client on a thread of its own: run() logs, calls the
// subclass's serve() and logs again. Created by the socket monitor, listed
// in the registry, which joins it once it has finished. The connection and
// the registry are fixed at construction; everything else belongs to the
// server's own thread (commands running there reach it through
// Thread::current()).
class GDSSocketConnectionServer : public Obj, public Thread {
 public:
  // Stack of each connection thread: commands keep their data on the heap,
  // and the system default (often 8 MiB) would make many clients cost a lot
  // of address space.
  static constexpr size_t kStackSize = 512 * 1024;

  GDSSocketConnectionServer(const Ptr<GDSSocketConnection>& connection,
                            const Ptr<GDSSocketConnectionServerList>& list);
  ~GDSSocketConnectionServer() override;

  int run() override;
  // The per-client work; normally loops on receiveDatastream() and returns
  // when it gives false.
  virtual void serve() = 0;

  // Waits for the next datastream in steps of "norvd_receive_timeout"
  // seconds, looking at the stop request between steps. True when one was
  // received and no stop was requested; false when the client went away, a
  // receive failed (logged unless it is a disconnection) or a stop was
  // requested.
  bool receiveDatastream(GDSDatastream& ds);

  const Ptr<GDSSocketConnection>& getConnection() const { return _connection; }
  const Ptr<GDSSocketConnectionServerList>& getServerList() const {
    return _list;
  }

 private:
  // Constant after construction.
  const Ptr<GDSSocketConnection> _connection;
  // The registry that lists this server; the cycle it makes is broken when
  // the registry drops its entry.
  const Ptr<GDSSocketConnectionServerList> _list;
};

#endif
