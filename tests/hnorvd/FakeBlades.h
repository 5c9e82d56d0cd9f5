#ifndef NORV_TESTS_HNORVD_FAKEBLADES_H
#define NORV_TESTS_HNORVD_FAKEBLADES_H

#include <memory>
#include <string>
#include <vector>

#include "peers/EchoService.h"
#include "support/PropertyOverride.h"

namespace norvtest {

// A topology of one host core and two blades (one processor each) whose
// management addresses are 127.0.0.2 and 127.0.0.3.
std::string twoBladeTopology();
// The blades' management addresses, in blade order.
extern const char* const kFakeBladeAddresses[2];

// Stand-ins for the blades' daemons of twoBladeTopology(): blade i answers
// with answers[i] on its management address; a blade without an answer
// function has nothing listening there (unreachable). All share one port,
// which the configuration's "anorvd_port" names for the life of the object.
// Used by the test thread that made it; the answers run on service threads.
class FakeBlades {
 public:
  explicit FakeBlades(const std::vector<AnswerFn>& answers);
  int port() const { return _port; }

 private:
  int _port = 0;
  std::vector<std::unique_ptr<EchoService>> _services;
  std::unique_ptr<PropertyOverride> _portSetting;
};

}  // namespace norvtest

#endif
