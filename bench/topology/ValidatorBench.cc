// bench-topology-validate [runs]
//
// Times norv-hybrid-topology-validate on a generated large topology (16
// cores, 64 blades of 16 processors, 2 fabrics, full connection map) against
// a bare expat parse of the same file, both as whole processes, and prints
// the best times, their ratio and the peak memory of each.

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "TopologyGenerator.h"

namespace {

struct Run {
  double seconds;
  long maxRssKb;
  int status;
};

// Runs `program file` with output discarded; wall time and peak RSS.
Run runOnce(const char* program, const std::string& file) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execl(program, program, file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {seconds, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

Run best(const char* program, const std::string& file, int runs) {
  Run b = runOnce(program, file);
  for (int i = 1; i < runs; ++i) {
    Run r = runOnce(program, file);
    if (r.seconds < b.seconds) b.seconds = r.seconds;
    if (r.maxRssKb > b.maxRssKb) b.maxRssKb = r.maxRssKb;
    if (r.status != 0) b.status = r.status;
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  char dir[] = "/tmp/norv-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string file = std::string(dir) + "/large_topology.config";
  TopologyShape shape;
  {
    std::ofstream out(file);
    generateTopology(out, shape);
  }
  std::ifstream sized(file, std::ios::ate | std::ios::binary);
  const double megabytes = static_cast<double>(sized.tellg()) / (1024.0 * 1024.0);

  Run expat = best(NORV_EXPAT_COUNT_PATH, file, runs);
  Run validator = best(NORV_VALIDATOR_PATH, file, runs);

  std::printf("topology: %d cores, %d blades x %d processors, %d fabrics, %.1f MiB\n",
              shape.cores, shape.blades, shape.processorsPerBlade, shape.fabrics,
              megabytes);
  std::printf("bare expat parse : %8.1f ms  peak RSS %7ld KiB  (exit %d)\n",
              expat.seconds * 1e3, expat.maxRssKb, expat.status);
  std::printf("validator        : %8.1f ms  peak RSS %7ld KiB  (exit %d)\n",
              validator.seconds * 1e3, validator.maxRssKb, validator.status);
  std::printf("ratio validator / bare parse: %.2f (target: at most 2.00)\n",
              validator.seconds / expat.seconds);
  std::printf("best of %d runs each\n", runs);
  std::remove(file.c_str());
  rmdir(dir);
  return validator.status == 0 && expat.status == 0 ? 0 : 1;
}
