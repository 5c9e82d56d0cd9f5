#ifndef NORV_BLADESIM_PROCESSSPAWNER_H
#define NORV_BLADESIM_PROCESSSPAWNER_H

#include <sys/types.h>

#include <string>
#include <vector>

// Starting local programs (the launched processes, the archive extractor):
// the only place the simulator forks. Everything the child needs is
// prepared before the fork, and the child only redirects, resets its signal
// state, changes directory and executes, since it is forked from a
// multi-threaded process. Safe to use from several threads.
struct SpawnRequest {
  std::vector<std::string> argv;  // argv[0]: the program's path, run as it is
  std::vector<std::string> env;   // the whole environment
  std::string cwd;                // empty: the simulator's own
  // Descriptors for standard input, output and error; -1: /dev/null.
  int stdinFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
  // The child leads a process group of its own, so that a signal reaches
  // everything it starts, and a terminal's Ctrl-C reaches only the
  // simulator, which then ends its children itself.
  bool ownProcessGroup = true;
};

// Starts the program. Returns its pid, or -1 with *err set to the errno of
// the step that failed: fork, or in the child the change of directory or the
// exec (passed back through a close-on-exec pipe, so a program that cannot
// be run is known before this returns; that child has been reaped).
pid_t spawnProcess(const SpawnRequest& request, int* err);

// What a process's end is reported as: its exit code, or 128 + the signal
// number when a signal ended it.
int exitStatusOf(int waitStatus);

#endif
