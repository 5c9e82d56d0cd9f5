// Ping as hnorvd's blade monitor sends it, answered or refused as chosen on
// the command line; a request no blade serves gets the unknown-command
// failure.

#include <gtest/gtest.h>

#include "bladesim/BladeSimWorld.h"
#include "common/GDSIds.h"
#include "common/NORVErrors.h"

namespace norvtest {
namespace {

// Sends pings shaped like those of hnorvd's blade monitor and compares each reply's return code,
// errno and exact list of GDS IDs against a table of command lines and versions. The ping builder
// puts the sequence number at index 1, where the in-order test replaces it, and leaves the version
// out when given null. A third test sends command IDs the blade does not serve and expects the
// reply ID to be the request ID with the high bit set, followed by an errno.
GDSDatastream ping(const char* version) {
  GDSDatastream ds;
  ds.push_back(new GDSVariable(0, NORVD_CMD_PING, nullptr));
  ds.push_back(new GDSVariable(NORVD_CMD_PING_SEQNBR, "17"));
  // A null version leaves the version variable out entirely, which the blade refuses just as it
  // refuses a newer major version.
  if (version != nullptr) ds.push_back(new GDSVariable(NORVD_VERSION_ID, version));
  ds.push_back(new GDSVariable(NORVD_HNORVD_IP, "127.0.0.1"));
  return ds;
}

class BladeSimPing : public BladeSimTest {};

TEST_F(BladeSimPing, AnswersOrRefusesAsConfigured) {
  struct Case {
    std::vector<std::string> args;
    const char* version;
    int returnCode;
    int errNo;
    std::vector<uint16_t> replyIds;
    const char* hnorvdIp;  // NORVD_HNORVD_IP in the reply, when expected
  };
  // Versions 2.0 and 2.7 are answered, while 3.0 or no version gets a version mismatch.
  // --version-mismatch refuses even 2.0. --owned-by refuses with its own errno and returns the
  // owner's address in NORVD_HNORVD_IP.
  const Case cases[] = {
      {{}, "2.0", 0, 0, {NORVD_CMD_PING_RSP, NORVD_CMD_PING_RSP_SEQNBR}, nullptr},
      {{}, "2.7", 0, 0, {NORVD_CMD_PING_RSP, NORVD_CMD_PING_RSP_SEQNBR}, nullptr},
      {{}, "3.0", -1, NORVD_ERR_VERSION_MISMATCH, {NORVD_CMD_PING_RSP, NORVD_CMD_RSP_ERRNO},
       nullptr},
      {{}, nullptr, -1, NORVD_ERR_VERSION_MISMATCH, {NORVD_CMD_PING_RSP, NORVD_CMD_RSP_ERRNO},
       nullptr},
      {{"--version-mismatch"}, "2.0", -1, NORVD_ERR_VERSION_MISMATCH,
       {NORVD_CMD_PING_RSP, NORVD_CMD_RSP_ERRNO}, nullptr},
      {{"--owned-by", "10.1.2.3"}, "2.0", -1, NORVD_ERR_OWNED_BY_OTHER,
       {NORVD_CMD_PING_RSP, NORVD_CMD_RSP_ERRNO, NORVD_HNORVD_IP}, "10.1.2.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " version " +
                 (c.version ? c.version : "none"));
    startBlade(c.args);
    Ptr<NORVCmdReply> reply = request(ping(c.version));
    EXPECT_EQ(reply->returnCode, c.returnCode);
    EXPECT_EQ(reply->errNo, c.errNo);
    // The whole ID list is compared, order included, so an extra or reordered variable fails.
    EXPECT_EQ(idsOf(reply->datastream), c.replyIds);
    if (c.returnCode == 0) {
      EXPECT_STREQ(reply->datastream.find(NORVD_CMD_PING_RSP_SEQNBR)->getString(), "17");
    }
    if (c.hnorvdIp != nullptr) {
      EXPECT_STREQ(reply->datastream.find(NORVD_HNORVD_IP)->getString(), c.hnorvdIp);
    }
    // Each case restarts the blade, so its log holds exactly this case's ping, refused or not.
    EXPECT_EQ(blades->countLogLines(0, "ping seq=17 from 127.0.0.1"), 1u) << log();
  }
}

TEST_F(BladeSimPing, SeveralRequestsOnOneConnectionAreAnsweredInOrder) {
  startBlade();
  auto client = connect();
  for (int i = 0; i < 3; ++i) {
    GDSDatastream ds = ping("2.0");
    // Index 1 is the sequence number, so each ping carries 0, 1 or 2, and each reply must echo its
    // own number.
    ds[1] = new GDSVariable(NORVD_CMD_PING_SEQNBR, std::to_string(i).c_str());
    Ptr<NORVCmdReply> reply = client->request(ds);
    ASSERT_EQ(reply->returnCode, 0);
    EXPECT_EQ(std::string(reply->datastream.find(NORVD_CMD_PING_RSP_SEQNBR)->getString()),
              std::to_string(i));
  }
}

TEST_F(BladeSimPing, RequestsNoBladeServesGetTheUnknownCommandFailure) {
  startBlade();
  // RESERVE and INIT are real command IDs that the blade does not serve; 0x4242 is an ID with no
  // command.
  for (uint16_t id : {uint16_t(NORVD_CMD_RESERVE), uint16_t(NORVD_CMD_INIT), uint16_t(0x4242)}) {
    GDSDatastream ds;
    ds.push_back(new GDSVariable(id, "x"));
    Ptr<NORVCmdReply> reply = request(ds);
    EXPECT_EQ(reply->returnCode, -1) << id;
    EXPECT_EQ(reply->errNo, NORVD_ERR_INVALID_ARG) << id;
    // The reply ID is the request ID with bit 15 set: 0x4242 becomes 0xC242.
    EXPECT_EQ(idsOf(reply->datastream),
              (std::vector<uint16_t>{static_cast<uint16_t>(id | 0x8000), NORVD_CMD_RSP_ERRNO}));
  }
  EXPECT_EQ(blades->countLogLines(0, "Unknown command: "), 3u) << log();
}

}  // namespace
}  // namespace norvtest
