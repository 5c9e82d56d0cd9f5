#ifndef NORV_BLADESIM_BLADECOMMANDTABLE_H
#define NORV_BLADESIM_BLADECOMMANDTABLE_H

#include <cstdint>
#include <string>

#include "common/NORVCmdBase.h"

struct BladeRequest;

// The requests a blade answers: one entry per command, each handler in a
// file of its own (BladeCmd_<name>.cc). A handler returns the reply for the
// connection server to send, or null when it has answered on its own
// (because something has to happen after the answer is out).
typedef NORVCmdReplyPtr (*BladeHandler)(BladeRequest& request);

struct BladeCommand {
  uint16_t id;        // the request's first GDS ID
  const char* name;   // short name, as used on the command line and in the log
  BladeHandler handler;
};

// The entry for a request ID, or null for a request no blade serves.
const BladeCommand* findBladeCommand(uint16_t id);
// The entry with that short name ("ping", "exec", ...), or null.
const BladeCommand* findBladeCommandByName(const std::string& name);
// The short names, separated by ", ", for usage and error texts.
std::string bladeCommandNames();

// The handlers.
NORVCmdReplyPtr BladeCmd_ping(BladeRequest& request);
NORVCmdReplyPtr BladeCmd_exec(BladeRequest& request);
NORVCmdReplyPtr BladeCmd_terminate(BladeRequest& request);
NORVCmdReplyPtr BladeCmd_xfer(BladeRequest& request);
NORVCmdReplyPtr BladeCmd_debug(BladeRequest& request);
NORVCmdReplyPtr BladeCmd_exit(BladeRequest& request);

#endif
