/*
 * Serves a blade's call-back that starts a file transfer. It marks the connection's thread
 * stopped, refuses the request unless it comes from a blade, and claims the pending transfer for
 * the peer address and user. It then sends the success reply and starts the archiver with the
 * connection's socket as standard output and the log as standard error. After the archiver exits,
 * the socket is shut down. Every path after the reply is sent returns a null reply.
 */
#include "hnorvd/FECmd_begin_xfer.h"

#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/CommandLineWords.h"
#include "common/GDSIds.h"
#include "common/Log.h"
#include "common/NORVErrors.h"
#include "common/Thread.h"
#include "hnorvd/ArchiverProcess.h"
#include "hnorvd/CommandSupport.h"
#include "hnorvd/PendingTransfers.h"

namespace {

// The account look-up's error numbers that mean "no such user" rather than
// a failing database.
bool noSuchUser(int err) { return err == EPERM || err == ENOENT || err == ESRCH || err == EBADF; }

}  // namespace

NORVCmdReplyPtr FECmd_begin_xfer::execute() {
  // After this command the connection belongs to the archiver.
  if (Thread* self = Thread::current()) self->stop(0);

  // Done before the claim, so a request from anywhere other than a blade cannot use up a pending
  // transfer.
  NORVCmdReplyPtr refused = refuseUnlessFromBlade(*this, "begin_xfer");
  if (refused != nullptr) return refused;
  const Ptr<GDSVariable> userVar = datastream.find(NORVD_USERNAME);
  // A request without NORVD_USERNAME is matched against pending transfers with the empty string.
  const std::string userName = userVar != nullptr ? userVar->getString() : "";
  const std::string blade = socket->peerAddress();
  // The blade is identified by the connection's peer address, not by anything the request says.
  switch (pendingTransfers().claim(blade, userName)) {
    case PendingTransfers::Claim::accepted:
      break;
    case PendingTransfers::Claim::none:
      return failCommand(*this, LOG_ERR,
                         "begin_xfer: refused, no file transfer to " + blade + " is pending",
                         NORVD_ERR_INVALID_ARG);
    case PendingTransfers::Claim::otherUser:
      return failCommand(*this, LOG_ERR,
                         "begin_xfer: refused, no file transfer to " + blade +
                             " is pending for user \"" + userName + "\"",
                         NORVD_ERR_INVALID_ARG);
  }

  // The command line is the value of the first variable; a null string is split as an empty line.
  const char* commandLine = datastream.front()->getString();
  const std::vector<std::string> words =
      splitCommandLine(commandLine != nullptr ? commandLine : "");
  // A line of nothing but blanks and quotes names no program either.
  if (words.empty())
    return failCommand(*this, LOG_ALERT, "begin_xfer: missing tar command",
                       NORVD_ERR_INVALID_ARG);
  Log::get() << LogLevel(LOG_DEBUG) << "begin_xfer: " << commandLine << endlog;

  ArchiverLaunch launch;
  // Only a root daemon switches the archiver to the requesting user's account; otherwise the
  // archiver runs as the daemon's own user and no look-up happens.
  if (getuid() == 0) {
    // With no user name, a root daemon fails as for an unknown user (ENOENT) instead of running
    // the archiver under its own account.
    const int err = userVar != nullptr ? lookUpUserAccount(userName, &launch.account) : ENOENT;
    if (err != 0)
      return failCommand(*this, LOG_ERR,
                         std::string("exec: invalid username, getpwnam_r returned ") +
                             std::strerror(err),
                         noSuchUser(err) ? NORVD_ERR_INVALID_USER : NORVD_ERR_INVALID_ARG);
    launch.switchAccount = true;
  }
  launch.argv = words;
  const Ptr<GDSVariable> cwd = datastream.find(NORVD_CMD_BEGIN_XFER_HE_CWD);
  if (cwd != nullptr) launch.cwd = cwd->getString();
  // The archiver writes straight into this socket, so the success reply must be on the wire before
  // it starts.
  launch.stdoutFd = socket->getFd();
  launch.stderrFd = Log::getFileDescriptor();

  try {
    socket->sendDatastream(NORVCmdReply(*this, NORVCmdReply::kSuccess, 0).datastream, true);
  } catch (const GDSSocket::Error& e) {
    Log::get() << LogLevel(LOG_DEBUG) << "begin_xfer: " << e.what() << endlog;
    return NORVCmdReplyPtr();
  }

  const pid_t pid = startArchiver(launch);
  // The blade has already been told of success, so a failed start can only be logged, not reported
  // in a reply.
  if (pid < 0) {
    const int err = errno;
    Log::get() << LogLevel(LOG_ERR) << "begin_xfer: fork: " << std::strerror(err) << endlog;
    return NORVCmdReplyPtr();
  }
  Log::get() << LogLevel(LOG_NOTICE) << "xfer: [" << pid << "] tar create/send starting "
             << endlog;
  std::string executing = "executing:";
  for (const std::string& word : words) executing += " " + word;
  Log::get() << LogLevel(LOG_DEBUG) << executing << endlog;

  int status = 0;
  pid_t waited;
  do {
    // Retried on EINTR so that a signal does not end the wait early; this blocks the thread for
    // the whole transfer.
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    const int err = errno;
    Log::get() << LogLevel(LOG_ERR) << "begin_xfer: waitpid: " << std::strerror(err) << endlog;
    return NORVCmdReplyPtr();
  }
  // Ends the connection's data whatever the archiver's exit status was; the status is only logged.
  socket->shutdown();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    Log::get() << LogLevel(LOG_INFO) << "begin_xfer: tar completed normally" << endlog;
  else
    Log::get() << LogLevel(LOG_ERR) << "begin_xfer: tar failed with status: " << status
               << endlog;
  // No reply is left to send, since the success reply went out before the archiver started.
  return NORVCmdReplyPtr();
}
