#include "bladesim/ProcessSpawner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/ExecSignals.h"

namespace {

// In the child: puts `from` (or /dev/null) on `to`; dup2 onto itself would
// keep the close-on-exec flag, so that case clears it instead.
bool redirect(int from, int devNull, int to) {
  const int fd = from >= 0 ? from : devNull;
  if (fd == to) return fcntl(to, F_SETFD, 0) == 0;
  return dup2(fd, to) == to;
}

[[noreturn]] void childFails(int pipeFd, int err) {
  ssize_t ignored = write(pipeFd, &err, sizeof err);
  (void)ignored;
  _exit(127);
}

}  // namespace

pid_t spawnProcess(const SpawnRequest& request, int* err) {
  if (request.argv.empty() || request.argv[0].empty()) {
    *err = ENOENT;
    return -1;
  }
  std::vector<char*> argv;
  for (const std::string& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : request.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* cwd = request.cwd.empty() ? nullptr : request.cwd.c_str();

  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) {
    *err = errno;
    return -1;
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    *err = errno;
    close(devNull);
    return -1;
  }

  const pid_t pid = fork();
  if (pid < 0) {
    *err = errno;
    close(report[0]);
    close(report[1]);
    close(devNull);
    return -1;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to the exec.
    if (request.ownProcessGroup) setpgid(0, 0);
    // The simulator blocks every signal and may have inherited ignored
    // ones; the program starts as if from a fresh shell.
    resetSignalsForExec();
    if (!redirect(request.stdinFd, devNull, 0) || !redirect(request.stdoutFd, devNull, 1) ||
        !redirect(request.stderrFd, devNull, 2))
      childFails(report[1], errno);
    if (cwd != nullptr && chdir(cwd) != 0) childFails(report[1], errno);
    execve(argv[0], argv.data(), envp.data());
    childFails(report[1], errno);
  }

  // Also here, so that a signal to the group right after this returns
  // cannot come before the child made it.
  if (request.ownProcessGroup) setpgid(pid, pid);
  close(report[1]);
  close(devNull);
  int childErr = 0;
  ssize_t n;
  do {
    n = read(report[0], &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof childErr)) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    *err = childErr;
    return -1;
  }
  return pid;
}

int exitStatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return waitStatus;
}
