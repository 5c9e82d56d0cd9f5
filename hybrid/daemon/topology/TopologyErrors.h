#ifndef NORV_TOPOLOGY_TOPOLOGYERRORS_H
#define NORV_TOPOLOGY_TOPOLOGYERRORS_H

// The program's own error numbers that topology operations leave in errno
// (the replies carry the same numbers). Only the ones this subsystem uses.
constexpr int NORVD_ERR_INVALID_DEID = -34992;
constexpr int NORVD_ERR_NOT_RESERVABLE = -34985;
constexpr int NORVD_ERR_RESOURCE_BUSY = -34980;
constexpr int NORVD_ERR_INVALID_ARG = -34966;
constexpr int NORVD_ERR_NOT_FOUND = -34961;

#endif
