#ifndef NORV_TESTS_SUPPORT_CHILDPROCESS_H
#define NORV_TESTS_SUPPORT_CHILDPROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace norvtest {

// A program run as a child process for an end-to-end test, its standard
// output and error captured in files. Killed (SIGKILL) and reaped on
// destruction if it is still running, so a failing test leaves nothing
// behind. Used by one thread at a time.
class ChildProcess {
 public:
  // Starts `program` with `args` (argv[1..]) in `workDir`; stdout and stderr
  // go to workDir/<tag>.out and workDir/<tag>.err. Standard input is
  // /dev/null.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& workDir, const std::string& tag = "child");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return _pid; }
  // Waits up to `seconds` for the child to end. True when it ended; then
  // exitStatus() holds the wait status.
  bool wait(double seconds);
  bool running();
  void signal(int sig);
  // The raw wait status; valid after wait() returned true.
  int waitStatus() const { return _status; }
  // Exit code, or -1 when the child did not exit normally.
  int exitCode() const;

  std::string out() const;
  std::string err() const;

 private:
  pid_t _pid;
  bool _reaped;
  int _status;
  std::string _outPath;
  std::string _errPath;
};

// Runs a program to completion (up to `seconds`) and returns its outcome.
struct RunResult {
  int exitCode;  // -1 when it did not exit normally or timed out
  std::string out;
  std::string err;
};
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workDir, double seconds = 30);

// A TCP port, outside the system's ephemeral range, that was free a moment
// ago on `address` and on every local address. Another process may take it
// in between; tests that bind it report that plainly.
int freeTcpPort(const char* address = "127.0.0.1");

// Sleeps in small steps until `ready` is true or `seconds` have passed;
// returns the last result of `ready`.
template <class F>
bool waitUntil(double seconds, F ready);

}  // namespace norvtest

#include <chrono>
#include <thread>

template <class F>
bool norvtest::waitUntil(double seconds, F ready) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(seconds));
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

#endif
