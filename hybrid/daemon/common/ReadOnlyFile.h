#ifndef NORV_COMMON_READONLYFILE_H
#define NORV_COMMON_READONLYFILE_H

#include <memory>
#include <streambuf>
#include <string>

// Opens `path` for reading as a stream buffer that owns its descriptor, or
// returns null (errno set) when it cannot be opened. Close-on-exec is set by
// the open itself: a child the daemon forks and execs at any moment must
// never inherit a configuration or topology file. Thread-safe.
std::unique_ptr<std::streambuf> openForReading(const std::string& path);

#endif
