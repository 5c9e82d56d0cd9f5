#ifndef NORV_TESTS_SUPPORT_PROCSTATUS_H
#define NORV_TESTS_SUPPORT_PROCSTATUS_H

#include <sys/types.h>

#include <string>

namespace norvtest {

// What the kernel reports about a running process, for tests that watch a
// daemon's use of memory, descriptors and processor time.

// A "kB" field of /proc/<pid>/status ("VmData", "VmSize", "VmRSS"), in
// bytes; -1 when it cannot be read.
long long procStatusBytes(pid_t pid, const std::string& field);
// The text of any field of /proc/<pid>/status ("SigBlk", "State"), blanks
// trimmed; empty when it cannot be read.
std::string procStatusField(pid_t pid, const std::string& field);
// Number of open descriptors; -1 when unknown.
int procOpenDescriptors(pid_t pid);
// User plus system processor time in milliseconds; -1 when unknown.
long long procCpuMs(pid_t pid);

}  // namespace norvtest

#endif
