#include "support/ChildProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "support/TempDir.h"

namespace norvtest {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workDir, const std::string& tag)
    : _pid(-1),
      _reaped(false),
      _status(0),
      _outPath(workDir + "/" + tag + ".out"),
      _errPath(workDir + "/" + tag + ".err") {
  std::vector<std::string> argvText;
  argvText.push_back(program);
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  _pid = fork();
  if (_pid < 0) throw std::runtime_error("fork failed");
  if (_pid == 0) {
    // Child: only async-signal-safe calls until exec.
    int in = open("/dev/null", O_RDONLY);
    int out = open(_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || chdir(workDir.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (!_reaped && _pid > 0) {
    ::kill(_pid, SIGKILL);
    waitpid(_pid, &_status, 0);
  }
}

bool ChildProcess::wait(double seconds) {
  if (_reaped) return true;
  return waitUntil(seconds, [this] {
    if (_reaped) return true;
    pid_t r = waitpid(_pid, &_status, WNOHANG);
    if (r == _pid) _reaped = true;
    return _reaped;
  });
}

bool ChildProcess::running() { return !wait(0); }

void ChildProcess::signal(int sig) {
  if (!_reaped && _pid > 0) ::kill(_pid, sig);
}

int ChildProcess::exitCode() const {
  if (!_reaped || !WIFEXITED(_status)) return -1;
  return WEXITSTATUS(_status);
}

std::string ChildProcess::out() const { return readFile(_outPath); }
std::string ChildProcess::err() const { return readFile(_errPath); }

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workDir, double seconds) {
  ChildProcess child(program, args, workDir, "run");
  bool ended = child.wait(seconds);
  return RunResult{ended ? child.exitCode() : -1, child.out(), child.err()};
}

int freeTcpPort(const char* address) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = 0;
  inet_pton(AF_INET, address, &sa.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    throw std::runtime_error("bind to port 0 failed");
  }
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  close(fd);
  return ntohs(sa.sin_port);
}

}  // namespace norvtest
