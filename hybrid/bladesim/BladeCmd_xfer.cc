// xfer: files from the host for a client's working directory. Answered
// first; then the blade calls hnorvd back (begin_xfer) at the address and
// port the request names, asks it to archive the files, and extracts the
// archive that flows back on that connection. The connection's next request
// waits until the files are in place.

#include <cstring>
#include <string>
#include <vector>

#include "bladesim/ArchiveReceiver.h"
#include "bladesim/BladeCommandTable.h"
#include "bladesim/BladeRequest.h"
#include "bladesim/BladeSimulator.h"
#include "common/CommandLineWords.h"
#include "common/GDSIds.h"
#include "common/Log.h"
#include "common/NORVErrors.h"
#include "common/NumberFormat.h"

namespace {

// A file name as one word of the host-side command line. hnorvd splits the
// line at blanks and quotes and drops the quotes, so such characters (and
// backslashes and control bytes) travel as the octal escapes the archiver
// decodes in the names it is given (\040 for a blank); a leading "-" would
// read as an option, so such a name is given as "./-name", which extracts to
// the same place.
std::string hostArchiverWord(const std::string& name) {
  std::string word = name[0] == '-' ? "./" : "";
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == '\'' || c == '"' || c == '\\') {
      const char escaped[] = {'\\', static_cast<char>('0' + ((u >> 6) & 7)),
                              static_cast<char>('0' + ((u >> 3) & 7)),
                              static_cast<char>('0' + (u & 7)), '\0'};
      word += escaped;
    } else {
      word += c;
    }
  }
  return word;
}

// The directory the files go to: the client's, when the request or an
// earlier launch on this connection says who it is; else the connection's
// own, which the client's first launch here adopts.
std::string targetDirectory(BladeRequest& r, int* err) {
  HeIdentity he;
  if (heIdentityFromVariables(r.datastream(), &he)) {
    const std::string adopt = r.connection.hasClient ? std::string() : r.connection.workDir;
    return r.sim.workDirs().forClient(he, adopt, err);
  }
  if (r.connection.hasClient) return r.sim.workDirs().forClient(r.connection.client, "", err);
  if (r.connection.workDir.empty()) r.connection.workDir = r.sim.workDirs().forConnection(err);
  return r.connection.workDir;
}

}  // namespace

NORVCmdReplyPtr BladeCmd_xfer(BladeRequest& r) {
  const GDSDatastream& ds = r.datastream();
  const BladeSimOptions& o = r.sim.options();
  auto fail = [&](int errNo, const std::string& why) {
    Log::get() << LogLevel(LOG_ERR) << "xfer: " << why << endlog;
    return r.reply(NORVCmdReply::kFailure, errNo);
  };

  std::vector<std::string> files;
  for (const Ptr<GDSVariable>& v : ds) {
    if (v->getId() != NORVD_CMD_XFER_FILE) continue;
    files.push_back(v->getString());
    if (files.back().empty()) return fail(NORVD_ERR_INVALID_ARG, "empty file name");
  }
  if (files.empty()) return fail(NORVD_ERR_INVALID_ARG, "no file named");

  ArchiveReceiver::Request transfer;
  const Ptr<GDSVariable> heIp = ds.find(NORVD_HE_IP);
  const Ptr<GDSVariable> hePort = ds.find(NORVD_HE_PORT);
  if (!o.hnorvdAddress.empty()) transfer.hnorvdAddress = o.hnorvdAddress;
  else if (!heIp.isNull() && heIp->getString()[0] != '\0') transfer.hnorvdAddress = heIp->getString();
  else transfer.hnorvdAddress = r.socket()->peerAddress();
  transfer.hnorvdPort = hePort.isNull() ? o.hnorvdPort : readSigned32(hePort->getString(), 10);
  if (transfer.hnorvdPort < 1 || transfer.hnorvdPort > 65535)
    return fail(NORVD_ERR_INVALID_ARG, "invalid HE port " + std::to_string(transfer.hnorvdPort));

  int err = 0;
  transfer.workDir = targetDirectory(r, &err);
  if (transfer.workDir.empty())
    return fail(err, "cannot create a working directory under " + r.sim.workDirs().root() + ": " +
                         std::strerror(err));

  transfer.localAddress = o.address;
  transfer.heTarCommand = o.heTarCommand;
  for (const std::string& f : files) transfer.heTarCommand += " " + hostArchiverWord(f);
  const Ptr<GDSVariable> heCwd = ds.find(NORVD_CMD_XFER_FILE_HE_CWD);
  if (!heCwd.isNull()) transfer.heCwd = heCwd->getString();
  const Ptr<GDSVariable> user = ds.find(NORVD_USERNAME);
  if (!user.isNull()) transfer.userName = user->getString();
  transfer.extractArgv = splitCommandLine(o.aeTarCommand);
  BladeSimulator& sim = r.sim;
  transfer.stopRequested = [&sim] { return sim.stopping(); };

  if (!r.sendNow(r.reply(NORVCmdReply::kSuccess, 0))) return NORVCmdReplyPtr();
  if (o.faults.noXferCallback) {
    Log::get() << LogLevel(LOG_NOTICE) << "xfer " << files.size()
               << " file(s): accepted, not fetched (--no-xfer-callback)" << endlog;
    return NORVCmdReplyPtr();
  }
  const ArchiveReceiver::Result result = ArchiveReceiver::receive(transfer);
  Log::get() << LogLevel(result.ok ? LOG_NOTICE : LOG_ERR) << "xfer " << files.size()
             << " file(s) from " << transfer.hnorvdAddress << ":" << transfer.hnorvdPort << ": "
             << result.message << endlog;
  return NORVCmdReplyPtr();
}
