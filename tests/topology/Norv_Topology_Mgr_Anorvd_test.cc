/*
 * Exercises connect_anorvd and connect_blades on a two-blade topology in which only b1's
 * management address has a listener. connect_anorvd connects to the blade that holds whatever
 * element it is given. It reports failure by an empty pointer and errno, and it checks the
 * anorvd_port property before any connection is tried. connect_blades returns clients only for the
 * blades that answered.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/GDSSocketClient.h"
#include "common/GDSSocketServer.h"
#include "common/NORVErrors.h"
#include "support/LogCapture.h"
#include "support/PropertyOverride.h"
#include "topology/TopologyWorld.h"

namespace norvtest {
namespace {

// Blades b1 on 127.0.0.2 (a listener stands in for its anorvd) and b2 on
// 127.0.0.3 (nothing listens there).
std::string twoBlades() {
  return "<Norv_Topology version='2.0'><hardware>"
         "<de name='h' type='NORV_DE_KALVEX'><de name='c1' type='NORV_DE_KALVEX_CORE'/></de>"
         "<de name='b1' type='NORV_DE_VORNBLADE'><de name='p11' type='NORV_DE_OMX'/>"
         "<de name='p12' type='NORV_DE_OMX'/></de>"
         "<de name='b2' type='NORV_DE_VORNBLADE'><de name='p21' type='NORV_DE_OMX'/></de>"
         "</hardware><processManagement>"
         "<mgtDe deName='h' fabric='IP' connInfo='127.0.0.1'/>"
         "<mgtDe deName='b1' fabric='IP' connInfo='127.0.0.2'/>"
         "<mgtDe deName='b2' fabric='IP' connInfo='127.0.0.3'/>"
         "</processManagement><topology/>"
         "<communications><fabrics default='IP'><fabric type='IP' device='TCP'/></fabrics>"
         "</communications></Norv_Topology>";
}

class AnorvdConnectTest : public ::testing::Test {
 protected:
  TopologyWorld world{twoBlades()};
  Ptr<GDSSocketServer> blade1{new GDSSocketServer("127.0.0.2", 0)};
  // Members are built in declaration order, so the server has its port before the override points
  // anorvd_port at it.
  PropertyOverride port{"anorvd_port", blade1->localPort()};
};

TEST_F(AnorvdConnectTest, ReachesTheBladeOfAnyOfItsElements) {
  // The blade itself, and a processor as a core sees it.
  for (uint32_t id : {0x00010000u, 0x01010200u}) {
    Ptr<GDSSocketClient> c = world.mgr->connect_anorvd(id);
    ASSERT_FALSE(c.isNull()) << std::hex << id;
    EXPECT_EQ(c->peerAddressPort(), "127.0.0.2:" + blade1->localPort());
  }
}

TEST_F(AnorvdConnectTest, FailuresReturnEmptyWithErrno) {
  LogCapture log;
  errno = 0;
  EXPECT_TRUE(world.mgr->connect_anorvd(0x00020000).isNull());
  EXPECT_EQ(errno, ECONNREFUSED);
  errno = 0;
  // No blade 9 exists: the look-up fails before any connect, with a different errno.
  EXPECT_TRUE(world.mgr->connect_anorvd(0x00090000).isNull());
  EXPECT_EQ(errno, NORVD_ERR_INVALID_ARG);
  EXPECT_TRUE(log.contains("Component not found for de_id 0x00090000"));
  // Only the unknown element is worth a log line.
  EXPECT_EQ(log.messages().size(), 1u);
}

TEST_F(AnorvdConnectTest, PortsOutside1To65535AreRefusedWithoutAConnection) {
  // Cut to an int, 4295001863 (2^32 + 34567) would be port 34567 and
  // -4294967295 port 1.
  for (const char* text : {"4295001863", "-4294967295", "0", "65536", "-1", "", "http"}) {
    PropertyOverride bad("anorvd_port", text);
    LogCapture log;
    errno = 0;
    // Each bad value is refused with EINVAL and exactly one log line naming it, and no connection
    // is tried.
    EXPECT_TRUE(world.mgr->connect_anorvd(0x00010000).isNull()) << text;
    EXPECT_EQ(errno, EINVAL) << text;
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{std::string("connect_anorvd: invalid anorvd_port ") + text})
        << text;
    // connect_blades meets the same bad port for every blade, so it returns no clients.
    EXPECT_TRUE(world.mgr->connect_blades().empty()) << text;
  }
}

TEST_F(AnorvdConnectTest, PortsAtTheEdgesOfTheRangeAreUsed) {
  // Nothing listens on these: the attempt itself shows they were accepted.
  for (const char* text : {"1", "65535"}) {
    PropertyOverride edge("anorvd_port", text);
    errno = 0;
    EXPECT_TRUE(world.mgr->connect_anorvd(0x00010000).isNull()) << text;
    EXPECT_EQ(errno, ECONNREFUSED) << text;
  }
}

TEST_F(AnorvdConnectTest, ConnectBladesKeepsTheReachableOnes) {
  // b2 refuses the connection, which leaves only the client for b1.
  std::vector<Ptr<GDSSocketClient>> clients = world.mgr->connect_blades();
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0]->peerAddress(), "127.0.0.2");
}

}  // namespace
}  // namespace norvtest
