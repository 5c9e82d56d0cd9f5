/*
 * Closes the descriptor once: the atomic exchange hands it to one caller only.
 */
#include "common/SocketDescriptor.h"

#include <unistd.h>

SocketDescriptor::~SocketDescriptor() { close(); }

void SocketDescriptor::close() {
  int fd = _fd.exchange(-1, std::memory_order_relaxed);
  if (fd != -1) ::close(fd);
}
