#ifndef NORV_HNORVD_COMMANDSUPPORT_H
#define NORV_HNORVD_COMMANDSUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/NORVCmd.h"
#include "common/NORVCmdReply.h"

// Small pieces every command of the daemon uses. Stateless; safe from any
// thread.

// Logs `message` at `level` and returns the failure reply to `cmd` with
// `errNo`: every command failure is one log line and one reply.
NORVCmdReplyPtr failCommand(const NORVCmd& cmd, int level, const std::string& message,
                            int errNo);
NORVCmdReplyPtr succeedCommand(const NORVCmd& cmd);

// Numbers a client sends, read as the 32-bit host reads them: DE
// identifiers with the base taken from the text, process ids and other
// signed numbers in decimal. Values wider than 32 bits saturate instead of
// aliasing a smaller one.
uint32_t readDeid(const Ptr<GDSVariable>& v);
int32_t readDecimal(const Ptr<GDSVariable>& v);
// Process ids that blade daemons report: unsigned 64-bit, base taken from
// the text (saturating, as strtoull does).
uint64_t readPid64(const Ptr<GDSVariable>& v);
// Every NORVD_AE_DEID after the first variable, in request order.
std::vector<uint32_t> collectAeDeids(const GDSDatastream& ds);

// Whether the request came from the management address of one of the
// topology's blades: reports about processes are accepted only from there.
bool fromBlade(const Ptr<GDSSocket>& socket);

// The four identifiers every process report from a blade names the process
// by, in the order they are read.
struct ReportIds {
  uint64_t hePid = 0;
  uint32_t heDeid = 0;
  uint64_t aePid = 0;
  uint32_t aeDeid = 0;
};
// Reads them from `cmd`'s request. Null on success; otherwise the failure
// reply for the first one missing ("<name>: missing he_pid" and so on).
NORVCmdReplyPtr readReportIds(const NORVCmd& cmd, const std::string& name, ReportIds* ids);
// Null when the request came from a blade; otherwise the refusal "<name>:
// refused, <address> is not the management address of a blade".
NORVCmdReplyPtr refuseUnlessFromBlade(const NORVCmd& cmd, const std::string& name);

// Eight lower-case hexadecimal digits, without the "0x" prefix.
std::string hex8(uint32_t value);

#endif
