/*
 * Keeps properties as two parallel vectors searched linearly, with every access under the object's
 * recursive mutex. load() parses the whole file while holding that mutex and calls set() for each
 * accepted line. set() locks the mutex again, which is why the mutex is recursive. Over-long lines
 * are collected while parsing and logged only after the lock is dropped.
 */
#include "common/Properties.h"

#include <syslog.h>

#include <cctype>
#include <cstdlib>
#include <istream>
#include <limits>
#include <memory>
#include <stdexcept>

#include "common/Log.h"
#include "common/NumberFormat.h"
#include "common/ReadOnlyFile.h"

namespace {

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string trim(const std::string& s, size_t begin, size_t end) {
  while (begin < end && isBlank(s[begin])) ++begin;
  while (end > begin && isBlank(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

}  // namespace

Properties::Properties() : mutex(PTHREAD_MUTEX_RECURSIVE) {}

Properties::~Properties() = default;

void Properties::load(const std::string& path) {
  std::unique_ptr<std::streambuf> file = openForReading(path);
  if (file == nullptr) {
    throw std::invalid_argument("Can't open properties file: " + path);
  }
  std::istream in(file.get());
  std::vector<size_t> skipped;  // reported after the lock is released
  {
    MutexGuard guard(&mutex);
    // One more than the longest accepted line, so an over-long line is
    // recognised without reading it into memory whole.
    char buf[kMaxLineLength + 2];
    size_t lineNo = 0;
    for (;;) {
      // With a 1025-byte buffer, getline stores at most 1024 characters and sets failbit for a
      // longer line. A line of exactly 1024 characters still ends at its newline, so only the
      // length check below catches it.
      in.getline(buf, sizeof buf);
      // End of file before a newline: that last text is not used.
      if (in.eof()) break;
      ++lineNo;
      if (in.fail()) {  // no newline within the buffer
        in.clear();
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        if (in.eof()) break;
        skipped.push_back(lineNo);
        continue;
      }
      // gcount() counts the newline, which is extracted but not stored.
      const size_t length = static_cast<size_t>(in.gcount()) - 1;
      if (length > kMaxLineLength) {
        skipped.push_back(lineNo);
        continue;
      }
      const std::string line(buf, length);
      // A comment needs '#' in the very first column; a line with no '=' is ignored.
      if (line.empty() || line[0] == '#') continue;
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string name = trim(line, 0, eq);
      std::string value = trim(line, eq + 1, line.size());
      // Strips one matching pair of quotes: 'abc' becomes abc, while "abc' or a lone quote stays
      // as it is.
      if (value.size() >= 2 && (value[0] == '\'' || value[0] == '"') &&
          value.back() == value[0]) {
        value = value.substr(1, value.size() - 2);
      }
      set(name, value);
    }
  }
  // Logged outside the mutex: a thread may read the configuration while
  // building a log message, i.e. under the log lock.
  for (size_t n : skipped) {
    Log::get() << LogLevel(LOG_WARNING) << "Properties: " << path << " line "
               << n << " is longer than " << kMaxLineLength
               << " characters, ignored" << endlog;
  }
}

std::string Properties::get(const std::string& name) const {
  MutexGuard guard(&mutex);
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return values[i];
  }
  return std::string();
}

int Properties::getInt(const std::string& name) const {
  const std::string text = get(name);
  if (text.empty()) return 0;
  // Read through the unsigned reader, so "0x10" gives 16 and "-1" gives 0xFFFFFFFF converted to
  // int.
  return static_cast<int>(readUnsigned32(text.c_str(), 0));
}

void Properties::set(const std::string& name, const std::string& value) {
  MutexGuard guard(&mutex);
  for (size_t i = 0; i < names.size(); ++i) {
    // An existing name is overwritten in its original position; only new names are appended.
    if (names[i] == name) {
      values[i] = value;
      return;
    }
  }
  names.push_back(name);
  values.push_back(value);
}

void Properties::setInt(const std::string& name, int value) {
  set(name, std::to_string(value));
}

std::ostream& Properties::writeProperties(std::ostream& out) const {
  MutexGuard guard(&mutex);
  for (size_t i = 0; i < names.size(); ++i) {
    out << "<property name='" << names[i] << "' value='" << values[i]
        << "' />\n";
  }
  return out;
}

size_t Properties::size() const {
  MutexGuard guard(&mutex);
  return names.size();
}
