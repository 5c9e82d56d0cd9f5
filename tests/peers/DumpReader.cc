/*
 * Collects a streamed debug dump. requestDump sends NORVD_CMD_DEBUG "2", plus the dump options
 * when given, then hands the socket to readDump. readDump records every variable in arrival order
 * until the one flagged last. pieces, document and count then query that flat list.
 */
#include "peers/DumpReader.h"

#include "common/GDSIds.h"

namespace norvtest {

std::vector<std::string> DumpTranscript::pieces() const {
  std::vector<std::string> out;
  for (const DumpVariable& v : variables)
    if (v.id == NORVD_CMD_DEBUG_RSP_XML) out.push_back(v.value);
  return out;
}

std::string DumpTranscript::document() const {
  std::string out;
  for (const std::string& piece : pieces()) out += piece;
  return out;
}

size_t DumpTranscript::count(uint16_t id) const {
  size_t n = 0;
  for (const DumpVariable& v : variables) n += v.id == id ? 1 : 0;
  return n;
}

DumpTranscript readDump(GDSSocket& socket, int timeout_s) {
  DumpTranscript t;
  for (;;) {
    Ptr<GDSVariable> v;
    const bool last = socket.recvVar(v, timeout_s);
    // A variable without data gives an empty value. The length is taken from the variable, so
    // embedded bytes are kept.
    std::string value(v->getData() != nullptr ? v->getData() : "", v->getLength());
    // Only one terminating NUL is dropped, so the values compare equal to plain text.
    if (!value.empty() && value.back() == '\0') value.pop_back();
    t.variables.push_back({v->getId(), value, last});
    // The variable flagged last is recorded before returning, so it counts like any other.
    if (last) return t;
  }
}

DumpTranscript requestDump(GDSSocket& socket, const char* options, int timeout_s) {
  GDSDatastream ds;
  ds.push_back(new GDSVariable(NORVD_CMD_DEBUG, "2"));
  if (options != nullptr) ds.push_back(new GDSVariable(NORVD_CMD_DEBUG_DUMP_OPTIONS, options));
  socket.sendDatastream(ds, true);
  return readDump(socket, timeout_s);
}

}  // namespace norvtest
