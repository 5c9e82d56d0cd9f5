// The fabric list of a model without any fabric: a topology file cannot
// load like that (its default must name a declared fabric), so only a model
// changed after loading shows what the command answers then.
#include <gtest/gtest.h>

#include <string>

#include "common/GDSIds.h"
#include "common/NORVCmdReply.h"
#include "common/NORVErrors.h"
#include "hnorvd/FECmd_get_fabrics.h"
#include "hnorvd/UseTopology.h"
#include "peers/ProtocolClient.h"
#include "support/LogCapture.h"
#include "topology/TopologyWorld.h"

namespace {

using norvtest::LogCapture;
using norvtest::TopologyWorld;
using norvtest::UseTopology;

const char kTopology[] =
    "<Norv_Topology version='2.0'><hardware>"
    "<de name='h' type='NORV_DE_KALVEX'><de name='c1' type='NORV_DE_KALVEX_CORE'/></de>"
    "<de name='b1' type='NORV_DE_VORNBLADE'><de name='p1' type='NORV_DE_OMX'/></de>"
    "</hardware><processManagement><mgtDe deName='h' fabric='IP' connInfo='127.0.0.1'/>"
    "<mgtDe deName='b1' fabric='IP' connInfo='127.0.0.2'/></processManagement>"
    "<topology><canReserve he='c1' ae='b1'/></topology>"
    "<communications><fabrics default='IP'><fabric type='IP' device='TCP'/></fabrics>"
    "<connections><connection endPt1='c1' endPt2='p1'><forFabric type='IP'>"
    "<from1to2 connInfo='10.0.0.2'/><from2to1 connInfo='10.0.0.1'/></forFabric></connection>"
    "</connections></communications></Norv_Topology>\n";

NORVCmdReplyPtr getFabrics() {
  FECmd_get_fabrics cmd(norvtest::makeDatastream({{NORVD_CMD_GET_FABRICS, nullptr}}),
                        Ptr<GDSSocket>());
  return cmd.execute();
}

TEST(FabricQueriesTest, AModelWithoutFabricsFailsBeforeLookingAtTheDefault) {
  TopologyWorld world(kTopology);
  UseTopology use(world.mgr.get());
  LogCapture capture;
  ASSERT_EQ(getFabrics()->returnCode, 0) << "the model as loaded has its fabric";

  // The default still names a fabric, but the list is empty: the list is
  // what is reported missing.
  world.mgr->topology.communicationsSection.fabricsSection.fabricList.clear();
  NORVCmdReplyPtr reply = getFabrics();
  EXPECT_EQ(reply->returnCode, -1);
  EXPECT_EQ(reply->errNo, NORVD_ERR_INVALID_ARG);
  ASSERT_EQ(reply->datastream.size(), 2u) << "status and error number only";
  EXPECT_EQ(reply->datastream[0]->getId(), NORVD_CMD_GET_FABRICS_RSP);
  EXPECT_TRUE(capture.contains("get_fabrics: missing fabrics in topology file"));
  EXPECT_FALSE(capture.contains("get_fabrics: missing default fabric"));
}

}  // namespace
