#ifndef NORV_COMMON_NORV_PROPERTIES_H
#define NORV_COMMON_NORV_PROPERTIES_H

#include <string>

#include "common/Properties.h"

// The daemon's configuration: the built-in defaults, then command-line
// settings, then the configuration file, then run-time flags. One object per
// process, reached through norvProperties(). Safe to use from several
// threads, under any other lock.
class Norv_Properties : public Properties {
 public:
  // Stores the defaults in their fixed order.
  Norv_Properties();
  // Properties::load, then the file's format version must have integer part
  // 1; otherwise throws std::invalid_argument "Incompatible norvd.conf
  // version" (the file's values stay applied).
  void load(const std::string& path) override;
};

// The process-wide configuration object. It exists before main() runs and is
// never destroyed, so threads still running at exit can read it.
Norv_Properties& norvProperties();

#endif
