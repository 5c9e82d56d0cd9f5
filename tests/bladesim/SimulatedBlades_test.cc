// The reusable fixture: several blades on consecutive loopback addresses
// sharing one port, each answering and reporting from its own address and
// logging to its own file.

#include <gtest/gtest.h>

#include "bladesim/BladeSimWorld.h"
#include "common/GDSIds.h"
#include "common/NORVErrors.h"

namespace norvtest {
namespace {

TEST(SimulatedBlades, ThreeBladesShareAPortAndKeepTheirAddresses) {
  TempDir dir;
  ReportSink sink;
  SimulatedBlades blades(NORV_BLADESIM_PATH, dir.path(), 3,
                         {"--hnorvd_port", std::to_string(sink.port())},
                         {{}, {"--owned-by", "10.9.9.9"}, {}});
  ASSERT_EQ(blades.size(), 3u);
  for (size_t i = 0; i < blades.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(SimulatedBlades::address(i), "127.0.0." + std::to_string(2 + i));
    ProtocolClient client(SimulatedBlades::address(i).c_str(), blades.port());
    GDSDatastream ping;
    ping.push_back(new GDSVariable(0, NORVD_CMD_PING, nullptr));
    ping.push_back(new GDSVariable(NORVD_VERSION_ID, "2.0"));
    Ptr<NORVCmdReply> reply = client.request(ping);
    // Only the second blade was given a fault.
    EXPECT_EQ(reply->errNo, i == 1 ? NORVD_ERR_OWNED_BY_OTHER : 0);
    EXPECT_EQ(blades.countLogLines(i, "ping seq=- from "), 1u) << blades.log(i);
    EXPECT_TRUE(blades.logContains(i, "ready on " + SimulatedBlades::address(i) + ":" +
                                          std::to_string(blades.port())));
  }

  // A launch on the third blade reports from the third blade's address.
  ProtocolClient third(SimulatedBlades::address(2).c_str(), blades.port());
  ASSERT_EQ(third.request(execRequest("/bin/true", {}))->returnCode, 0) << blades.log(2);
  ReportSink::Request report;
  ASSERT_TRUE(sink.next(&report));
  EXPECT_EQ(report.id(), NORVD_CMD_DML_STATUS);
  EXPECT_EQ(report.peerAddress, "127.0.0.4");

  EXPECT_TRUE(blades.stop(0));
  EXPECT_TRUE(blades.process(1).running());
}

}  // namespace
}  // namespace norvtest
