#ifndef NORV_TESTS_SUPPORT_PROPERTYOVERRIDE_H
#define NORV_TESTS_SUPPORT_PROPERTYOVERRIDE_H

#include <string>

#include "common/Norv_Properties.h"

namespace norvtest {

// Sets one key of the process configuration for the life of the object and
// restores the previous text afterwards.
class PropertyOverride {
 public:
  PropertyOverride(const std::string& name, const std::string& value)
      : _name(name), _old(norvProperties().get(name)) {
    norvProperties().set(name, value);
  }
  ~PropertyOverride() { norvProperties().set(_name, _old); }
  PropertyOverride(const PropertyOverride&) = delete;
  PropertyOverride& operator=(const PropertyOverride&) = delete;

 private:
  std::string _name;
  std::string _old;
};

}  // namespace norvtest

#endif
