#include "hnorvd/FESignalMonitor.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/Log.h"
#include "common/Norv_Properties.h"
#include "hnorvd/RegisteredClient.h"
#include "support/LogCapture.h"

namespace {

using norvtest::LogCapture;
using norvtest::RegisteredClient;

// Puts the process-wide settings a signal changes back afterwards.
class SignalActionTest : public testing::Test {
 protected:
  void SetUp() override {
    _mask = Log::getMask();
    _debug = norvProperties().get("norvd_debug");
    _terminate = norvProperties().get("terminate_signal");
  }
  void TearDown() override {
    Log::setMask(_mask);
    norvProperties().set("norvd_debug", _debug);
    norvProperties().set("terminate_signal", _terminate);
  }

 private:
  int _mask = 0;
  std::string _debug;
  std::string _terminate;
};

// SIGUSR1 and SIGUSR2 are the debug switch without a client: the log mask
// and the configuration key that records the daemon-wide setting (which a
// client's exit consults before switching tracing off again). SIGUSR2 does
// not take tracing away from a registered client that asked for it.
TEST_F(SignalActionTest, DebugSignalsSwitchUnlessAClientStillTraces) {
  LogCapture capture(0x3F);
  struct Case {
    int sig;
    bool clientTracing;
    int mask;
    const char* norvdDebug;
  };
  const Case cases[] = {
      {SIGUSR1, false, 0xFF, "1"},
      {SIGUSR2, true, 0xFF, "0"},  // the client keeps it on
      {SIGUSR2, false, 0x3F, "0"},
      {SIGUSR1, true, 0xFF, "1"},
      {SIGUSR2, false, 0x3F, "0"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<RegisteredClient> client;
    if (c.clientTracing) client.reset(new RegisteredClient(0x01000000, 77, true));
    FESignalMonitor::handleSignal(c.sig);
    EXPECT_EQ(Log::getMask(), c.mask) << c.sig << " tracing client " << c.clientTracing;
    EXPECT_EQ(norvProperties().get("norvd_debug"), c.norvdDebug) << c.sig;
    EXPECT_EQ(norvProperties().getInt("terminate_signal"), 0) << c.sig;
  }
  EXPECT_TRUE(capture.contains(
      "debug: debug logging stays on, 1 registered client(s) asked for tracing"));
}

TEST_F(SignalActionTest, TerminatingSignalsRecordTheirNumber) {
  for (int sig : {SIGINT, SIGQUIT, SIGTERM}) {
    norvProperties().set("terminate_signal", "");
    const int mask = Log::getMask();
    FESignalMonitor::handleSignal(sig);
    EXPECT_EQ(norvProperties().get("terminate_signal"), std::to_string(sig));
    EXPECT_EQ(Log::getMask(), mask);
  }
}

}  // namespace
