/*
 * Tests the socket layer below the servers: framing of variables and datastreams, the iovec
 * builder's inline and heap paths, reassembly of split headers, time-outs, and the errors after
 * peer close, shutdown and close. It also covers address texts, trace lines, and the ceilings on
 * one value and on a whole datastream that end a connection. SocketPairTest gives each test a
 * client and its accepted connection over loopback; tests that need hand-made or hand-timed bytes
 * add a RawClient on the same listener. Construction tests check port ranges, refused and
 * timed-out connects, resolver errors, socket options and the local address.
 */
#include "common/GDSSocket.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/GDSIds.h"
#include "common/GDSSocketClient.h"
#include "common/GDSSocketConnection.h"
#include "common/GDSSocketServer.h"
#include "common/GDSiovec.h"
#include "common/Log.h"
#include "support/LogCapture.h"
#include "support/PropertyOverride.h"
#include "support/RawClient.h"

namespace {

using norvtest::LogCapture;
using norvtest::PropertyOverride;
using norvtest::RawClient;
using norvtest::wireVariable;

Ptr<GDSVariable> text(uint16_t id, const char* value) {
  // Built from a NUL-terminated string; the framing cases show its value travels with the NUL,
  // "12" as three bytes.
  return new GDSVariable(id, value);
}

Ptr<GDSVariable> bytes(uint16_t id, const std::string& value) {
  // Explicit length, so the value may hold newlines or NULs and carries no added NUL on the wire.
  return new GDSVariable(static_cast<uint32_t>(value.size()), id, value.data());
}

std::string valueOf(const Ptr<GDSVariable>& v) {
  // getData() may be null for an empty value; the length, not a NUL, bounds the copy so embedded
  // zero bytes survive.
  return std::string(v->getData() ? v->getData() : "", v->getLength());
}

// Up to n bytes that have arrived on fd, waiting at most 10 s for each read.
std::string readRaw(int fd, size_t n) {
  std::string out;
  char buf[4096];
  struct pollfd p = {fd, POLLIN, 0};
  // Each poll waits at most 10 s. A recv of 0 or an error ends early, so the result can be shorter
  // than n and the caller's comparison then fails.
  while (out.size() < n && poll(&p, 1, 10000) > 0) {
    // Asks only for the bytes still missing, so anything beyond n stays queued for drained() to
    // detect.
    ssize_t r = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

// Nothing more is waiting on fd right now.
bool drained(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  // 100 ms without POLLIN counts as empty; bytes still in flight after that are not seen.
  return poll(&p, 1, 100) == 0;
}

// A connected pair over loopback: a client and the connection its server
// accepted.
class SocketPairTest : public testing::Test {
 protected:
  void SetUp() override {
    server = new GDSSocketServer("127.0.0.1", 0);
    port = std::atoi(server->localPort().c_str());
    client = new GDSSocketClient("127.0.0.1", port);
    // The client connects before accept so the connection is already queued and accept does not
    // block.
    server->accept(conn);
  }

  Ptr<GDSSocketServer> server;
  int port = 0;
  Ptr<GDSSocketClient> client;
  Ptr<GDSSocketConnection> conn;
};

TEST_F(SocketPairTest, DatastreamFramingIsByteExact) {
  struct Case {
    const char* what;
    std::vector<Ptr<GDSVariable>> vars;
    bool last;
    std::string wire;
  };
  const Case cases[] = {
      {"one text variable, last",
       {text(NORVD_CMD_INIT, " ")},
       true,
       std::string("\x80\x00\x00\x02\x01\x00\x00\x00\x20\x00", 10)},
      {"empty value sends only its header",
       {new GDSVariable(0, NORVD_CMD_EXIT, nullptr)},
       true,
       std::string("\x80\x00\x00\x00\x02\x00\x00\x00", 8)},
      {"not last: no flag anywhere",
       {text(NORVD_HE_PID, "12"), text(NORVD_USERNAME, "joe")},
       false,
       wireVariable(NORVD_HE_PID, std::string("12\0", 3), false) +
           wireVariable(NORVD_USERNAME, std::string("joe\0", 4), false)},
      {"flag on the final variable only",
       {text(NORVD_CMD_EXEC, "x"), bytes(NORVD_CMD_EXEC_ARG, "a\nb"),
        text(NORVD_CMD_EXEC_ARG, "")},
       true,
       wireVariable(NORVD_CMD_EXEC, std::string("x\0", 2), false) +
           wireVariable(NORVD_CMD_EXEC_ARG, "a\nb", false) +
           wireVariable(NORVD_CMD_EXEC_ARG, std::string("\0", 1), true)},
  };
  for (const Case& c : cases) {
    GDSDatastream ds;
    for (const auto& v : c.vars) ds.push_back(v);
    client->sendDatastream(ds, c.last);
    // Reads exactly the expected length; drained() then shows no extra byte followed.
    EXPECT_EQ(readRaw(conn->getFd(), c.wire.size()), c.wire) << c.what;
    EXPECT_TRUE(drained(conn->getFd())) << c.what;
  }
}

TEST_F(SocketPairTest, SendVarWritesTheSameFraming) {
  client->sendVar(text(NORVD_CMD_INIT, " "), true);
  client->sendVar(bytes(0x1234, "ab"), false);
  const std::string expected =
      std::string("\x80\x00\x00\x02\x01\x00\x00\x00\x20\x00", 10) +
      wireVariable(0x1234, "ab", false);
  EXPECT_EQ(readRaw(conn->getFd(), expected.size()), expected);
}

TEST(GDSiovecTest, HeapPathProducesTheSameBytesAsInlinePath) {
  // Whether the heap is expected is computed from kInlineVariables, so each size is checked on
  // whichever path it takes.
  for (size_t n : {1u, 10u, 11u, 40u}) {
    GDSDatastream ds;
    std::string expected;
    for (size_t i = 0; i < n; ++i) {
      // Every third value is empty, to mix one- and two-entry variables.
      const std::string value = i % 3 == 2 ? "" : std::string(i + 1, 'a' + i % 26);
      ds.push_back(value.empty()
                       ? Ptr<GDSVariable>(new GDSVariable(0, 0x0100 + i, nullptr))
                       : bytes(static_cast<uint16_t>(0x0100 + i), value));
      // Only the last variable is flagged, matching the true passed to GDSiovec.
      expected += wireVariable(static_cast<uint16_t>(0x0100 + i), value,
                               i + 1 == n);
    }
    GDSiovec iov(ds, true);
    EXPECT_EQ(iov.onHeap(), n > GDSiovec::kInlineVariables) << n;
    std::string flat;
    // Joining the entries in order gives the bytes a single gathered write would send.
    for (size_t e = 0; e < iov.count(); ++e) {
      flat.append(static_cast<const char*>(iov.entries()[e].iov_base),
                  iov.entries()[e].iov_len);
    }
    EXPECT_EQ(flat, expected) << n << " variables";
    EXPECT_EQ(iov.totalBytes(), expected.size());
  }
}

TEST(GDSiovecDeathTest, EmptyDatastreamAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  GDSDatastream empty;
  // An empty datastream trips the builder's size assertion rather than yielding zero entries.
  EXPECT_DEATH(GDSiovec(empty, true), "ds_size > 0");
}

TEST_F(SocketPairTest, ElevenVariablesRoundTrip) {
  GDSDatastream ds;
  for (int i = 0; i < 11; ++i) {
    ds.push_back(text(NORVD_CMD_EXEC_ARG, std::to_string(i).c_str()));
  }
  client->sendDatastream(ds, true);
  GDSDatastream got;
  // True means the flagged eleventh variable arrived within 5 s.
  ASSERT_TRUE(conn->recvDatastream(got, 5));
  ASSERT_EQ(got.size(), 11u);
  for (int i = 0; i < 11; ++i) {
    EXPECT_STREQ(got[i]->getString(), std::to_string(i).c_str());
  }
}

TEST_F(SocketPairTest, ReceivedVariableKeepsIdReservedAndGetsNulGuard) {
  // A value sent without its NUL, with a non-zero reserved half.
  RawClient raw(port);
  Ptr<GDSSocketConnection> rawConn;
  server->accept(rawConn);
  raw.send(wireVariable(0x7777, "abc", true, 0x0102));
  Ptr<GDSVariable> v;
  EXPECT_TRUE(rawConn->recvVar(v, 5));
  EXPECT_EQ(v->getId(), 0x7777);
  EXPECT_EQ(v->getReserved(), 0x0102);
  EXPECT_EQ(v->getLength(), 3u);
  // The value arrived without its NUL, yet getString() ends after "abc": the receiver adds a
  // terminator beyond the length, which stays 3.
  EXPECT_STREQ(v->getString(), "abc");
  // Sent back out as stored.
  GDSDatastream ds;
  ds.push_back(v);
  rawConn->sendDatastream(ds, true);
  // 11 bytes are an 8-byte header plus "abc"; the reserved half goes out unchanged.
  EXPECT_EQ(raw.receive(11), wireVariable(0x7777, "abc", true, 0x0102));
}

TEST_F(SocketPairTest, HeaderSplitAcrossSegmentsIsReassembled) {
  RawClient raw(port);
  Ptr<GDSSocketConnection> rawConn;
  server->accept(rawConn);
  const std::string wire = wireVariable(NORVD_USERNAME, std::string("joe\0", 4), true);
  std::thread writer([&] {
    // Bytes 0-2, 3-5 and 6-8 go out 30 ms apart, splitting the 8-byte header in three with the
    // value's first byte in the third piece. The rest follows in one send.
    for (size_t cut : {3u, 6u, 9u}) {  // inside the header, then the value
      raw.send(wire.substr(cut == 3 ? 0 : cut - 3, 3));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    raw.send(wire.substr(9));
  });
  Ptr<GDSVariable> v;
  // recvVar returns the last flag, and must keep reading across all four pieces before returning.
  bool last = rawConn->recvVar(v, 5);
  writer.join();
  EXPECT_TRUE(last);
  EXPECT_EQ(v->getId(), NORVD_USERNAME);
  EXPECT_STREQ(v->getString(), "joe");
}

TEST_F(SocketPairTest, UnflaggedPartsAreCollectedUntilTheFlag) {
  GDSDatastream first, second;
  first.push_back(text(NORVD_CMD_DEBUG_RSP, "1"));
  first.push_back(text(NORVD_CMD_DEBUG_RSP_XML, "<a>"));
  second.push_back(text(NORVD_CMD_DEBUG_RSP_XML, "</a>"));
  client->sendDatastream(first, false);
  client->sendVar(text(NORVD_CMD_DEBUG_RSP_XML, "x"), false);
  // Two, one and one variables in three sends, only the last flagged, arrive as one datastream of
  // four.
  client->sendDatastream(second, true);
  GDSDatastream got;
  ASSERT_TRUE(conn->recvDatastream(got, 5));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_STREQ(got[3]->getString(), "</a>");
}

TEST_F(SocketPairTest, RecvDatastreamAppendsToWhatIsThere) {
  GDSDatastream got;
  got.push_back(text(NORVD_PID, "old"));
  GDSDatastream ds;
  ds.push_back(text(NORVD_PID, "new"));
  client->sendDatastream(ds, true);
  // Time-out 0 waits without limit; the variable already in `got` is kept and the new one appended
  // after it.
  ASSERT_TRUE(conn->recvDatastream(got, 0));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_STREQ(got[1]->getString(), "new");
}

TEST_F(SocketPairTest, TimeOutWithoutDataAndImmediateReturnWithData) {
  Ptr<GDSVariable> v;
  try {
    // With no data the 1 s wait ends in a GDSSocket::Error carrying ETIMEDOUT, and v is left null.
    conn->recvVar(v, 1);
    FAIL() << "no time-out";
  } catch (const GDSSocket::Error& e) {
    EXPECT_EQ(e.getErrno(), ETIMEDOUT);
    EXPECT_STREQ(e.what(), std::strerror(ETIMEDOUT));
  }
  EXPECT_TRUE(v.isNull());
  EXPECT_FALSE(conn->waitReadable(1));

  client->sendVar(text(NORVD_PID, "1"), true);
  EXPECT_TRUE(conn->waitReadable(5));
  EXPECT_TRUE(conn->recvVar(v, 5));
  EXPECT_STREQ(v->getString(), "1");
  bool last = false;
  // The Rc form reports the same time-out as a return code instead of throwing.
  EXPECT_EQ(conn->recvVarRc(v, &last, 1), ETIMEDOUT);
}

TEST_F(SocketPairTest, PeerCloseGivesEspipeAndRcLogsDisconnection) {
  LogCapture capture(0xFF);
  std::thread closer([&] {
    // The 50 ms delay lets the receive block first, so the close arrives while it waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client->close();
  });
  GDSDatastream got;
  EXPECT_EQ(conn->recvDatastreamRc(got, 5), ESPIPE);
  closer.join();
  EXPECT_TRUE(capture.contains("client disconnected"));
  try {
    Ptr<GDSVariable> v;
    // Reads after the peer closed keep failing with ESPIPE; the throwing form raises it as an
    // error.
    conn->recvVar(v, 0);
    FAIL() << "read after peer close";
  } catch (const GDSSocket::Error& e) {
    EXPECT_EQ(e.getErrno(), ESPIPE);
    EXPECT_STREQ(e.what(), std::strerror(ESPIPE));
  }
}

TEST_F(SocketPairTest, ShutdownFromAnotherThreadWakesBlockedReader) {
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A shutdown from another thread wakes a receive that has no time-out; the receive reports
    // ESPIPE as for a peer close.
    conn->shutdown();
  });
  Ptr<GDSVariable> v;
  bool last;
  EXPECT_EQ(conn->recvVarRc(v, &last, 0), ESPIPE);
  stopper.join();
}

TEST_F(SocketPairTest, OperationsAfterCloseFailWithEbadf) {
  conn->close();
  conn->close();  // harmless
  // After close the descriptor reads -1, and every operation below reports EBADF instead of
  // touching a reused number.
  EXPECT_EQ(conn->getFd(), -1);
  EXPECT_EQ(conn->fdString(), "-1");
  EXPECT_EQ(conn->peerAddressPort(), "");
  Ptr<GDSVariable> v;
  bool last;
  EXPECT_EQ(conn->recvVarRc(v, &last, 1), EBADF);
  GDSDatastream ds;
  ds.push_back(text(NORVD_PID, "1"));
  LogCapture capture(0x3F);
  EXPECT_EQ(conn->sendDatastreamRc(ds, true), EBADF);
  EXPECT_EQ(conn->sendVarRc(ds[0], true), EBADF);
  // Each failed send logs one line naming descriptor -1; receives log nothing here.
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{"send(-1) Bad file descriptor",
                                      "send(-1) Bad file descriptor"}));
  GDSDatastream got;
  EXPECT_EQ(conn->recvDatastreamRc(got, 1), EBADF);
}

TEST_F(SocketPairTest, SendToVanishedPeerFailsWithEpipeOrReset) {
  conn->close();
  GDSDatastream ds;
  // A 64 KiB value per attempt, up to 50 attempts, gives the reset from the closed end time to
  // arrive.
  ds.push_back(bytes(NORVD_EVENT_DATA, std::string(1 << 16, 'x')));
  int rc = 0;
  // The first writes may still be taken by the kernel before the reset.
  for (int i = 0; i < 50 && rc == 0; ++i) rc = client->sendDatastreamRc(ds, true);
  EXPECT_TRUE(rc == EPIPE || rc == ECONNRESET) << rc;
}

TEST_F(SocketPairTest, AddressTexts) {
  const std::string port = std::to_string(this->port);
  EXPECT_EQ(client->peerAddressPort(), "127.0.0.1:" + port);
  EXPECT_EQ(client->peerAddress(), "127.0.0.1");
  EXPECT_EQ(client->peerPort(), port);
  EXPECT_EQ(conn->localPort(), port);
  // The two ends mirror each other: the connection's peer is the client's local end, and the
  // reverse.
  EXPECT_EQ(conn->peerAddressPort(), client->localAddressPort());
  EXPECT_EQ(conn->localAddressPort(), client->peerAddressPort());
  EXPECT_EQ(server->peerAddressPort(), "") << "a listening socket has no peer";
  EXPECT_EQ(conn->fdString(), std::to_string(conn->getFd()));
}

TEST_F(SocketPairTest, NullVariableIsRefused) {
  try {
    // A null variable is refused with EINVAL before anything is written, by both the throwing and
    // the Rc form.
    client->sendVar(Ptr<GDSVariable>(), true);
    FAIL();
  } catch (const GDSSocket::Error& e) {
    EXPECT_EQ(e.getErrno(), EINVAL);
    EXPECT_STREQ(e.what(), "GDSVarPtr is NULL");
  }
  EXPECT_EQ(client->sendVarRc(Ptr<GDSVariable>(), true), EINVAL);
}

TEST_F(SocketPairTest, TraceLinesAtDebugLevel) {
  LogCapture capture(0xFF);
  GDSDatastream ds;
  ds.push_back(text(NORVD_CMD_INIT, " "));
  ds.push_back(text(NORVD_DEID, "255"));
  client->sendDatastream(ds, true);
  GDSDatastream got;
  ASSERT_TRUE(conn->recvDatastream(got, 5));
  const std::string c = client->fdString();
  const std::string s = conn->fdString();
  // The trace names each id and shows this value in hex: "255" appears as 0x000000ff.
  const std::string vars = "[NORVD_CMD_INIT: ][NORVD_DEID:0x000000ff]";
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{
                "send(" + c + "): " + client->localAddressPort() + "->" +
                    client->peerAddressPort() + " " + vars,
                "recv(" + s + "): " + conn->peerAddressPort() + "->" +
                    conn->localAddressPort() + " " + vars}));
  // Nothing is traced below debug level.
  Log::setMask(0x3F);
  client->sendDatastream(ds, true);
  got.clear();
  ASSERT_TRUE(conn->recvDatastream(got, 5));
  // Still two lines: the second exchange added none once the mask dropped debug.
  EXPECT_EQ(capture.messages().size(), 2u);
}

TEST_F(SocketPairTest, MoreThan512VariablesNeedTheOneByOneFallback) {
  GDSDatastream ds;
  for (int i = 0; i < 600; ++i) {
    ds.push_back(text(NORVD_CMD_EXEC_ARG, std::to_string(i).c_str()));
  }
  LogCapture capture(0x3F);
  // The Rc form refuses 600 variables with EMSGSIZE and logs one line before writing anything.
  // sendDatastream below still delivers all of them.
  EXPECT_EQ(client->sendDatastreamRc(ds, true), EMSGSIZE);
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>{"send(" + client->fdString() + ") " +
                                     std::strerror(EMSGSIZE)});
  EXPECT_TRUE(drained(conn->getFd())) << "nothing went out";

  client->sendDatastream(ds, true);
  GDSDatastream got;
  ASSERT_TRUE(conn->recvDatastream(got, 5));
  ASSERT_EQ(got.size(), 600u);
  for (int i = 0; i < 600; ++i) {
    ASSERT_STREQ(got[i]->getString(), std::to_string(i).c_str());
  }
  EXPECT_TRUE(drained(conn->getFd())) << "the flag was on the 600th only";
}

TEST_F(SocketPairTest, LargeValueRoundTrip) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // i*7 wraps at 256 and 7 is odd, so every byte value, NUL included, recurs; a shifted or
  // truncated copy would not match.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  GDSDatastream ds;
  ds.push_back(text(NORVD_CMD_DEBUG_RSP, "1"));
  ds.push_back(bytes(NORVD_CMD_DEBUG_RSP_XML, big));
  ds.push_back(text(NORVD_PID, "9"));
  // Sent from another thread because a 3 MiB write can block until the receiver drains it.
  std::thread sender([&] { client->sendDatastream(ds, true); });
  GDSDatastream got;
  ASSERT_TRUE(conn->recvDatastream(got, 5));
  sender.join();
  ASSERT_EQ(got.size(), 3u);
  // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print 3 MiB.
  EXPECT_TRUE(valueOf(got[1]) == big);
  EXPECT_STREQ(got[2]->getString(), "9");
}

// --- The value-length ceiling -------------------------------------------------

TEST_F(SocketPairTest, ValueLongerThanTheCeilingEndsTheConnection) {
  struct Case {
    const char* configured;  // "" : key absent
    uint32_t announced;
    bool accepted;
  };
  // Each refused case is one above its limit and each accepted one exactly at it, so both sides of
  // each limit are tried.
  const Case cases[] = {
      {"", 0x7FFFFFFFu, false},
      {"", GDSSocket::kDefaultMaxValueLength + 1, false},
      {"100000", 100001, false},
      {"100000", 100000, true},
      {"1000", 65536, true},  // below the floor: raised to 64 KiB
      {"1000", 65537, false},
  };
  for (const Case& c : cases) {
    PropertyOverride ceiling("gds_max_value_length", c.configured);
    RawClient raw(port);
    Ptr<GDSSocketConnection> rawConn;
    server->accept(rawConn);
    std::string header = wireVariable(NORVD_CMD_DEBUG_RSP_XML, "", true);
    // The length fills 31 bits under the last flag in the top bit. For example 100001 gives the
    // bytes 0x80, 0x01, 0x86, 0xA1.
    header[0] = static_cast<char>(0x80 | (c.announced >> 24));
    header[1] = static_cast<char>(c.announced >> 16);
    header[2] = static_cast<char>(c.announced >> 8);
    header[3] = static_cast<char>(c.announced);
    raw.send(header);
    if (c.accepted) {
      // The body goes out from a thread because the receiver must read while it is sent.
      std::thread body([&] { raw.send(std::string(c.announced, 'v')); });
      Ptr<GDSVariable> v;
      EXPECT_TRUE(rawConn->recvVar(v, 5));
      body.join();
      EXPECT_EQ(v->getLength(), c.announced);
      continue;
    }
    // The refusal comes from the header alone; no body is sent in these cases.
    try {
      Ptr<GDSVariable> v;
      rawConn->recvVar(v, 5);
      ADD_FAILURE() << "accepted " << c.announced;
    } catch (const GDSSocket::Error& e) {
      EXPECT_EQ(e.getErrno(), EMSGSIZE);
      const std::string what = e.what();
      EXPECT_NE(what.find("announced a " + std::to_string(c.announced) +
                          "-byte value for NORVD_CMD_DEBUG_RSP_XML, above the "
                          "limit of "),
                std::string::npos)
          << what;
    }
    // The stream cannot be followed any more: the connection is over.
    EXPECT_TRUE(raw.waitForClose());
    Ptr<GDSVariable> v;
    bool last;
    // The connection is shut after the refusal, so further reads report ESPIPE.
    EXPECT_EQ(rawConn->recvVarRc(v, &last, 1), ESPIPE);
  }
}

// --- Construction ------------------------------------------------------------

TEST(GDSSocketConstructionTest, PortRanges) {
  struct Case {
    bool server;
    int port;
    bool valid;
  };
  // Client ports 0, -1 and 65536 are refused, but a server may use 0, which picks a free port, so
  // localPort() is then not "0".
  const Case cases[] = {
      {false, 0, false}, {false, 65536, false}, {false, -1, false},
      {true, -1, false}, {true, 65536, false},  {true, 0, true},
  };
  for (const Case& c : cases) {
    try {
      if (c.server) {
        GDSSocketServer s("127.0.0.1", c.port);
        EXPECT_NE(s.localPort(), "0");
      } else {
        GDSSocketClient s("127.0.0.1", c.port);
      }
      EXPECT_TRUE(c.valid) << c.port;
    } catch (const GDSSocket::Error& e) {
      EXPECT_FALSE(c.valid) << c.port;
      EXPECT_EQ(e.getErrno(), EINVAL);
      EXPECT_STREQ(e.what(), "invalid ip port");
    }
  }
}

TEST(GDSSocketConstructionTest, ConnectionRefusedCarriesErrno) {
  int port;
  {
    // The server is destroyed at the end of this block, leaving its port closed so the connect is
    // refused.
    GDSSocketServer s("127.0.0.1", 0);
    port = std::atoi(s.localPort().c_str());
  }
  try {
    GDSSocketClient c("127.0.0.1", port);
    FAIL() << "connected to a closed port";
  } catch (const GDSSocket::Error& e) {
    EXPECT_EQ(e.getErrno(), ECONNREFUSED);
    EXPECT_STREQ(e.what(), std::strerror(ECONNREFUSED));
  }
}

TEST(GDSSocketConstructionTest, PortInUseIsReported) {
  GDSSocketServer first("127.0.0.1", 0);
  const int port = std::atoi(first.localPort().c_str());
  try {
    // Binding the port a live server holds fails with EADDRINUSE.
    GDSSocketServer second("127.0.0.1", port);
    FAIL() << "bound twice";
  } catch (const GDSSocket::Error& e) {
    EXPECT_EQ(e.getErrno(), EADDRINUSE);
  }
}

TEST(GDSSocketConstructionTest, SocketsAreCloseOnExecWithOptions) {
  GDSSocketServer server("127.0.0.1", 0);
  GDSSocketClient client("127.0.0.1", std::atoi(server.localPort().c_str()));
  Ptr<GDSSocketConnection> conn;
  server.accept(conn);
  // The listening, connecting and accepted sockets each get close-on-exec, no Nagle delay and
  // keep-alive timings of 60 s idle, 10 s interval and 6 probes.
  for (int fd : {server.getFd(), client.getFd(), conn->getFd()}) {
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    int v = 0;
    socklen_t len = sizeof v;
    getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len);
    EXPECT_EQ(v, 1);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &v, &len);
    EXPECT_EQ(v, 60);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &v, &len);
    EXPECT_EQ(v, 10);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &v, &len);
    EXPECT_EQ(v, 6);
  }
}

TEST(GDSSocketConstructionTest, AcceptAndConnectAreTraced) {
  LogCapture capture(0xFF);
  GDSSocketServer server("127.0.0.1", 0);
  GDSSocketClient client("127.0.0.1", std::atoi(server.localPort().c_str()));
  Ptr<GDSSocketConnection> conn;
  server.accept(conn);
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{
                "connect(" + client.fdString() + "): " +
                    client.localAddressPort() + "->" + client.peerAddressPort(),
                "accept(" + conn->fdString() + "): " + conn->peerAddressPort() +
                    "->" + conn->localAddressPort()}));
}

TEST(GDSSocketConstructionTest, DescriptorClosesWithLastSocket) {
  GDSSocketServer server("127.0.0.1", 0);
  int fd;
  {
    GDSSocketClient client("127.0.0.1", std::atoi(server.localPort().c_str()));
    fd = client.getFd();
    EXPECT_EQ(fcntl(fd, F_GETFD) >= 0, true);
  }
  // The descriptor is closed when the client object is destroyed, so F_GETFD on its number fails
  // with EBADF.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace

namespace {

// The bytes of one header with no value: ID 0x0100, flag as given.
std::string emptyHeader(bool last) { return wireVariable(NORVD_CMD_INIT, "", last); }

}  // namespace

// --- What one datastream may cost -------------------------------------------

TEST_F(SocketPairTest, DatastreamBeyondItsCapsEndsTheConnection) {
  struct Case {
    const char* name;
    const char* maxVariables;  // "" : the default
    const char* maxBytes;
    size_t values;       // variables sent, the last one flagged
    size_t valueLength;  // bytes of each value
    const char* refusal;  // null: received whole
  };
  // Count cases use empty values, so only the count matters. Byte cases use 60000-byte values:
  // three make 180000, within 200000, and four make 240000, over it.
  const Case cases[] = {
      {"zero-length headers beyond the default count", "", "", 65537, 0,
       "sent a datastream of more than 65536 variables"},
      {"exactly the default count", "", "", 65536, 0, nullptr},
      {"configured count", "1000", "", 1001, 0, "sent a datastream of more than 1000 variables"},
      {"configured count, met exactly", "1000", "", 1000, 0, nullptr},
      {"bytes beyond the configured total", "", "200000", 4, 60000,
       "sent a datastream of more than 200000 bytes"},
      {"bytes within the configured total", "", "200000", 3, 60000, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PropertyOverride variables("gds_max_datastream_variables", c.maxVariables);
    PropertyOverride total("gds_max_datastream_bytes", c.maxBytes);
    RawClient raw(port);
    Ptr<GDSSocketConnection> rawConn;
    server->accept(rawConn);
    // The whole wire goes out from a thread because the receiver may refuse and close before it
    // has all been read.
    std::thread sender([&] {
      std::string wire;
      const std::string value(c.valueLength, 'v');
      for (size_t i = 0; i < c.values; ++i) {
        wire += wireVariable(NORVD_CMD_INIT, value, i + 1 == c.values);
      }
      raw.send(wire);
    });
    GDSDatastream got;
    if (c.refusal == nullptr) {
      EXPECT_TRUE(rawConn->recvDatastream(got, 5));
      EXPECT_EQ(got.size(), c.values);
      sender.join();
      continue;
    }
    try {
      rawConn->recvDatastream(got, 5);
      ADD_FAILURE() << "accepted";
    } catch (const GDSSocket::Error& e) {
      EXPECT_EQ(e.getErrno(), EMSGSIZE);
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
    }
    // A refused datastream ends the connection, which the raw client sees as a close.
    EXPECT_TRUE(raw.waitForClose());
    sender.join();
  }
}

TEST_F(SocketPairTest, DefaultCapsStillTakeAMaximalValueWithItsNeighbours) {
  // A value at the value ceiling plus a few ordinary variables.
  GDSDatastream ds;
  ds.push_back(text(NORVD_CMD_DEBUG_RSP, "1"));
  // One value at the full value ceiling plus 101 small variables must fit within the default count
  // and byte caps.
  std::string big(GDSSocket::kDefaultMaxValueLength, 'x');
  ds.push_back(bytes(NORVD_CMD_DEBUG_RSP_XML, big));
  for (int i = 0; i < 100; ++i) ds.push_back(text(NORVD_PID, "12345"));
  std::thread sender([&] { client->sendDatastream(ds, true); });
  GDSDatastream got;
  ASSERT_TRUE(conn->recvDatastream(got, 10));
  sender.join();
  ASSERT_EQ(got.size(), ds.size());
  EXPECT_EQ(got[1]->getLength(), big.size());
}

TEST_F(SocketPairTest, RecvDatastreamWithinBoundsTheWholeDatastream) {
  // A peer that sends one unflagged variable and then idles holds a plain
  // receive for ever; the bounded one gives up and ends the connection.
  RawClient raw(port);
  Ptr<GDSSocketConnection> rawConn;
  server->accept(rawConn);
  raw.send(emptyHeader(false));
  GDSDatastream got;
  try {
    // The bound covers the whole datastream, not each read. A datastream still unfinished at the
    // deadline ends the connection.
    rawConn->recvDatastreamWithin(got, 1);
    ADD_FAILURE() << "returned without the end of the datastream";
  } catch (const GDSSocket::Error& e) {
    EXPECT_EQ(e.getErrno(), ETIMEDOUT);
  }
  EXPECT_TRUE(raw.waitForClose());

  // Nothing at all within the time: a plain time-out, the connection stays.
  RawClient quiet(port);
  Ptr<GDSSocketConnection> quietConn;
  server->accept(quietConn);
  GDSDatastream none;
  try {
    // When nothing arrived at all, the time-out leaves the connection open and a later flagged
    // header is received normally.
    quietConn->recvDatastreamWithin(none, 1);
    ADD_FAILURE() << "returned without data";
  } catch (const GDSSocket::Error& e) {
    EXPECT_EQ(e.getErrno(), ETIMEDOUT);
  }
  quiet.send(emptyHeader(true));
  EXPECT_TRUE(quietConn->recvDatastreamWithin(none, 5));
  EXPECT_EQ(none.size(), 1u);
}

// --- Connecting --------------------------------------------------------------

TEST(GDSSocketConstructionTest, ConnectToAPeerThatNeverAnswersGivesUp) {
  // A listener whose accept queue is full drops further SYNs, like a peer
  // that is switched off: connect() would retry them for minutes.
  const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(lfd, 0);
  struct sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa), 0);
  // Backlog 0 and no accept() let the queue fill after a few connects.
  ASSERT_EQ(::listen(lfd, 0), 0);
  socklen_t len = sizeof sa;
  ::getsockname(lfd, reinterpret_cast<struct sockaddr*>(&sa), &len);
  const int port = ntohs(sa.sin_port);
  std::vector<int> fillers;
  bool full = false;
  for (int i = 0; i < 16 && !full; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    fillers.push_back(fd);
    ::connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
    struct pollfd p = {fd, POLLOUT, 0};
    // A non-blocking connect still not writable after 300 ms was not answered, so the queue is
    // taken as full.
    full = ::poll(&p, 1, 300) == 0;
  }
  ASSERT_TRUE(full) << "could not fill the accept queue";
  try {
    // The third argument is a connect time-out in seconds; after 1 s the attempt gives up with
    // ETIMEDOUT instead of retrying for minutes.
    GDSSocketClient c("127.0.0.1", port, 1);
    ADD_FAILURE() << "connected";
  } catch (const GDSSocket::Error& e) {
    EXPECT_EQ(e.getErrno(), ETIMEDOUT);
  }
  for (int fd : fillers) ::close(fd);
  ::close(lfd);
}

TEST(GDSSocketConstructionTest, ResolverFailuresBecomeFittingErrnos) {
  struct Case {
    int herr;
    int err;
  };
  const Case cases[] = {
      {HOST_NOT_FOUND, EHOSTUNREACH},
      {NO_DATA, EHOSTUNREACH},
      {TRY_AGAIN, EAGAIN},
      {NO_RECOVERY, EIO},
  };
  for (const Case& c : cases) EXPECT_EQ(GDSSocket::resolverErrno(c.herr), c.err) << c.herr;

  // Whatever the resolver of this machine says about a name that cannot
  // exist, the caller never sees "look again" or a permission error.
  try {
    // A .invalid name does not resolve; the 1 s time-out bounds any connect wait.
    GDSSocketClient client("no-such-host.invalid", 55000, 1);
    ADD_FAILURE() << "resolved";
  } catch (const GDSSocket::Error& e) {
    EXPECT_TRUE(e.getErrno() == EHOSTUNREACH || e.getErrno() == EAGAIN || e.getErrno() == EIO)
        << e.getErrno() << " " << e.what();
  }
}

TEST(GDSSocketConstructionTest, ConnectionFromAChosenLocalAddress) {
  GDSSocketServer server(nullptr, 0);
  const int port = std::atoi(server.localPort().c_str());
  GDSSocketClient client("127.0.0.1", port, 5, "127.0.0.3");
  Ptr<GDSSocketConnection> conn;
  server.accept(conn);
  EXPECT_EQ(conn->peerAddress(), "127.0.0.3");
  EXPECT_EQ(client.localAddress(), "127.0.0.3");
}
