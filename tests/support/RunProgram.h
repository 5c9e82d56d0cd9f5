#ifndef NORV_TESTS_SUPPORT_RUNPROGRAM_H
#define NORV_TESTS_SUPPORT_RUNPROGRAM_H

#include <string>
#include <vector>

namespace norvtest {

// What a finished program left behind.
struct ProgramResult {
  int status = -1;     // exit status, or 128 + signal number if killed
  std::string out;     // everything written to standard output
  std::string err;     // everything written to standard error
};

// Runs `path` with `args` (argv[1] onwards; argv[0] is `path`) in `workDir`
// with no standard input, and waits for it. Its output goes through files in
// `workDir` (".stdout", ".stderr"), so nothing blocks on a full pipe.
ProgramResult runProgram(const std::string& path,
                         const std::vector<std::string>& args,
                         const std::string& workDir);

}  // namespace norvtest

#endif
