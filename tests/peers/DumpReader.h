#ifndef NORV_TESTS_PEERS_DUMPREADER_H
#define NORV_TESTS_PEERS_DUMPREADER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/GDSSocket.h"

namespace norvtest {

// One variable of a streamed diagnostic dump, as it arrived.
struct DumpVariable {
  uint16_t id;
  std::string value;  // the value bytes without one terminating NUL
  bool last;          // the end-of-datastream flag
};

// Everything a client receives for one dump request: the pieces sent with
// the last flag clear, up to and including the variable flagged last. The
// wire shows no boundaries between datastreams sent unflagged, so this is a
// flat list.
struct DumpTranscript {
  std::vector<DumpVariable> variables;

  // The NORVD_CMD_DEBUG_RSP_XML values, one by one and concatenated, in
  // arrival order.
  std::vector<std::string> pieces() const;
  std::string document() const;
  size_t count(uint16_t id) const;
};

// Reads variables from `socket` until one is flagged last, waiting at most
// `timeout_s` for each. Throws GDSSocket::Error. Used by one thread.
DumpTranscript readDump(GDSSocket& socket, int timeout_s = 30);

// Sends NORVD_CMD_DEBUG "2", with NORVD_CMD_DEBUG_DUMP_OPTIONS when
// `options` is not null, and reads the dump.
DumpTranscript requestDump(GDSSocket& socket, const char* options, int timeout_s = 30);

}  // namespace norvtest

#endif
