#ifndef NORV_TESTS_BLADESIM_BLADESIMWORLD_H
#define NORV_TESTS_BLADESIM_BLADESIMWORLD_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bladesim/ReportSink.h"
#include "common/GDSDatastream.h"
#include "common/NORVCmdReply.h"
#include "peers/ProtocolClient.h"
#include "support/SimulatedBlades.h"
#include "support/TempDir.h"

namespace norvtest {

// The HE every launch of these tests is made for, as hnorvd would name it
// in the launch environment.
constexpr const char* kHePid = "4242";
constexpr const char* kHeDeid = "16777216";  // host core 1: 0x01000000
constexpr const char* kAeDeid = "0x00010000";
// The HE directory the simulator makes for that HE.
constexpr const char* kHeDir = "he-0x01000000-4242";

// One simulated blade on 127.0.0.2 and hnorvd's side (a ReportSink) on
// 127.0.0.1, in a temporary directory of the test's own.
class BladeSimTest : public ::testing::Test {
 protected:
  static std::string binary() { return NORV_BLADESIM_PATH; }

  // Starts the blade with `args` besides its address, port, log, working
  // directories, the sink's port and a short grace time.
  void startBlade(const std::vector<std::string>& args = {});
  std::unique_ptr<ProtocolClient> connect();
  // One request on a fresh connection, its reply.
  Ptr<NORVCmdReply> request(const GDSDatastream& ds);

  // Launches `script` under /bin/sh -c on a fresh connection; the AE pid
  // the blade answered with (fails the test when the launch fails).
  std::string launch(const std::string& script, const char* handle = "5");
  // The next request the blade sent to hnorvd, which must have the GDS ID
  // `id`; fails the test otherwise.
  ReportSink::Request expectReport(uint16_t id);

  std::string heDir() const { return blades->workDir(0) + "/" + kHeDir; }
  std::string log() const { return blades->log(0); }

  TempDir dir;
  ReportSink sink;
  std::unique_ptr<SimulatedBlades> blades;
};

// A launch request as hnorvd forwards it: program, arguments, the
// environment entries `env` and the daemon's own launch entries.
GDSDatastream execRequest(const std::string& program,
                          const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {},
                          const char* handle = "5");
GDSDatastream terminateRequest(const std::string& pid, const char* timeout);
GDSDatastream exitRequest(const char* hePid, bool keepCwd);

// A ustar archive holding one regular file.
std::string tarWithFile(const std::string& name, const std::string& content);

// The GDS IDs of a datastream, in order.
std::vector<uint16_t> idsOf(const GDSDatastream& ds);

}  // namespace norvtest

#endif
