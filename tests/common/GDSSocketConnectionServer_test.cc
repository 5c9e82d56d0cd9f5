/*
 * Exercises the per-connection server threads, their registry and the accepting monitor.
 * EchoService runs a full monitor that echoes datastreams, while RegistryTest accepts by hand and
 * adds idle or cleaning servers to a registry directly. The tests cover echo round trips, silent
 * reaping of departed clients, start and stop trace lines, and the value ceiling ending one
 * connection only. They also cover how add, reap and stopServers treat servers in each state, and
 * how stopping reaches blocked receivers through timed receive steps or the shutdown stopServers
 * performs.
 */
#include "common/GDSSocketConnectionServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/GDSIds.h"
#include "common/GDSSocketClient.h"
#include "common/GDSSocketConnectionServerList.h"
#include "common/GDSSocketMonitor.h"
#include "common/GDSSocketServer.h"
#include "peers/EchoService.h"
#include "support/LogCapture.h"
#include "support/PropertyOverride.h"
#include "support/RawClient.h"

namespace {

using norvtest::EchoService;
using norvtest::LogCapture;
using norvtest::PropertyOverride;
using norvtest::RawClient;

template <class F>
bool eventually(F condition) {
  // Up to 2000 checks 10 ms apart, about 20 s. The final check after the loop counts a condition
  // that became true during the last sleep.
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Two variables, so an echoed answer must have size 2; the value at index 0 tells which client's
// request came back.
GDSDatastream request(const char* value) {
  GDSDatastream ds;
  ds.push_back(new GDSVariable(NORVD_CMD_PING, value));
  ds.push_back(new GDSVariable(NORVD_CMD_PING_SEQNBR, "7"));
  return ds;
}

// Every server of the registry, found through its descriptor.
std::vector<Ptr<GDSSocketConnectionServer>> listed(
    const Ptr<GDSSocketConnectionServerList>& list) {
  std::vector<Ptr<GDSSocketConnectionServer>> out;
  // The registry is looked up by descriptor, so descriptors 0 to 1023 are probed one by one.
  for (int fd = 0; fd < 1024; ++fd) {
    Ptr<GDSSocketConnectionServer> s = list->find(fd);
    if (!s.isNull()) out.push_back(s);
  }
  return out;
}

size_t countContaining(const std::vector<std::string>& messages,
                       const std::string& needle) {
  size_t n = 0;
  // The comparison yields a bool that adds 1 for each message holding the needle.
  for (const auto& m : messages) n += m.find(needle) != std::string::npos;
  return n;
}

// Keeps the receive step short so stop requests are seen quickly.
class ConnectionServerTest : public testing::Test {
 protected:
  // As a fixture member this override outlives the test body's locals, so it still holds while an
  // EchoService declared in the test is being destroyed.
  PropertyOverride timeout{"norvd_receive_timeout", "1"};
};

TEST_F(ConnectionServerTest, EchoRoundTripsFromSeveralClients) {
  EchoService service;
  std::vector<std::unique_ptr<GDSSocketClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back(new GDSSocketClient("127.0.0.1", service.port()));
  }
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < clients.size(); ++i) {
      // Values run 0-3, 10-13, 20-23 over the rounds. Every client sends before any answer is
      // read, so the four connections must be served at the same time.
      const std::string value = std::to_string(round * 10 + i);
      clients[i]->sendDatastream(request(value.c_str()), true);
    }
    for (size_t i = 0; i < clients.size(); ++i) {
      GDSDatastream answer;
      ASSERT_TRUE(clients[i]->recvDatastream(answer, 10));
      ASSERT_EQ(answer.size(), 2u);
      EXPECT_STREQ(answer[0]->getString(),
                   std::to_string(round * 10 + i).c_str());
    }
  }
  // The four servers stay registered because their clients are still connected.
  EXPECT_TRUE(eventually([&] { return service.servers()->size() == 4; }));
}

TEST_F(ConnectionServerTest, ClientThatLeavesIsReapedSilently) {
  // Mask 0x3F keeps error-level lines only; tests that check debug traces use 0xFF instead.
  LogCapture capture(0x3F);
  EchoService service;
  {
    RawClient raw(service.port());
    ASSERT_TRUE(eventually([&] { return service.servers()->size() == 1; }));
  }
  // Its server reads end-of-file and ends; a reap joins and drops it.
  EXPECT_TRUE(eventually([&] {
    // The size drops only once a reap has run after the server thread ended, so reap is repeated
    // on each check.
    service.servers()->reap();
    return service.servers()->size() == 0;
  }));
  EXPECT_EQ(capture.text(), "") << "a departure is no error";
}

TEST_F(ConnectionServerTest, ThreadsAreTaggedAndTraceStartAndStop) {
  LogCapture capture(0xFF);
  {
    EchoService service;
    GDSSocketClient client("127.0.0.1", service.port());
    client.sendDatastream(request("1"), true);
    GDSDatastream answer;
    ASSERT_TRUE(client.recvDatastream(answer, 10));
  }
  const std::string text = capture.text();
  EXPECT_NE(text.find(" SocketMon\tGDSSocketMonitor("), std::string::npos) << text;
  EXPECT_NE(text.find(" SocketSrv\tGDSSocketConnectionServer("), std::string::npos);
  const auto messages = capture.messages();
  // Two starts (the monitor and one connection server) but one "stopped" line; the monitor's end
  // shows through its own stopping and stopped lines.
  EXPECT_EQ(countContaining(messages, ") started"), 2u);
  EXPECT_EQ(countContaining(messages, ") stopped"), 1u);
  EXPECT_EQ(countContaining(messages, "GDSSocketMonitor stopping"), 1u);
  EXPECT_EQ(countContaining(messages, "GDSSocketMonitor stopped"), 1u);
  // Once by the monitor at its end, once by the registry's destructor.
  EXPECT_EQ(countContaining(messages, "GDSSocketConnectionServerList::stopServers()"),
            2u);
}

TEST_F(ConnectionServerTest, OversizedValueEndsOnlyThatConnectionWithOneLine) {
  // The ceiling is lowered so the refusal line names 100000.
  PropertyOverride ceiling("gds_max_value_length", "100000");
  LogCapture capture(0x3F);
  EchoService service;
  GDSSocketClient good("127.0.0.1", service.port());
  RawClient bad(service.port());
  // Only the header's first byte is then changed, so the announced length becomes huge without any
  // value bytes being sent.
  std::string header = norvtest::wireVariable(NORVD_CMD_XFER_FILE, "", true);
  header[0] = '\x7f';  // about 2 GiB announced
  bad.send(header);
  // The bad connection is closed as soon as its header is read. The good client, opened earlier,
  // must keep working afterwards.
  EXPECT_TRUE(bad.waitForClose());

  good.sendDatastream(request("still here"), true);
  GDSDatastream answer;
  ASSERT_TRUE(good.recvDatastream(answer, 10));
  EXPECT_STREQ(answer[0]->getString(), "still here");
  // The line is written after the connection was shut down.
  ASSERT_TRUE(eventually([&] { return !capture.messages().empty(); }));
  const auto messages = capture.messages();
  // Exactly one line: the refusal logs once, and the good client's exchange logs nothing at this
  // mask.
  ASSERT_EQ(messages.size(), 1u) << capture.text();
  EXPECT_EQ(messages[0].rfind("GDSSocketConnectionServer::receiveDatastream: "
                              "recv(", 0),
            0u)
      << messages[0];
  EXPECT_NE(messages[0].find("-byte value for NORVD_CMD_XFER_FILE, above the "
                             "limit of 100000 bytes, errno=90"),
            std::string::npos)
      << messages[0];
}

// A server that waits without reading, as one blocked in a long receive
// would: only a stop request ends it.
class IdleServer : public GDSSocketConnectionServer {
 public:
  using GDSSocketConnectionServer::GDSSocketConnectionServer;
  void serve() override {
    // Only reads its state in 5 ms steps and never touches the socket, so a socket shutdown alone
    // does not end it.
    while (getState() != kStopRequested) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

// A registry with servers made by hand, over real connections.
class RegistryTest : public ConnectionServerTest {
 protected:
  // The registry starts empty and is shared by every server a test adds through serve().
  RegistryTest()
      : listener(new GDSSocketServer("127.0.0.1", 0)),
        port(std::atoi(listener->localPort().c_str())),
        list(new GDSSocketConnectionServerList) {}
  // Stops whatever a test left running while the listener and registry are still held, so no
  // IdleServer thread outlives the fixture.
  ~RegistryTest() override { list->stopServers(); }

  // A started IdleServer for a new connection from `client`.
  Ptr<GDSSocketConnectionServer> serve(std::unique_ptr<RawClient>& client) {
    // The client connects first so accept() finds the connection queued and returns at once.
    client.reset(new RawClient(port));
    Ptr<GDSSocketConnection> conn;
    listener->accept(conn);
    Ptr<GDSSocketConnectionServer> s = new IdleServer(conn, list);
    // Expected to succeed; a test that has already stopped the registry must not use this helper.
    EXPECT_TRUE(list->add(s));
    s->start();
    return s;
  }

  Ptr<GDSSocketServer> listener;
  int port;
  Ptr<GDSSocketConnectionServerList> list;
};

TEST_F(RegistryTest, DeadSocketCheckStopsTheServer) {
  LogCapture capture(0xFF);
  std::unique_ptr<RawClient> alive, dying;
  Ptr<GDSSocketConnectionServer> keep = serve(alive);
  Ptr<GDSSocketConnectionServer> victim = serve(dying);
  ASSERT_TRUE(eventually([&] { return victim->getState() == Thread::kRunning; }));
  // Taken now because the expected log line names both, and the descriptor is the registry key
  // checked below.
  const pthread_t tid = victim->threadId();
  const int fd = victim->getConnection()->getFd();
  // The IdleServer never reads, so it cannot see the broken connection itself. The reap loop below
  // must notice the dead socket, stop that server and join it.
  dying->reset();

  ASSERT_TRUE(eventually([&] {
    list->reap();
    return list->size() == 1;
  }));
  EXPECT_EQ(list->find(fd).get(), nullptr);
  EXPECT_EQ(list->find(keep->getConnection()->getFd()).get(), keep.get());
  EXPECT_EQ(keep->getState(), Thread::kRunning) << "the live one is untouched";
  EXPECT_FALSE(victim->hasThread()) << "joined by the reap";
  EXPECT_TRUE(capture.contains("Socket failure on socket " + std::to_string(fd) +
                               ", terminating thread " +
                               std::to_string(static_cast<unsigned long>(tid))));
}

TEST_F(RegistryTest, AddIsIdempotentAndRefusedAfterStop) {
  std::unique_ptr<RawClient> c1;
  Ptr<GDSSocketConnectionServer> s = serve(c1);
  // A second add of the same server reports success and leaves one entry.
  EXPECT_TRUE(list->add(s));
  EXPECT_EQ(list->size(), 1u);
  // Stops, joins and removes every server. Afterwards the registry refuses further additions, as
  // the late server shows.
  list->stopServers();
  EXPECT_EQ(list->size(), 0u);
  // Once joined, a server's state returns to kIdle and it no longer holds a thread.
  EXPECT_EQ(s->getState(), Thread::kIdle);
  EXPECT_FALSE(s->hasThread());

  RawClient c2(port);
  Ptr<GDSSocketConnection> conn;
  listener->accept(conn);
  Ptr<GDSSocketConnectionServer> late = new IdleServer(conn, list);
  EXPECT_FALSE(list->add(late));
  EXPECT_EQ(list->size(), 0u);
}

TEST_F(RegistryTest, UnstartedServerIsDroppedByReap) {
  RawClient c(port);
  Ptr<GDSSocketConnection> conn;
  listener->accept(conn);
  Ptr<GDSSocketConnectionServer> s = new IdleServer(conn, list);
  ASSERT_TRUE(list->add(s));
  // A server that was added but never started has no thread to join, yet reap still drops it.
  list->reap();
  EXPECT_EQ(list->size(), 0u);
}

TEST_F(ConnectionServerTest, StopServersJoinsEveryThreadEvenWithoutTimeout) {
  // With time-out 0 the servers never look at their state: only the
  // shutdown done by stopServers() wakes them.
  PropertyOverride noTimeout("norvd_receive_timeout", "0");
  EchoService service;
  std::vector<std::unique_ptr<GDSSocketClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back(new GDSSocketClient("127.0.0.1", service.port()));
  }
  ASSERT_TRUE(eventually([&] { return service.servers()->size() == 3; }));
  // Collected before the stop, since stopServers empties the registry and the servers could no
  // longer be found by descriptor.
  std::vector<Ptr<GDSSocketConnectionServer>> servers =
      listed(service.servers());
  ASSERT_EQ(servers.size(), 3u);
  Ptr<GDSSocketConnectionServerList> list = service.servers();
  service.stop();  // the monitor ends and stops every server
  EXPECT_EQ(list->size(), 0u);
  for (const auto& server : servers) {
    EXPECT_EQ(server->getState(), Thread::kIdle);
    EXPECT_FALSE(server->hasThread()) << "joined";
  }
  for (const auto& c : clients) {
    GDSDatastream answer;
    // ESPIPE is what a receive reports when the peer has closed, so each client sees its server's
    // end gone.
    EXPECT_EQ(c->recvDatastreamRc(answer, 5), ESPIPE) << "server side closed";
  }
}

TEST_F(ConnectionServerTest, ReceiveDatastreamEndsOnStopRequest) {
  EchoService service;
  GDSSocketClient client("127.0.0.1", service.port());
  ASSERT_TRUE(eventually([&] { return service.servers()->size() == 1; }));
  // Find the server through the registry and ask it to stop without any
  // shutdown: its 1-second receive steps notice the request.
  std::vector<Ptr<GDSSocketConnectionServer>> servers =
      listed(service.servers());
  ASSERT_EQ(servers.size(), 1u);
  Ptr<GDSSocketConnectionServer> server = servers[0];
  // The local list's references are released, and `server` is dropped once it is idle, so the test
  // holds none while reaping.
  servers.clear();
  // Asks for a stop without joining; the server's receive returns at its next one-second step and
  // its state goes back to kIdle.
  server->stop(0);
  EXPECT_TRUE(eventually([&] { return server->getState() == Thread::kIdle; }));
  server = nullptr;
  EXPECT_TRUE(eventually([&] {
    service.servers()->reap();
    return service.servers()->size() == 0;
  }));
}

TEST_F(ConnectionServerTest, MonitorNoticesStopRequestWithinItsPoll) {
  LogCapture capture(0xFF);
  EchoService service;
  GDSSocketClient client("127.0.0.1", service.port());
  ASSERT_TRUE(eventually([&] { return service.servers()->size() == 1; }));
  Ptr<GDSSocketConnectionServerList> list = service.servers();
  // No shutdown of the listening socket: the monitor sees the request at
  // its next poll (at most 5 seconds).
  service.monitor().stop(Thread::THREAD_JOIN);
  // The monitor stops every server when it ends, so the registry is empty once the join returns.
  EXPECT_EQ(list->size(), 0u) << "all client threads are gone";
  EXPECT_TRUE(capture.contains("GDSSocketMonitor stopping"));
  EXPECT_TRUE(capture.contains("GDSSocketMonitor stopped"));
}

TEST_F(ConnectionServerTest, ShutdownOfListeningSocketEndsMonitorSilently) {
  LogCapture capture(0x3F);
  EchoService service;
  // Shutting down the listening socket wakes the monitor's accept; the empty capture shows that
  // wake-up is not logged as an error.
  service.stop();
  EXPECT_EQ(service.monitor().getState(), Thread::kIdle);
  EXPECT_EQ(capture.text(), "");
}

TEST(GDSSocketMonitorDeathTest, NullListeningSocketAborts) {
  // The threadsafe style re-runs the test binary for the child, so threads left by earlier tests
  // do not disturb the forked process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The death is matched on the text of the null-pointer check, which a null listening socket
  // trips while the monitor is constructed.
  EXPECT_DEATH(norvtest::EchoMonitor(Ptr<GDSSocketServer>(), nullptr),
               "_ptr != 0");
}

}  // namespace

namespace {

// A server whose client clean-up takes `cleanUpMs` and watches, as the
// waits inside a clean-up do, whether a stop request would cut it short.
class CleaningServer : public GDSSocketConnectionServer {
 public:
  // The counters belong to the test and must outlive the server thread; stopServers joins every
  // thread before the test's counters go out of scope.
  CleaningServer(const Ptr<GDSSocketConnection>& conn,
                 const Ptr<GDSSocketConnectionServerList>& list, int cleanUpMs,
                 std::atomic<int>* cutShort, std::atomic<int>* cleanedUp,
                 std::atomic<int>* cleaning)
      : GDSSocketConnectionServer(conn, list),
        _cleanUpMs(cleanUpMs),
        _cutShort(cutShort),
        _cleanedUp(cleanedUp),
        _cleaning(cleaning) {}
  void serve() override {
    GDSDatastream ds;
    while (receiveDatastream(ds)) ds.clear();
    // From here the clean-up is meant to run to its end. The test expects isStopRequested() never
    // to turn true after this call (cutShort stays 0).
    ignoreStopRequests();
    ++*_cleaning;
    // Checks every 10 ms; with 1000 ms that is 100 checks.
    for (int waited = 0; waited < _cleanUpMs; waited += 10) {
      if (isStopRequested()) {
        ++*_cutShort;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ++*_cleanedUp;
  }

 private:
  const int _cleanUpMs;
  std::atomic<int>* _cutShort;
  std::atomic<int>* _cleanedUp;
  std::atomic<int>* _cleaning;
};

}  // namespace

TEST_F(RegistryTest, StopServersLetsCleanUpsRunInParallelAndToTheirEnd) {
  constexpr int kServers = 5;
  constexpr int kCleanUpMs = 1000;
  std::atomic<int> cutShort{0}, cleanedUp{0}, cleaning{0};
  std::vector<std::unique_ptr<RawClient>> clients(kServers);
  for (auto& client : clients) {
    client.reset(new RawClient(port));
    Ptr<GDSSocketConnection> conn;
    listener->accept(conn);
    Ptr<GDSSocketConnectionServer> s =
        new CleaningServer(conn, list, kCleanUpMs, &cutShort, &cleanedUp, &cleaning);
    ASSERT_TRUE(list->add(s));
    s->start();
  }
  // One client leaves first: its clean-up is under way before the stop
  // request lands, the case a plain state reset at its start got wrong.
  clients[0]->close();
  // A count of 1 proves the first server is already past ignoreStopRequests() when stopServers()
  // runs, while the other four are still receiving.
  ASSERT_TRUE(eventually([&] { return cleaning == 1; }));
  const auto start = std::chrono::steady_clock::now();
  // Returns only after every thread is joined, so the counters read below are final.
  list->stopServers();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(cutShort, 0);
  EXPECT_EQ(cleanedUp, kServers);
  EXPECT_EQ(list->size(), 0u);
  // One after the other they would take kServers clean-ups in a row.
  EXPECT_LT(took, std::chrono::milliseconds(kCleanUpMs * (kServers - 1)));
}
