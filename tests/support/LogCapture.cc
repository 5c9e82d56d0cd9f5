/*
 * Redirects the process log into a file of a private temporary directory for a LogCapture's
 * lifetime, and reads that file back as text, lines or messages. The constructor swaps in
 * descriptor, path and mask and keeps the old values; the destructor restores them in reverse
 * order.
 */
#include "support/LogCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "common/Log.h"

namespace norvtest {

// _dir is declared before _path, so the directory already exists when file() builds the path.
LogCapture::LogCapture(int mask) : _path(_dir.file("test.log")) {
  _fd = ::open(_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (_fd < 0) throw std::runtime_error("cannot open " + _path);
  _oldFd = Log::setFileDescriptor(_fd);
  _oldPath = Log::filePath();
  Log::setFilePath(_path);
  _oldMask = Log::setMask(mask);
}

LogCapture::~LogCapture() {
  Log::setMask(_oldMask);
  Log::setFilePath(_oldPath);
  Log::setFileDescriptor(_oldFd);
  ::close(_fd);
}

std::string LogCapture::text() const { return readFile(_path); }

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  std::istringstream in(text());
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  for (const std::string& line : lines()) {
    const size_t tab = line.find('\t');
    // A line without a tab is kept whole.
    out.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
  }
  return out;
}

bool LogCapture::contains(const std::string& needle) const {
  for (const std::string& m : messages()) {
    if (m.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace norvtest
