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
#include <mutex>
#include <random>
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
  // Ports below the system's ephemeral range: the kernel's own choice for
  // port 0 is an ephemeral port, which any outgoing connection on the
  // machine may take before the test binds it (a listener cannot bind a
  // port a plain connected socket uses). Checked on every local address, so
  // a daemon listening on all of them can take it too.
  constexpr int kLow = 20000, kHigh = 32000;
  static std::mt19937 pick(static_cast<unsigned>(std::random_device()()) ^
                           static_cast<unsigned>(getpid()));
  static std::mutex pickMutex;
  for (int attempt = 0; attempt < 200; ++attempt) {
    int port;
    {
      std::lock_guard<std::mutex> lock(pickMutex);
      port = kLow + static_cast<int>(pick() % (kHigh - kLow));
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool freeEverywhere = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    if (!freeEverywhere) continue;
    // And on the address asked for, in case something is bound there alone.
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    inet_pton(AF_INET, address, &sa.sin_addr);
    const bool freeThere = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    if (freeThere) return port;
  }
  throw std::runtime_error("no free port found");
}

}  // namespace norvtest
