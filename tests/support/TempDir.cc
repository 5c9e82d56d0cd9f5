/*
 * Creates and removes per-test temporary directories and reads and writes whole files by path.
 */
#include "support/TempDir.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace norvtest {

namespace {
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  return std::remove(path);
}
}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern = std::string(base && *base ? base : "/tmp") +
                        "/norv-test-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkdtemp replaces the XXXXXX in place, so it needs a writable copy. It creates the directory
  // with mode 0700.
  if (mkdtemp(buf.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + " failed");
  }
  _path = buf.data();
}

TempDir::~TempDir() {
  // FTW_DEPTH visits the contents before their directory, so each remove finds the directory
  // empty. FTW_PHYS removes symbolic links instead of following them.
  nftw(_path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::file(const std::string& name) const {
  return _path + "/" + name;
}

std::string TempDir::write(const std::string& name,
                           const std::string& content) const {
  const std::string p = file(name);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  return p;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool fileExists(const std::string& path) {
  struct stat sb;
  // stat follows symbolic links, so a dangling link counts as missing.
  return ::stat(path.c_str(), &sb) == 0;
}

}  // namespace norvtest
