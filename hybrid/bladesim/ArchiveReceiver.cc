/*
 * Connects to hnorvd, sends begin_xfer with the host-side archiver command line and, when set, the
 * user name and host working directory, then reads and checks hnorvd's status answer. On success
 * the socket's descriptor becomes the extractor's stdin, so the archive that follows the answer on
 * that connection flows straight into the child. The calling thread then polls the child until it
 * exits or a stop request kills it. Every failing step returns a Result with ok false and a
 * message naming host and port. The answer is read before the extractor is spawned on the same
 * descriptor.
 */
#include "bladesim/ArchiveReceiver.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bladesim/ExactReceive.h"
#include "bladesim/ProcessSpawner.h"
#include "common/GDSIds.h"
#include "common/GDSSocketClient.h"
#include "common/Log.h"
#include "common/NORVCmdReply.h"

namespace {

// hnorvd's answer to begin_xfer is a status and at most an error number.
constexpr size_t kMaxAnswerValue = 4096;
// Poll interval: a stop request is noticed within about 20 ms of being raised.
constexpr int kWaitStepMs = 20;

// Waits for the extractor; a stop request kills it.
int waitForExtractor(pid_t pid, const std::function<bool()>& stopRequested) {
  bool killed = false;
  for (;;) {
    int status = 0;
    // WNOHANG keeps the loop from blocking, so the stop request is checked between polls.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    // EINTR just retries; any other waitpid error yields -1, which receive reports as the failing
    // status.
    if (r < 0 && errno != EINTR) return -1;
    // Killing happens at most once; the loop keeps polling afterwards so the killed child is still
    // reaped.
    if (!killed && stopRequested && stopRequested()) {
      ::kill(-pid, SIGKILL);
      killed = true;
    }
    usleep(kWaitStepMs * 1000);
  }
}

}  // namespace

ArchiveReceiver::Result ArchiveReceiver::receive(const Request& request) {
  Result result;
  const std::string target = request.hnorvdAddress + ":" + std::to_string(request.hnorvdPort);
  Ptr<GDSSocketClient> socket;
  try {
    // kTimeoutS bounds the connect; a failure here leaves nothing to clean up.
    socket = new GDSSocketClient(request.hnorvdAddress.c_str(), request.hnorvdPort, kTimeoutS,
                                 request.localAddress.c_str());
  } catch (const GDSSocket::Error& e) {
    result.message = "cannot connect to hnorvd at " + target + ": " + e.what();
    return result;
  }

  GDSDatastream begin;
  begin.push_back(new GDSVariable(NORVD_CMD_BEGIN_XFER, request.heTarCommand.c_str()));
  if (!request.userName.empty())
    begin.push_back(new GDSVariable(NORVD_USERNAME, request.userName.c_str()));
  if (!request.heCwd.empty())
    begin.push_back(new GDSVariable(NORVD_CMD_BEGIN_XFER_HE_CWD, request.heCwd.c_str()));
  try {
    socket->setSendTimeout(kTimeoutS);
    socket->sendDatastream(begin, true);
  } catch (const GDSSocket::Error& e) {
    result.message = "begin_xfer to " + target + ": " + e.what();
    return result;
  }

  GDSDatastream answer;
  std::string error;
  // kMaxAnswerValue caps each value in the answer, which holds only a status and an error number.
  if (!receiveDatastreamExactly(socket->getFd(), kTimeoutS, kMaxAnswerValue, answer, &error)) {
    result.message = "begin_xfer to " + target + ": " + error;
    return result;
  }
  const NORVCmdReply reply(answer, Ptr<GDSSocket>(socket));
  if (reply.returnCode != NORVCmdReply::kSuccess) {
    result.message = "hnorvd at " + target + " refused begin_xfer, errno=" +
                     std::to_string(reply.errNo);
    return result;
  }

  SpawnRequest spawn;
  spawn.argv = request.extractArgv;
  spawn.cwd = request.workDir;
  // The extractor reads the archive straight from the connection, not through this process.
  spawn.stdinFd = socket->getFd();
  // The archiver's complaints belong in the log.
  spawn.stdoutFd = Log::getFileDescriptor();
  spawn.stderrFd = Log::getFileDescriptor();
  int err = 0;
  const pid_t pid = spawnProcess(spawn, &err);
  if (pid < 0) {
    result.message = "cannot run " + request.extractArgv[0] + ": " + std::strerror(err);
    return result;
  }
  // A raw wait status; 0 means the extractor exited normally with code 0.
  const int status = waitForExtractor(pid, request.stopRequested);
  if (status == 0) {
    result.ok = true;
    result.message = "extracted into " + request.workDir;
  } else {
    // -1 from a waitpid error is reported as is; otherwise the exit code is extracted from the
    // wait status.
    result.message = request.extractArgv[0] + " failed with status " +
                     std::to_string(status < 0 ? status : exitStatusOf(status));
  }
  return result;
}
