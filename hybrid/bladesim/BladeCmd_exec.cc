// exec: launch a program for a client of hnorvd. The program runs as a
// local child process in the client's working directory with exactly the
// arguments and environment entries of the request; the answer carries its
// pid, and its watcher then reports its DML status and, later, its end.

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "bladesim/BladeCommandTable.h"
#include "bladesim/BladeProcess.h"
#include "bladesim/BladeRequest.h"
#include "bladesim/BladeSimulator.h"
#include "bladesim/ProcessSpawner.h"
#include "common/GDSIds.h"
#include "common/Log.h"
#include "common/NORVErrors.h"
#include "common/NumberFormat.h"

namespace {

// Where the reports on this launch go: the command line's choice, else the
// daemon's address as the request gives it, else the address the request
// came from (all name the same daemon when it is hnorvd that asks).
std::string reportAddress(const BladeRequest& r) {
  const std::string& forced = r.sim.options().hnorvdAddress;
  if (!forced.empty()) return forced;
  const Ptr<GDSVariable> heIp = r.datastream().find(NORVD_HE_IP);
  if (!heIp.isNull() && heIp->getString()[0] != '\0') return heIp->getString();
  const char* env = launchEnvironmentValue(r.datastream(), "NORV_HYBRID_INTERNAL_HNORVD_IP=");
  if (env != nullptr && *env != '\0') return env;
  return r.socket()->peerAddress();
}

// A file for one of the program's standard streams, in its working
// directory; -1 with errno when it cannot be created.
int openStreamFile(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

}  // namespace

NORVCmdReplyPtr BladeCmd_exec(BladeRequest& r) {
  const GDSDatastream& ds = r.datastream();
  BladeSimulator& sim = r.sim;
  const std::string program = ds.front()->getString();
  auto fail = [&](int errNo, const std::string& why) {
    Log::get() << LogLevel(LOG_ERR) << "exec " << program << ": " << why << endlog;
    return r.reply(NORVCmdReply::kFailure, errNo);
  };

  if (program.empty()) return fail(NORVD_ERR_INVALID_ARG, "missing program path");
  const Ptr<GDSVariable> aeDeid = ds.find(NORVD_AE_DEID);
  if (aeDeid.isNull()) return fail(NORVD_ERR_INVALID_ARG, "missing ae_deid");
  const Ptr<GDSVariable> handle = ds.find(NORVD_AE_PROCESS_HANDLE);
  if (handle.isNull()) return fail(NORVD_ERR_INVALID_ARG, "missing AE process handle");
  HeIdentity he;
  if (!heIdentityFromVariables(ds, &he) && !heIdentityFromLaunchEnvironment(ds, &he))
    return fail(NORVD_ERR_INVALID_ARG, "missing the HE identity (launch environment entries "
                                       "NORV_HYBRID_INTERNAL_PARENT_DE_ID= and _PARENT_PID=)");

  SpawnRequest spawn;
  spawn.argv.push_back(program);
  for (const Ptr<GDSVariable>& v : ds) {
    if (v->getId() == NORVD_CMD_EXEC_ARG) spawn.argv.push_back(v->getString());
    if (v->getId() == NORVD_CMD_EXEC_ENV) spawn.env.push_back(v->getString());
  }

  // The connection's transfers went to a directory of their own while the
  // client was unknown; its first launch makes that the client's.
  int err = 0;
  const std::string adopt = r.connection.hasClient ? std::string() : r.connection.workDir;
  const std::string workDir = sim.workDirs().forClient(he, adopt, &err);
  if (workDir.empty())
    return fail(err, "cannot create a working directory under " + sim.workDirs().root() + ": " +
                         std::strerror(err));
  r.connection.hasClient = true;
  r.connection.client = he;
  r.connection.workDir = workDir;

  BladeProcess::Info info;
  info.program = program;
  info.he = he;
  info.aeDeidText = aeDeid->getString();
  info.aeDeid = readUnsigned32(info.aeDeidText.c_str(), 0);
  info.handleText = handle->getString();
  info.workDir = workDir;
  info.hnorvdAddress = reportAddress(r);
  info.hnorvdPort = sim.options().hnorvdPort;
  info.simulated = sim.options().benchmark;
  if (info.simulated) {
    info.pid = sim.processes().nextSimulatedPid();
  } else {
    const std::string streams =
        workDir + "/ae-" + std::to_string(readSigned32(info.handleText.c_str(), 10));
    const int out = openStreamFile(streams + ".stdout");
    const int errFd = out < 0 ? -1 : openStreamFile(streams + ".stderr");
    if (out < 0 || errFd < 0) {
      err = errno;
      if (out >= 0) ::close(out);
      return fail(err, "cannot create " + streams + ".stdout/.stderr: " + std::strerror(err));
    }
    spawn.cwd = workDir;
    spawn.stdoutFd = out;
    spawn.stderrFd = errFd;
    info.pid = spawnProcess(spawn, &err);
    ::close(out);
    ::close(errFd);
    if (info.pid < 0) return fail(err, std::string("cannot start: ") + std::strerror(err));
  }

  const Ptr<BladeProcess> process(new BladeProcess(info));
  NORVCmdReplyPtr reply = r.reply(NORVCmdReply::kSuccess, 0);
  reply->datastream.push_back(new GDSVariable(NORVD_AE_PID, std::to_string(info.pid).c_str()));
  // The answer goes out before the watcher starts, so that hnorvd has the
  // pid before any report that names it.
  r.sendNow(reply);
  Log::get() << LogLevel(LOG_NOTICE) << "exec " << program << ": " << he.describe() << " "
             << process->describe() << (info.simulated ? " (simulated)" : "") << " args="
             << spawn.argv.size() - 1 << " env=" << spawn.env.size() << " cwd=" << workDir
             << ", reports to " << info.hnorvdAddress << ":" << info.hnorvdPort << endlog;
  sim.processes().add(process);
  return NORVCmdReplyPtr();
}
