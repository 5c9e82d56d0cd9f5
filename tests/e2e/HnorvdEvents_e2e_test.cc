// Event listeners against the daemon and simulated blades: registration and
// event 1, the daemon's own events 2, 3 and 4 around a real launch, and
// events that processes signal, with and without target processes.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/GDSIds.h"
#include "common/NORVCmd.h"
#include "common/NORVErrors.h"
#include "e2e/LaunchWorld.h"
#include "peers/EchoService.h"
#include "peers/ProtocolClient.h"
#include "support/ChildProcess.h"

namespace norvtest {
namespace {

using Pairs = std::vector<std::pair<uint16_t, std::string>>;

// A listener's socket: keeps every event and answers it with `rc`/`err`.
class Listener {
 public:
  // The echo service runs the lambda for each datastream it receives; the lambda stores a copy
  // under the mutex, then answers with a reply built from that datastream that carries the fixed
  // rc and err.
  explicit Listener(int rc = 0, int err = 0)
      : _service([this, rc, err](const GDSDatastream& ds) {
          {
            std::lock_guard<std::mutex> lock(_mutex);
            _events.push_back(ds);
          }
          return NORVCmdReply(NORVCmd(ds, Ptr<GDSSocket>()), rc, err).datastream;
        }) {}
  int port() const { return _service.port(); }
  // Returns a copy taken under the lock, so the test can read it while service threads keep
  // appending.
  std::vector<GDSDatastream> events() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _events;
  }
  // Closes the listening socket and every connection to it.
  void stop() { _service.stop(); }

 private:
  // Declared before the service, so that they outlive its threads.
  std::mutex _mutex;
  std::vector<GDSDatastream> _events;
  EchoService _service;
};

GDSDatastream registration(const TestClient& c, int port, const std::vector<const char*>& ids,
                           const char* data = nullptr) {
  GDSDatastream ds = makeDatastream({{NORVD_CMD_REGISTER_LISTENER, nullptr},
                                     {NORVD_HE_PID, std::to_string(c.pid).c_str()},
                                     {NORVD_HE_DEID, "0x01000000"},
                                     {NORVD_CMD_REGISTER_LISTENER_IP, "127.0.0.1"},
                                     {NORVD_CMD_REGISTER_LISTENER_PORT,
                                      std::to_string(port).c_str()}});
  for (const char* id : ids) ds.push_back(new GDSVariable(NORVD_EVENT_ID, id));
  if (data != nullptr) ds.push_back(new GDSVariable(NORVD_EVENT_DATA, data));
  return ds;
}

// Builds a signal-event request whose command value is the async option; the signaller is pid 77
// on DE 0x01010100 with DML id 3, its data comes before the targets, and each target is one
// NORVD_DMLID.
GDSDatastream signal(const TestClient& c, const char* async, const char* eventId,
                     const std::vector<const char*>& targets = {}, const char* data = nullptr) {
  GDSDatastream ds = makeDatastream({{NORVD_CMD_SIGEVT, async},
                                     {NORVD_EVENT_ID, eventId},
                                     {NORVD_HE_PID, std::to_string(c.pid).c_str()},
                                     {NORVD_HE_DEID, "0x01000000"},
                                     {NORVD_MY_PID, "77"},
                                     {NORVD_MY_DEID, "0x01010100"},
                                     {NORVD_MY_DMLID, "3"}});
  if (data != nullptr) ds.push_back(new GDSVariable(NORVD_EVENT_DATA, data));
  for (const char* t : targets) ds.push_back(new GDSVariable(NORVD_DMLID, t));
  return ds;
}

using HnorvdEventsTest = LaunchWorld;

TEST_F(HnorvdEventsTest, EventOneGoesOnlyToAListenerThatAskedForIt) {
  start();
  auto c = client(1, 5001);
  Listener quiet, keen, failing(-1, 0);
  // quiet asked only for 5 and 7, so registering gives it nothing; keen asked for 1, so
  // registration delivers event 1 to it at once.
  EXPECT_EQ(c->client.request(registration(*c, quiet.port(), {"5", "7"}))->returnCode, 0);
  EXPECT_EQ(c->client.request(registration(*c, keen.port(), {"1", "4"}))->returnCode, 0);
  EXPECT_TRUE(quiet.events().empty());
  ASSERT_EQ(keen.events().size(), 1u);
  // Event 1 echoes the registering process and then every id the listener asked for, in request
  // order.
  EXPECT_EQ(pairs(keen.events()[0]), (Pairs{{NORVD_CMD_EVENT, ""},
                                            {NORVD_EVENT_ID, "1"},
                                            {NORVD_HE_DEID, "0x01000000"},
                                            {NORVD_HE_PID, "5001"},
                                            {NORVD_EVENT_ID, "1"},
                                            {NORVD_EVENT_ID, "4"}}));
  // A failure without an error number: -34998, and the listener stays.
  Ptr<NORVCmdReply> r = c->client.request(registration(*c, failing.port(), {"1", "9"}));
  EXPECT_EQ(r->errNo, NORVD_ERR_NO_ERRNO);
  // Asynchronous signal of event 9 succeeds; failing now holds event 1 from its registration and
  // this event 9.
  EXPECT_EQ(c->client.request(signal(*c, "1", "9"))->returnCode, 0);
  EXPECT_EQ(failing.events().size(), 2u) << "still registered";
}

TEST_F(HnorvdEventsTest, RegistrationRefusals) {
  start();
  auto c = client(1, 5101);
  Listener l;
  struct Case {
    GDSDatastream request;
    int errNo;
    std::string logged;
  };
  // No event ids at all.
  GDSDatastream noIds = registration(*c, l.port(), {});
  // The second id is not a number.
  GDSDatastream zeroId = registration(*c, l.port(), {"4", "x"});
  GDSDatastream zeroPort = registration(*c, 0, {"4"});
  // The extra MY_PID/MY_DEID name a process the daemon has no record of.
  GDSDatastream otherProcess = registration(*c, l.port(), {"4"});
  otherProcess.push_back(new GDSVariable(NORVD_MY_PID, "999"));
  otherProcess.push_back(new GDSVariable(NORVD_MY_DEID, "0x01010100"));
  // Nothing listens on this port, so the daemon's attempt to reach the listener is refused and the
  // registration fails with ECONNREFUSED.
  const int closedPort = freeTcpPort();
  const Case cases[] = {
      {noIds, NORVD_ERR_INVALID_ARG, "register_listener: no events registered"},
      {zeroId, NORVD_ERR_INVALID_ARG, "register_listener: invalid event id x"},
      {zeroPort, NORVD_ERR_INVALID_ARG, "register_listener: invalid event listener port"},
      {otherProcess, NORVD_ERR_INVALID_ARG,
       "register_listener: missing DE Process Info for de_id=0x01010100, pid=999"},
      {registration(*c, closedPort, {"4"}), ECONNREFUSED, "register_listener: "},
  };
  // Each refusal returns its error number and leaves its line in the daemon's log.
  for (const Case& cs : cases) {
    Ptr<NORVCmdReply> r = c->client.request(cs.request);
    EXPECT_EQ(r->errNo, cs.errNo) << cs.logged;
    EXPECT_TRUE(daemon.waitForLog(cs.logged)) << cs.logged;
  }
  // None of the refused requests reached l, the only live listener among them.
  EXPECT_TRUE(l.events().empty());
}

TEST_F(HnorvdEventsTest, LaunchAndExitEventsCarryTheirVariablesInOrder) {
  start();
  auto c = client(1, 5201);
  Listener l;
  ASSERT_EQ(c->client.request(registration(*c, l.port(), {"2", "3", "4"}))->returnCode, 0);
  // The processor is reserved before the exec that launches on it.
  ASSERT_EQ(c->reserve(processor(1))->returnCode, 0);
  // The AE is launched with DML id -2; the parent port comes from the environment variable and
  // reappears in event 2.
  GDSDatastream exec = makeDatastream({{NORVD_CMD_EXEC, "/bin/sleep"},
                                       {NORVD_CMD_EXEC_ARG, "1"},
                                       {NORVD_CMD_EXEC_ENV, "NORV_PARENT_PORT=6123"},
                                       {NORVD_AE_DEID, "0x01010100"},
                                       {NORVD_AE_PROCESS_HANDLE, "4"},
                                       {NORVD_DMLID, "-2"},
                                       {NORVD_HE_PORT, std::to_string(c->callback.port()).c_str()}});
  Ptr<NORVCmdReply> r = c->client.request(exec);
  ASSERT_EQ(r->returnCode, 0) << daemon.log();
  const std::string aePid = aePidOf(*r);
  // Three events are expected: launch (2), then 3 and 4 once the one-second sleep exits.
  ASSERT_TRUE(waitUntil(15, [&] { return l.events().size() >= 3; })) << daemon.log();
  const std::vector<GDSDatastream> events = l.events();
  EXPECT_EQ(pairs(events[0]), (Pairs{{NORVD_CMD_EVENT, ""},
                                    {NORVD_EVENT_ID, "2"},
                                    {NORVD_HE_DEID, text(0x01000000)},
                                    {NORVD_HE_PID, "5201"},
                                    {NORVD_AE_DEID, "0x01010100"},
                                    {NORVD_AE_PID, aePid},
                                    {NORVD_ANORVD_IP, "127.0.0.2"},
                                    {NORVD_CMD_EVENT_PARENT_PORT, "6123"},
                                    {NORVD_CMD_EVENT_PGM_PATHNAME, "/bin/sleep"}}));
  // The DML id travels as unsigned 64-bit: -2 becomes 18446744073709551614.
  const std::string dml = std::to_string(static_cast<uint64_t>(int64_t{-2}));
  // Events 3 and 4 carry "0" as the command value, while event 2 carries an empty one.
  EXPECT_EQ(pairs(events[1]), (Pairs{{NORVD_CMD_EVENT, "0"},
                                    {NORVD_EVENT_ID, "3"},
                                    {NORVD_HE_DEID, text(0x01000000)},
                                    {NORVD_HE_PID, "5201"},
                                    {NORVD_MY_DEID, text(processor(1))},
                                    {NORVD_MY_PID, aePid},
                                    {NORVD_MY_DMLID, dml}}));
  EXPECT_EQ(pairs(events[2]), (Pairs{{NORVD_CMD_EVENT, "0"},
                                    {NORVD_EVENT_ID, "4"},
                                    {NORVD_HE_DEID, text(0x01000000)},
                                    {NORVD_HE_PID, "5201"},
                                    {NORVD_MY_DEID, text(processor(1))},
                                    {NORVD_MY_PID, aePid},
                                    {NORVD_MY_DMLID, dml}}));
}

TEST_F(HnorvdEventsTest, SignalledEventsAndListenerFailures) {
  start();
  auto c = client(1, 5301);
  // failing answers with rc -1 and errno 17, gone is stopped after it registers, and withData
  // registers with data of its own.
  Listener failing(-1, 17), gone, withData;
  ASSERT_EQ(c->client.request(registration(*c, failing.port(), {"9"}))->returnCode, 0);
  ASSERT_EQ(c->client.request(registration(*c, gone.port(), {"9"}))->returnCode, 0);
  ASSERT_EQ(c->client.request(registration(*c, withData.port(), {"9"}, "mine"))->returnCode, 0);
  gone.stop();
  // "0": the application error reaches the signaller; the broken listener
  // is dropped without a word.
  Ptr<NORVCmdReply> r = c->client.request(signal(*c, "0", "9", {}, "theirs"));
  // With async "0" the listener's errno 17 becomes the signaller's error.
  EXPECT_EQ(r->errNo, 17);
  EXPECT_TRUE(daemon.waitForLog("sigevt: event=9: Listener returned error 17"));
  // "1": success whatever the listeners say.
  EXPECT_EQ(c->client.request(signal(*c, "1", "9"))->returnCode, 0);
  // failing received both the synchronous and the asynchronous event 9.
  EXPECT_EQ(failing.events().size(), 2u) << "an application error keeps the listener";
  // Both sides' data: the signaller's among its variables, the listener's
  // own last.
  ASSERT_GE(withData.events().size(), 1u);
  // The signaller's variables keep the order of its request and its data, and the listener's
  // registered data is appended last.
  EXPECT_EQ(pairs(withData.events()[0]), (Pairs{{NORVD_CMD_EVENT, "0"},
                                                {NORVD_HE_PID, "5301"},
                                                {NORVD_HE_DEID, "0x01000000"},
                                                {NORVD_EVENT_ID, "9"},
                                                {NORVD_MY_PID, "77"},
                                                {NORVD_MY_DEID, "0x01010100"},
                                                {NORVD_MY_DMLID, "3"},
                                                {NORVD_EVENT_DATA, "theirs"},
                                                {NORVD_EVENT_DATA, "mine"}}));
  // Targets: the client's own record has DML id 0; an unknown first target
  // stops the delivery before the second.
  const size_t before = withData.events().size();
  // 42 is checked first and is unknown, so the request fails before target 0 is reached.
  r = c->client.request(signal(*c, "1", "9", {"42", "0"}));
  EXPECT_EQ(r->errNo, NORVD_ERR_INVALID_ARG);
  EXPECT_TRUE(daemon.waitForLog("sigevt: invalid DMLID=42"));
  // The failed request delivered nothing, not even to the valid target.
  EXPECT_EQ(withData.events().size(), before);
  EXPECT_EQ(c->client.request(signal(*c, "1", "9", {"0"}))->returnCode, 0);
  // Target 0 is the client's own record, so withData receives exactly one more event.
  EXPECT_EQ(withData.events().size(), before + 1);
  // An empty async option.
  r = c->client.request(signal(*c, "", "9"));
  // An empty async value is neither "0" nor "1" and is refused as an invalid argument.
  EXPECT_EQ(r->errNo, NORVD_ERR_INVALID_ARG);
  EXPECT_TRUE(daemon.waitForLog("event(9): invalid async option"));
}

}  // namespace
}  // namespace norvtest
