/*
 * Opens the file with open(2) and wraps the descriptor in a libstdc++ stdio_filebuf, returned as a
 * plain streambuf.
 */
#include "common/ReadOnlyFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <cerrno>
#include <ios>

std::unique_ptr<std::streambuf> openForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // Once open, the buffer closes the descriptor when it goes.
  auto file = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::in | std::ios::binary);
  if (!file->is_open()) {
    // Saved because close() may change errno before the caller reads it.
    const int err = errno;
    ::close(fd);
    errno = err;
    return nullptr;
  }
  return file;
}
