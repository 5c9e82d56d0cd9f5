#ifndef NORV_HNORVD_DIAGNOSTICDUMP_H
#define NORV_HNORVD_DIAGNOSTICDUMP_H

#include "common/NORVCmd.h"
#include "common/NORVCmdReply.h"

// What a diagnostic dump adds besides the daemon's state: bits of the
// request's NORVD_CMD_DEBUG_DUMP_OPTIONS.
constexpr unsigned char kDumpCurrentLog = 1;   // the log file
constexpr unsigned char kDumpRotatedLogs = 2;  // its rotated files
constexpr unsigned char kDumpTmpLogs = 4;      // the "/tmp/dlog_*" files

// Streams the diagnostic document to `cmd`'s client: the process tables,
// the configuration, the topology state, the log files `options` asks for
// and the part of every blade that answers, as NORVD_CMD_DEBUG_RSP_XML
// values in datastreams and single variables sent with the last flag clear
// (the reply's status only in the first). Returns the reply that carries
// the document's end, for the caller to send as the final datastream.
// Never waits for the process-table mutex: when it is busy the tables are
// marked unavailable instead. A blade that stays silent for three receive
// time-outs in a row is given up. Throws GDSSocket::Error when a piece
// cannot be sent to the client.
// REQUIRES: cmd.socket not null; no process-table or record lock held.
// Runs on the caller's thread.
NORVCmdReplyPtr norvd_he_diag(NORVCmd& cmd, unsigned char options);

#endif
