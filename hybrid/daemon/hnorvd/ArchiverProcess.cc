#include "hnorvd/ArchiverProcess.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/ExecSignals.h"

namespace {

// Writers for the child: no allocation, no locks, no stdio.
void writeText(const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = write(2, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

void writeNumber(long value) {
  char digits[24];
  char* p = digits + sizeof digits;
  *--p = '\0';
  const bool negative = value < 0;
  unsigned long u = negative ? 0UL - static_cast<unsigned long>(value)
                             : static_cast<unsigned long>(value);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (negative) *--p = '-';
  writeText(p);
}

// "what: description" as perror prints it, with the untranslated text, which
// needs no locale data.
[[noreturn]] void failStep(const char* what) {
  const int err = errno;
  const char* text = strerrordesc_np(err);
  writeText(what);
  writeText(": ");
  writeText(text != nullptr ? text : "Unknown error");
  writeText("\n");
  _exit(1);
}

[[noreturn]] void runChild(const ArchiverLaunch& launch, char* const argv[]) {
  resetSignalsForExec();
  if (::dup2(launch.stdoutFd, 1) != 1) failStep("dup2");
  if (launch.stderrFd >= 0 && launch.stderrFd != 2 && ::dup2(launch.stderrFd, 2) != 2)
    failStep("dup2");
  if (launch.switchAccount) {
    // Groups first: once the user id is not root, they can no longer be
    // changed, and the daemon's own (root's) would stay with the child.
    if (setgroups(launch.account.groups.size(), launch.account.groups.data()) != 0)
      failStep("setgroups");
    if (launch.account.gid != 0 && setgid(launch.account.gid) != 0) failStep("setgid");
    if (launch.account.uid != 0 && setuid(launch.account.uid) != 0) failStep("setuid");
  }
  if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) failStep("chdir");
  char* const noEnvironment[] = {nullptr};
  const int rc = execve(argv[0], argv, noEnvironment);
  const int err = errno;
  writeText("xfer: exec ");
  writeText(argv[0]);
  writeText(" failed, rc=");
  writeNumber(rc);
  writeText(" errno=");
  writeNumber(err);
  writeText("\n");
  _exit(1);
}

}  // namespace

pid_t startArchiver(const ArchiverLaunch& launch) {
  std::vector<char*> argv;
  for (const std::string& word : launch.argv) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) runChild(launch, argv.data());
  return pid;
}
