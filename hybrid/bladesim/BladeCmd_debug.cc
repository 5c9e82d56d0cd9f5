// debug: "1" and "0" switch debug logging on and off; "2" asks for this
// blade's part of hnorvd's diagnostic document, sent as
// NORVD_CMD_DEBUG_RSP_XML variables of which the last one ends the answer.
// Dump option bit 0 adds the simulator's log file.

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "bladesim/BladeCommandTable.h"
#include "bladesim/BladeRequest.h"
#include "bladesim/BladeSimulator.h"
#include "common/GDSIds.h"
#include "common/Log.h"
#include "common/NORVErrors.h"
#include "common/NumberFormat.h"

namespace {

// Builds one XML attribute with a leading space, its value single-quoted and all five XML special
// characters escaped; for name "cwd" and value a'b it returns " cwd='a&apos;b'".
std::string attribute(const char* name, const std::string& value) {
  std::string out = std::string(" ") + name + "='";
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out + "'";
}

// The blade's part of the document, in pieces: the opening element, one
// element per process, the log file when asked for, the closing element.
std::vector<std::string> diagnosticDocument(BladeSimulator& sim, unsigned options) {
  const BladeSimOptions& o = sim.options();
  std::vector<std::string> parts;
  // Only the opening tag; the closing tag is the last part, so process elements and the log nest
  // inside.
  parts.push_back("<anorvd version='2.0' simulated='yes'" + attribute("address", o.address) +
                  attribute("port", std::to_string(o.port)) +
                  attribute("pid", std::to_string(static_cast<long>(getpid()))) +
                  attribute("workdir", sim.workDirs().root()) + " >\n");
  // Ended processes still in the table are listed as well, with state "ended".
  for (const Ptr<BladeProcess>& p : sim.processes().all()) {
    const BladeProcess::Info& i = p->info();
    parts.push_back("<process" + attribute("he_deid", deidString(i.he.deid)) +
                    attribute("he_pid", std::to_string(i.he.pid)) +
                    attribute("ae_deid", deidString(i.aeDeid)) +
                    attribute("ae_pid", std::to_string(i.pid)) +
                    attribute("handle", i.handleText) + attribute("program", i.program) +
                    attribute("cwd", i.workDir) +
                    attribute("state", p->ended() ? "ended" : "running") + " />\n");
  }
  if ((options & 1u) != 0) {
    std::ostringstream log;
    // The log file is rendered as XML into its own part, placed before the closing element.
    Log::logXML(log, Log::filePath());
    parts.push_back(log.str());
  }
  parts.push_back("</anorvd >\n");
  return parts;
}

}  // namespace

// The first variable's string selects the action; "0" and "1" only switch logging, "2" builds the
// document, and any other value is refused with NORVD_ERR_INVALID_ARG.
NORVCmdReplyPtr BladeCmd_debug(BladeRequest& r) {
  const GDSDatastream& ds = r.datastream();
  const std::string option = ds.front()->getString();
  if (option == "0" || option == "1") {
    r.sim.setDebugLogging(option == "1");
    Log::get() << LogLevel(LOG_NOTICE) << "debug " << option << ": debug logging "
               << (option == "1" ? "on" : "off") << endlog;
    return r.reply(NORVCmdReply::kSuccess, 0);
  }
  if (option != "2") {
    Log::get() << LogLevel(LOG_ERR) << "debug: invalid option \"" << option << "\"" << endlog;
    return r.reply(NORVCmdReply::kFailure, NORVD_ERR_INVALID_ARG);
  }
  const Ptr<GDSVariable> dumpOptions = ds.find(NORVD_CMD_DEBUG_DUMP_OPTIONS);
  // Without the variable the options are 0, so no log file; only the low 8 bits are kept, so a
  // value of 257 becomes 1 and sets bit 0.
  const unsigned options =
      dumpOptions.isNull() ? 0u : readUnsigned32(dumpOptions->getString(), 0) & 0xFFu;
  const std::vector<std::string> parts = diagnosticDocument(r.sim, options);
  // Each part becomes its own NORVD_CMD_DEBUG_RSP_XML variable in document order, so the closing
  // element is the final variable.
  NORVCmdReplyPtr reply = r.reply(NORVCmdReply::kSuccess, 0);
  for (const std::string& part : parts)
    reply->datastream.push_back(new GDSVariable(NORVD_CMD_DEBUG_RSP_XML, part.c_str()));
  Log::get() << LogLevel(LOG_NOTICE) << "debug 2: diagnostic document in " << parts.size()
             << " parts" << endlog;
  return reply;
}
