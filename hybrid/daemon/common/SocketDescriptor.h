#ifndef NORV_COMMON_SOCKETDESCRIPTOR_H
#define NORV_COMMON_SOCKETDESCRIPTOR_H

#include <atomic>

#include "common/Ptr.h"
#include "common/pthreadmutex.h"

// A file descriptor shared by the socket objects that use it; closed when the
// last of them lets go. The descriptor number is an atomic word because
// another thread may read it (the dead-socket poll, shutdown) while the
// owner closes it.
class SocketDescriptor : public Obj {
 public:
  explicit SocketDescriptor(int fd = -1) : _fd(fd) {}
  ~SocketDescriptor() override;

  int fd() const { return _fd.load(std::memory_order_relaxed); }
  void setFd(int fd) { _fd.store(fd, std::memory_order_relaxed); }
  // Closes the descriptor unless it is -1 and sets it to -1.
  void close();

  // For owners that need to serialise use of the descriptor; the socket
  // layer never locks it.
  PthreadMutex& mutex() { return _mutex; }

 private:
  PthreadMutex _mutex{PTHREAD_MUTEX_ERRORCHECK};
  std::atomic<int> _fd;  // -1 when closed
};

#endif
