#ifndef NORV_COMMON_GDSSOCKETCONNECTION_H
#define NORV_COMMON_GDSSOCKETCONNECTION_H

#include "common/GDSSocket.h"

// A connection accepted by a GDSSocketServer. Owned by the connection server
// that serves it; thread rules as for GDSSocket.
class GDSSocketConnection : public GDSSocket {
 public:
  // Takes ownership of the accepted descriptor.
  explicit GDSSocketConnection(int fd);
  // Shuts the connection down, then closes it.
  ~GDSSocketConnection() override;
};

#endif
