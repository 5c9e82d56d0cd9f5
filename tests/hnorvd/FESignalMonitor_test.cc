#include "hnorvd/FESignalMonitor.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <string>

#include "common/Log.h"
#include "common/Norv_Properties.h"

namespace {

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

// SIGUSR1 and SIGUSR2 switch the daemon-wide debug setting: the log mask
// and the configuration key that records it (the diagnostic dump shows it,
// and a client's exit consults it before switching tracing off again).
TEST_F(SignalActionTest, DebugSignalsSwitchMaskAndRecordTheSetting) {
  struct Case {
    int sig;
    int mask;
    const char* norvdDebug;
  };
  const Case cases[] = {
      {SIGUSR1, 0xFF, "1"},
      {SIGUSR2, 0x3F, "0"},
      {SIGUSR1, 0xFF, "1"},
  };
  for (const Case& c : cases) {
    FESignalMonitor::handleSignal(c.sig);
    EXPECT_EQ(Log::getMask(), c.mask) << c.sig;
    EXPECT_EQ(norvProperties().get("norvd_debug"), c.norvdDebug) << c.sig;
    EXPECT_EQ(norvProperties().getInt("terminate_signal"), 0) << c.sig;
  }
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
