#ifndef NORV_BLADESIM_EXACTRECEIVE_H
#define NORV_BLADESIM_EXACTRECEIVE_H

#include <string>

#include "common/GDSDatastream.h"

// Receives one datastream from `fd` reading exactly its bytes and not one
// more. GDSSocket reads ahead into a buffer of its own; on a connection
// whose rest is handed to another process as its standard input (the
// archive behind the begin_xfer reply), bytes read ahead would be lost to
// it. Gives up after `timeout_s` seconds in all. True when a whole
// datastream arrived; false with `error` set otherwise. Values longer than
// `maxValue` bytes are refused.
bool receiveDatastreamExactly(int fd, int timeout_s, size_t maxValue, GDSDatastream& out,
                              std::string* error);

#endif
