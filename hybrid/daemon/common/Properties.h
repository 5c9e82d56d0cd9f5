#ifndef NORV_COMMON_PROPERTIES_H
#define NORV_COMMON_PROPERTIES_H

#include <ostream>
#include <string>
#include <vector>

#include "common/pthreadmutex.h"

// A table of named text values in insertion order, filled from files of
// "name = value" lines and written out as <property .../> lines. Used for
// the daemon's configuration and for each process's key/value registry.
// Safe to use from several threads: every operation holds the object's
// recursive mutex, so a load is atomic with respect to readers.
class Properties {
 public:
  // Longest line load() accepts, newline not counted. A longer line is
  // skipped whole (and reported once in the log); the next line is read
  // normally.
  static constexpr size_t kMaxLineLength = 1023;

  Properties();
  // Sets every property found in the file. Throws std::invalid_argument
  // "Can't open properties file: <path>" (nothing changed) when the file
  // cannot be opened.
  virtual void load(const std::string& path);
  virtual ~Properties();
  Properties(const Properties&) = delete;
  Properties& operator=(const Properties&) = delete;

  // A copy of the value; empty when the name is absent.
  std::string get(const std::string& name) const;
  // The value's leading number, base taken from the text (0x hex, 0 octal);
  // 0 for an empty or absent value.
  int getInt(const std::string& name) const;
  void set(const std::string& name, const std::string& value);
  void setInt(const std::string& name, int value);
  std::ostream& writeProperties(std::ostream& out) const;
  // Number of properties.
  size_t size() const;

 protected:
  mutable PthreadMutex mutex;  // recursive; guards names and values
  std::vector<std::string> names;   // guarded by mutex
  std::vector<std::string> values;  // values[i] belongs to names[i]
};

#endif
