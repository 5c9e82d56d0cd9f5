#ifndef NORV_TESTS_SUPPORT_TEMPDIR_H
#define NORV_TESTS_SUPPORT_TEMPDIR_H

#include <string>

namespace norvtest {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes. Used by one thread at a time.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return _path; }
  // path() + "/" + name.
  std::string file(const std::string& name) const;
  // Creates or replaces the file `name` with `content`; returns its path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string _path;
};

// The whole content of a file; empty if it cannot be read.
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

}  // namespace norvtest

#endif
