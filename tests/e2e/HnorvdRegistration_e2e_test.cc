// Registration and reservations against the daemon as a process: init,
// exit, quit, reserve, release and query_reserve on the example topology,
// and the clean-up of clients that vanish.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/GDSIds.h"
#include "common/NORVErrors.h"
#include "e2e/HnorvdProcess.h"
#include "peers/ProtocolClient.h"
#include "support/ChildProcess.h"

namespace norvtest {
namespace {

// Identifiers of the example topology as each core sees them.
constexpr uint32_t kCore1 = 0x01000000, kCore3 = 0x03000000, kCore4 = 0x04000000;
constexpr uint32_t kBlade1 = 0x01010000, kBlade3FromCore3 = 0x03030000;
constexpr uint32_t kCore4Omx31 = 0x04030100, kCore4Omx32 = 0x04030200;

// Formats an identifier as "0x" plus eight zero-padded hex digits, e.g. 0x01000000 gives
// "0x01000000", the same form the daemon's log lines use after "de_id=", so the expected log text
// can be built from it.
std::string hex(uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", id);
  return text;
}

// The command variable comes first, then version, user, pid in decimal and de_id in hex; de_id is
// always appended last, which the refusal test relies on when it swaps the final variable. A null
// version leaves the version variable out entirely.
GDSDatastream initRequest(uint32_t deid, long pid, const char* version = "2.0",
                          const char* user = "joe") {
  GDSDatastream ds = makeDatastream({{NORVD_CMD_INIT, nullptr}});
  if (version != nullptr) ds.push_back(new GDSVariable(NORVD_VERSION_ID, version));
  ds.push_back(new GDSVariable(NORVD_USERNAME, user));
  ds.push_back(new GDSVariable(NORVD_HE_PID, std::to_string(pid).c_str()));
  ds.push_back(new GDSVariable(NORVD_HE_DEID, hex(deid).c_str()));
  return ds;
}

// Each identifier is sent as text exactly as given, so a test can mix hex and decimal forms; an
// empty list sends the bare command.
GDSDatastream withIds(uint16_t command, const std::vector<std::string>& ids) {
  GDSDatastream ds = makeDatastream({{command, nullptr}});
  for (const std::string& id : ids) ds.push_back(new GDSVariable(NORVD_AE_DEID, id.c_str()));
  return ds;
}

// The text values of every variable with `id`, in order.
std::vector<std::string> valuesOf(const NORVCmdReply& reply, uint16_t id) {
  std::vector<std::string> out;
  for (const auto& v : reply.datastream)
    if (v->getId() == id) out.push_back(v->getString());
  return out;
}

// RETURN_CODE and ERRNO variables of a reservation reply.
std::pair<std::string, std::string> codes(const NORVCmdReply& reply) {
  // Reads the first RETURN_CODE. For ERRNO it takes the second value when there are two or more,
  // the only value when there is one, and an empty string when there is none.
  const auto rc = valuesOf(reply, NORVD_CMD_RSP_RETURN_CODE);
  const auto err = valuesOf(reply, NORVD_CMD_RSP_ERRNO);
  return {rc.empty() ? "" : rc[0], err.size() < 2 ? (err.empty() ? "" : err[0]) : err[1]};
}

class HnorvdRegistrationTest : public ::testing::Test {
 protected:
  // Each test starts its own daemon, so registrations and reservations never carry over between
  // tests; a daemon that never listens fails the test with its log attached.
  void SetUp() override {
    daemon.start({"--loglevel", "debug"});
    ASSERT_TRUE(daemon.waitListening()) << daemon.log();
  }
  // Uses EXPECT, not ASSERT, because gtest's fatal assertions only compile in functions returning
  // void. The caller owns the returned client and keeps the connection open; dropping it ends the
  // registration, as the vanished-client test shows.
  std::unique_ptr<ProtocolClient> registered(uint32_t core, long pid) {
    std::unique_ptr<ProtocolClient> c(new ProtocolClient("127.0.0.1", daemon.port()));
    Ptr<NORVCmdReply> reply = c->request(initRequest(core, pid));
    EXPECT_EQ(reply->returnCode, 0) << daemon.log();
    return c;
  }
  HnorvdProcess daemon;
};

TEST_F(HnorvdRegistrationTest, InitAnswersWithTheCoresVisibleElements) {
  struct Case {
    uint32_t core;
    std::vector<std::string> visible;
  };
  const Case cases[] = {
      {kCore1,
       {"0x01010000", "0x01010100", "0x01010200", "0x01010300", "0x01010400", "0x01020000",
        "0x01020100", "0x01020200", "0x01020300", "0x01020400"}},
      {kCore3, {"0x03030000"}},
      // Each processor made visible on its own brings its blade along.
      {kCore4, {"0x04030000", "0x04030100", "0x04030000", "0x04030200"}},
  };
  // Pre-incremented, so the three cases register pids 1001, 1002 and 1003, and each log line names
  // its own pid.
  long pid = 1000;
  for (const Case& c : cases) {
    // A new connection per case, closed at the end of each iteration.
    ProtocolClient client("127.0.0.1", daemon.port());
    Ptr<NORVCmdReply> reply = client.request(initRequest(c.core, ++pid));
    ASSERT_EQ(replyId(*reply), NORVD_CMD_INIT_RSP);
    EXPECT_EQ(reply->returnCode, 0);
    EXPECT_EQ(valuesOf(*reply, NORVD_VERSION_ID), std::vector<std::string>{"2.0"});
    EXPECT_EQ(valuesOf(*reply, NORVD_AE_DEID), c.visible) << hex(c.core);
    // The socket value is not known in advance, so the log is matched only up to "socket=".
    EXPECT_TRUE(daemon.waitForLog("init: username=joe pid=" + std::to_string(pid) +
                                  " de_id=" + hex(c.core) + " socket="));
  }
}

TEST_F(HnorvdRegistrationTest, InitRefusals) {
  struct Case {
    const char* name;
    GDSDatastream request;
    int errNo;
    const char* logged;
  };
  // Built by hand because initRequest always adds user, pid and de_id; each of these three streams
  // omits exactly one of them.
  GDSDatastream noPid = makeDatastream(
      {{NORVD_CMD_INIT, nullptr}, {NORVD_VERSION_ID, "2"}, {NORVD_USERNAME, "joe"},
       {NORVD_HE_DEID, "0x01000000"}});
  GDSDatastream noDeid = makeDatastream(
      {{NORVD_CMD_INIT, nullptr}, {NORVD_VERSION_ID, "2"}, {NORVD_USERNAME, "joe"},
       {NORVD_HE_PID, "5"}});
  GDSDatastream noUser = makeDatastream(
      {{NORVD_CMD_INIT, nullptr}, {NORVD_VERSION_ID, "2"}, {NORVD_HE_PID, "5"},
       {NORVD_HE_DEID, "0x01000000"}});
  const Case cases[] = {
      {"no version", initRequest(kCore1, 5, nullptr), NORVD_ERR_VERSION_MISMATCH,
       "init: missing version"},
      {"version 3.0", initRequest(kCore1, 5, "3.0"), NORVD_ERR_VERSION_MISMATCH,
       "init: incompatible version"},
      {"version starting with a letter", initRequest(kCore1, 5, "v2"),
       NORVD_ERR_VERSION_MISMATCH, "init: incompatible version"},
      {"no user", noUser, NORVD_ERR_INVALID_ARG, "init: missing user name"},
      {"no pid", noPid, NORVD_ERR_INVALID_ARG, "init: missing process id"},
      {"no de_id", noDeid, NORVD_ERR_INVALID_ARG, "init: missing de_id"},
      {"a blade", initRequest(kBlade1, 5), NORVD_ERR_INVALID_DEID, "init: invalid de_id"},
      {"a processor", initRequest(0x01010100, 5), NORVD_ERR_INVALID_DEID, "init: invalid de_id"},
      {"no such core", initRequest(0x09000000, 5), NORVD_ERR_INVALID_DEID,
       "init: invalid de_id"},
      // Read 32 bits wide, this saturates instead of naming core 1.
      {"identifier wider than 32 bits", initRequest(0, 5), NORVD_ERR_INVALID_DEID,
       "init: invalid de_id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied so the wider-id case can change it. That case's initRequest(0, 5) only supplies the
    // other variables. Its last variable, de_id, becomes "0x101000000", a 33-bit value whose low
    // 32 bits would be 0x01000000, core 1.
    GDSDatastream request = c.request;
    if (std::string(c.name) == "identifier wider than 32 bits") {
      request.back() = new GDSVariable(NORVD_HE_DEID, "0x101000000");
    }
    ProtocolClient client("127.0.0.1", daemon.port());
    Ptr<NORVCmdReply> reply = client.request(request);
    // Every refusal answers return code -1 together with the case's own errno.
    EXPECT_EQ(reply->returnCode, -1);
    EXPECT_EQ(reply->errNo, c.errNo);
    EXPECT_TRUE(daemon.waitForLog(c.logged)) << c.logged;
  }
  // Version 2.7 is the same protocol.
  ProtocolClient client("127.0.0.1", daemon.port());
  EXPECT_EQ(client.request(initRequest(kCore1, 6, "2.7"))->returnCode, 0);
}

// The second connection repeats the same core and the same pid 77.
TEST_F(HnorvdRegistrationTest, DuplicateInitIsRefusedAndTheFirstStays) {
  auto first = registered(kCore1, 77);
  ProtocolClient second("127.0.0.1", daemon.port());
  Ptr<NORVCmdReply> reply = second.request(initRequest(kCore1, 77));
  EXPECT_EQ(reply->errNo, NORVD_ERR_INVALID_ARG);
  EXPECT_TRUE(daemon.waitForLog("init: duplicate de_id, pid"));
  // The first registration still holds: it can reserve.
  EXPECT_EQ(first->request(withIds(NORVD_CMD_RESERVE, {hex(kBlade1)}))->returnCode, 0);
}

TEST_F(HnorvdRegistrationTest, ReserveReleaseAndQueryReserve) {
  auto a = registered(kCore1, 101);
  auto b = registered(kCore1, 102);
  // The same blade twice, once in hex and once in decimal.
  Ptr<NORVCmdReply> r = a->request(withIds(NORVD_CMD_RESERVE, {"0x01010000", "16842752"}));
  EXPECT_EQ(r->returnCode, 0);
  EXPECT_EQ(codes(*r), std::make_pair(std::string("0"), std::string("0")));
  // Another client: all or nothing, the busy code at the position.
  r = b->request(withIds(NORVD_CMD_RESERVE, {"0x01020100", "0x01010200"}));
  EXPECT_STREQ(r->datastream[0]->getString(), "0");
  EXPECT_EQ(codes(*r), std::make_pair(std::string("2"), std::to_string(NORVD_ERR_RESOURCE_BUSY)));
  // Nothing at all to reserve.
  r = b->request(withIds(NORVD_CMD_RESERVE, {}));
  EXPECT_EQ(codes(*r), std::make_pair(std::string("-1"), std::string("22")));
  // What core 1 could take now, in decimal whatever the asking form.
  GDSDatastream query = withIds(NORVD_CMD_QUERY_RESERVE, {"0x01010000", "0x01020100", "0x01020000"});
  query.push_back(new GDSVariable(NORVD_HE_DEID, "0x01000000"));
  r = b->request(query);
  EXPECT_EQ(valuesOf(*r, NORVD_AE_DEID),
            (std::vector<std::string>{std::to_string(0x01020100), std::to_string(0x01020000)}));
  // Release everything, twice: the second has nothing to do.
  EXPECT_EQ(a->request(withIds(NORVD_CMD_RELEASE, {}))->returnCode, 0);
  EXPECT_EQ(a->request(withIds(NORVD_CMD_RELEASE, {}))->returnCode, 0);
  // Another's element is not released: position and the invalid-id code.
  EXPECT_EQ(b->request(withIds(NORVD_CMD_RESERVE, {"0x01020100"}))->returnCode, 0);
  r = a->request(withIds(NORVD_CMD_RELEASE, {"0x01020100"}));
  EXPECT_EQ(codes(*r), std::make_pair(std::string("1"), std::to_string(NORVD_ERR_INVALID_DEID)));
  // Query without a core.
  r = a->request(withIds(NORVD_CMD_QUERY_RESERVE, {"0x01020100"}));
  EXPECT_EQ(r->errNo, NORVD_ERR_INVALID_ARG);
  EXPECT_TRUE(daemon.waitForLog("query_reserve: missing he_deid"));
}

// A processor held through core 4 makes core 3's blade busy. Once core 3 holds the blade, core 4's
// other processor becomes busy too, so ownership spans both cores' views of the shared blade.
TEST_F(HnorvdRegistrationTest, CoresThatShareABladeNeverOwnTheSameProcessor) {
  auto whole = registered(kCore3, 201);
  auto single = registered(kCore4, 202);
  EXPECT_EQ(single->request(withIds(NORVD_CMD_RESERVE, {hex(kCore4Omx31)}))->returnCode, 0);
  Ptr<NORVCmdReply> r = whole->request(withIds(NORVD_CMD_RESERVE, {hex(kBlade3FromCore3)}));
  EXPECT_EQ(codes(*r), std::make_pair(std::string("1"), std::to_string(NORVD_ERR_RESOURCE_BUSY)));
  EXPECT_EQ(single->request(withIds(NORVD_CMD_RELEASE, {}))->returnCode, 0);
  EXPECT_EQ(whole->request(withIds(NORVD_CMD_RESERVE, {hex(kBlade3FromCore3)}))->returnCode, 0);
  r = single->request(withIds(NORVD_CMD_RESERVE, {hex(kCore4Omx32)}));
  EXPECT_EQ(codes(*r), std::make_pair(std::string("1"), std::to_string(NORVD_ERR_RESOURCE_BUSY)));
}

// No INIT was sent on this connection, so the log shows de_id 0x00000000 and pid 0.
TEST_F(HnorvdRegistrationTest, ReleaseWithoutInitIsRefused) {
  ProtocolClient client("127.0.0.1", daemon.port());
  Ptr<NORVCmdReply> r = client.request(withIds(NORVD_CMD_RELEASE, {}));
  EXPECT_EQ(r->errNo, NORVD_ERR_INVALID_ARG);
  EXPECT_TRUE(daemon.waitForLog("release: missing HE Process Info for de_id=0x00000000, pid=0"));
}

TEST_F(HnorvdRegistrationTest, ExitReleasesEverythingAndEndsTheConnection) {
  auto a = registered(kCore1, 301);
  ASSERT_EQ(a->request(withIds(NORVD_CMD_RESERVE, {hex(kBlade1)}))->returnCode, 0);
  // Names the same core and pid as the registration. It is sent again later from an unregistered
  // connection.
  GDSDatastream exit = makeDatastream({{NORVD_CMD_EXIT, nullptr},
                                       {NORVD_HE_DEID, "0x01000000"},
                                       {NORVD_HE_PID, "301"}});
  Ptr<NORVCmdReply> r = a->request(exit);
  EXPECT_EQ(replyId(*r), NORVD_CMD_EXIT_RSP);
  EXPECT_EQ(r->returnCode, 0);
  // The daemon closes the connection after answering the exit.
  EXPECT_TRUE(a->waitForClose());
  EXPECT_TRUE(daemon.waitForLog("exit: username=joe pid=301 de_id=0x01000000 socket="));
  // The clean-up finds nothing left to do.
  EXPECT_TRUE(daemon.waitForLog("HE Client terminated, he_deid=0x01000000, he_pid=301"));
  // A new client on core 1 can take blade 1 only because the exit released a's reservation.
  auto b = registered(kCore1, 302);
  EXPECT_EQ(b->request(withIds(NORVD_CMD_RESERVE, {hex(kBlade1)}))->returnCode, 0);
  // A second exit for the same client finds no record.
  ProtocolClient late("127.0.0.1", daemon.port());
  r = late.request(exit);
  EXPECT_EQ(r->errNo, NORVD_ERR_INVALID_ARG);
  EXPECT_TRUE(daemon.waitForLog("exit: missing HE Process Info for de_id=0x01000000, pid=301"));
}

TEST_F(HnorvdRegistrationTest, VanishedClientsReservationsAreFreedForOthers) {
  {
    auto gone = registered(kCore1, 401);
    ASSERT_EQ(gone->request(withIds(NORVD_CMD_RESERVE, {hex(kBlade1)}))->returnCode, 0);
    // The connection drops without exit or quit.
  }
  auto other = registered(kCore1, 402);
  // Clean-up of the dropped client happens on the daemon's side, so the reserve is retried until
  // it succeeds or the wait runs out. A failed try reserves nothing, since reservation is all or
  // nothing.
  EXPECT_TRUE(waitUntil(10, [&] {
    return other->request(withIds(NORVD_CMD_RESERVE, {hex(kBlade1)}))->returnCode == 0;
  })) << daemon.log();
  // Checked once, not waited for, after the reservation has already succeeded.
  EXPECT_TRUE(daemon.logContains("HE Client terminated, he_deid=0x01000000, he_pid=401"));
}

TEST_F(HnorvdRegistrationTest, QuitOfARegisteredClientRunsItsExit) {
  auto a = registered(kCore1, 501);
  ASSERT_EQ(a->request(withIds(NORVD_CMD_RESERVE, {hex(kBlade1)}))->returnCode, 0);
  // A bare QUIT with no variables: for a registered client it runs the same exit, so the log line
  // and the freed blade follow.
  EXPECT_EQ(a->request(makeDatastream({{NORVD_CMD_QUIT, nullptr}}))->returnCode, 0);
  EXPECT_TRUE(a->waitForClose());
  EXPECT_TRUE(daemon.waitForLog("exit: username=joe pid=501 de_id=0x01000000"));
  auto b = registered(kCore1, 502);
  EXPECT_EQ(b->request(withIds(NORVD_CMD_RESERVE, {hex(kBlade1)}))->returnCode, 0);
}

TEST_F(HnorvdRegistrationTest, ShutdownCleansUpEveryRegisteredClient) {
  std::vector<std::unique_ptr<ProtocolClient>> clients;
  // Ten clients on core 1 with pids 601 to 610, kept open in the vector while SIGTERM arrives.
  for (long pid = 601; pid <= 610; ++pid) clients.push_back(registered(kCore1, pid));
  daemon.process().signal(SIGTERM);
  // The daemon must end within the wait and exit with code 0, logging one exit line for each of
  // the ten pids.
  ASSERT_TRUE(daemon.process().wait(30)) << daemon.log();
  EXPECT_EQ(daemon.process().exitCode(), 0);
  for (long pid = 601; pid <= 610; ++pid) {
    EXPECT_TRUE(daemon.logContains("exit: username=joe pid=" + std::to_string(pid) +
                                   " de_id=0x01000000"))
        << pid;
  }
}

}  // namespace
}  // namespace norvtest
