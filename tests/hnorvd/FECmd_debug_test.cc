/*
 * Tests FECmd_debug, the debug command: how its option text sets the log mask and the norvd_debug
 * key, how a registered client that asked for tracing keeps the mask on when it is switched off,
 * and how the switch is relayed to the blades. Requests are built by debugRequest and run by
 * runDebug without a client connection. LogCapture fixes the starting mask and records what is
 * logged, PropertyOverride restores configuration keys, and BladeLog records what a fake blade
 * received and whether the process table was held at that moment.
 */
#include "hnorvd/FECmd_debug.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "common/GDSIds.h"
#include "common/Log.h"
#include "common/NORVCmdReply.h"
#include "common/NORVErrors.h"
#include "common/Norv_Properties.h"
#include "hnorvd/FakeBlades.h"
#include "hnorvd/HeProcessTable.h"
#include "hnorvd/RegisteredClient.h"
#include "hnorvd/UseTopology.h"
#include "support/LogCapture.h"
#include "support/PropertyOverride.h"
#include "topology/TopologyWorld.h"

namespace {

using norvtest::AnswerFn;
using norvtest::FakeBlades;
using norvtest::LogCapture;
using norvtest::PropertyOverride;
using norvtest::RegisteredClient;
using norvtest::TopologyWorld;
using norvtest::UseTopology;

// The mask expected after debug logging is switched on (kOn) or off (kOff).
constexpr int kOn = 0xFF;
constexpr int kOff = 0x3F;

// The request: NORVD_CMD_DEBUG with `option` as its text (null: no value
// at all), and NORVD_CMD_DEBUG_PROCESS when `oneProcess`.
GDSDatastream debugRequest(const std::string* option, bool oneProcess) {
  GDSDatastream ds;
  // A null option gives a variable with no value (the "no value" case). Otherwise the length is
  // passed as size()+1 so that a text with an inner NUL, such as "1\0x" (3 characters, 4 bytes
  // with the terminator), is sent whole instead of being cut at its first NUL.
  if (option == nullptr)
    ds.push_back(new GDSVariable(NORVD_CMD_DEBUG, nullptr));
  else
    ds.push_back(new GDSVariable(static_cast<uint32_t>(option->size() + 1), NORVD_CMD_DEBUG,
                                 option->c_str()));
  // The one-process variable has no value; its presence alone marks the request.
  if (oneProcess) ds.push_back(new GDSVariable(NORVD_CMD_DEBUG_PROCESS, nullptr));
  return ds;
}

NORVCmdReplyPtr runDebug(const std::string* option, bool oneProcess) {
  // The null socket is why option "2", a diagnostic dump, fails in the cases below.
  return FECmd_debug(debugRequest(option, oneProcess), Ptr<GDSSocket>()).execute();
}

NORVCmdReplyPtr runDebug(const std::string& option, bool oneProcess = false) {
  return runDebug(&option, oneProcess);
}

// Every option form: what the switch, the configuration key and the reply
// become, and the one line each logs.
TEST(DebugCommandTest, OptionsAreWholeTextsAndSwitchOnlyWhatTheyMay) {
  PropertyOverride debugKey("norvd_debug", "0");
  struct Case {
    const char* what;
    bool hasValue;
    std::string option;
    bool oneProcess;
    int maskBefore;
    const char* norvdDebugBefore;
    int returnCode;
    int maskAfter;
    const char* norvdDebugAfter;
    char level;           // the letter of the one line logged
    const char* message;  // and its text
  };
  // Example: "off for one process while the daemon switch is on" starts at kOn with norvd_debug
  // "1" and leaves both as they are; the same request with norvd_debug "0" drops the mask to kOff.
  // "on for one process" sets kOn but leaves norvd_debug at "0".
  const Case cases[] = {
      {"on", true, "1", false, kOff, "0", 0, kOn, "1", 'N', "debug: debug logging on"},
      {"on for one process", true, "1", true, kOff, "0", 0, kOn, "0", 'N',
       "debug: debug logging on"},
      {"off", true, "0", false, kOn, "1", 0, kOff, "0", 'N', "debug: debug logging off"},
      {"off for one process while the daemon switch is on", true, "0", true, kOn, "1", 0, kOn,
       "1", 'N', "debug: debug logging stays on, norvd_debug is set"},
      {"off for one process", true, "0", true, kOn, "0", 0, kOff, "0", 'N',
       "debug: debug logging off"},
      {"leading zero", true, "01", false, kOn, "1", -1, kOn, "1", 'E', "debug: invalid on/off"},
      {"trailing blank", true, "1 ", false, kOff, "0", -1, kOff, "0", 'E',
       "debug: invalid on/off"},
      {"NUL inside", true, std::string("1\0x", 3), false, kOff, "0", -1, kOff, "0", 'E',
       "debug: invalid on/off"},
      {"empty text", true, "", false, kOff, "0", -1, kOff, "0", 'E', "debug: invalid on/off"},
      {"no value", false, "", false, kOn, "1", -1, kOn, "1", 'E',
       "debug: missing debug option"},
      {"dump without a connection", true, "2", false, kOff, "0", -1, kOff, "0", 'E',
       "debug: a diagnostic dump needs a client connection"},
  };
  for (const Case& c : cases) {
    // Each case sets its own starting mask and norvd_debug, so no case depends on the one before
    // it.
    LogCapture capture(c.maskBefore);
    norvProperties().set("norvd_debug", c.norvdDebugBefore);
    NORVCmdReplyPtr reply = runDebug(c.hasValue ? &c.option : nullptr, c.oneProcess);
    EXPECT_EQ(reply->returnCode, c.returnCode) << c.what;
    // Every rejected option fails with -1 and NORVD_ERR_INVALID_ARG; success has errNo 0.
    EXPECT_EQ(reply->errNo, c.returnCode == 0 ? 0 : NORVD_ERR_INVALID_ARG) << c.what;
    ASSERT_FALSE(reply->datastream.empty()) << c.what;
    // A rejected request is still answered with NORVD_CMD_DEBUG_RSP first.
    EXPECT_EQ(reply->datastream[0]->getId(), NORVD_CMD_DEBUG_RSP) << c.what;
    EXPECT_EQ(Log::getMask(), c.maskAfter) << c.what;
    EXPECT_EQ(norvProperties().get("norvd_debug"), c.norvdDebugAfter) << c.what;
    EXPECT_EQ(capture.messages(), std::vector<std::string>{c.message}) << c.what;
    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_NE(lines[0].find(std::string("(") + c.level + ")"), std::string::npos)
        << c.what << ": " << lines[0];
  }
}

// Within the block, "0" clears norvd_debug while the mask stays kOn for the tracing client. Once
// both clients are destroyed at the block's end, a second "0" drops the mask to kOff.
TEST(DebugCommandTest, OffKeepsTracingWhileARegisteredClientWantsIt) {
  PropertyOverride debugKey("norvd_debug", "1");
  LogCapture capture(kOn);
  {
    RegisteredClient plain(0x01000000, 501, false);
    RegisteredClient tracing(0x01000000, 502, true);
    EXPECT_EQ(runDebug("0")->returnCode, 0);
    EXPECT_EQ(Log::getMask(), kOn) << "a registered client still traces";
    EXPECT_EQ(norvProperties().get("norvd_debug"), "0") << "the daemon-wide switch is off";
    EXPECT_TRUE(capture.contains(
        "debug: debug logging stays on, 1 registered client(s) asked for tracing"));
  }
  EXPECT_EQ(runDebug("0")->returnCode, 0);
  EXPECT_EQ(Log::getMask(), kOff) << "the last tracing client is gone";
}

// What one fake blade received, and whether the process table was locked
// while it was asked.
struct BladeLog {
  std::mutex mutex;
  std::vector<GDSDatastream> requests;
  std::vector<bool> tableBusy;

  AnswerFn answer(int returnCode, int errNo) {
    return [this, returnCode, errNo](const GDSDatastream& request) {
      // TryLock tells, without blocking, whether another thread held the process table when this
      // blade was asked; a non-zero result is recorded as busy.
      const int rc = heProcessTable.mutex.TryLock();
      MutexGuard guard(&heProcessTable.mutex, rc);
      // requests and tableBusy are also read by the test thread, so both are filled and read under
      // `mutex`.
      std::lock_guard<std::mutex> lock(mutex);
      requests.push_back(request);
      tableBusy.push_back(rc != 0);
      return NORVCmdReply(NORVCmd(request, Ptr<GDSSocket>()), returnCode, errNo).datastream;
    };
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return requests.size();
  }
};

// The switch reaches every blade that can be reached, as a copy of the
// request; blade failures change nothing; "0" asks the blades with the
// process table locked, and not at all while a client still traces.
TEST(DebugCommandTest, SwitchIsRelayedToReachableBladesAndTheirAnswersIgnored) {
  PropertyOverride debugKey("norvd_debug", "0");
  PropertyOverride timeout("norvd_receive_timeout", "5");
  LogCapture capture(kOff);
  TopologyWorld world(norvtest::twoBladeTopology());
  UseTopology use(world.mgr.get());
  BladeLog blade;
  // Blade 1 refuses everything; blade 2 cannot be reached at all.
  FakeBlades blades({blade.answer(-1, NORVD_ERR_INVALID_ARG), nullptr});

  // Only blade 1 is reached, and its refusal leaves the command's return code at 0.
  EXPECT_EQ(runDebug("1", true)->returnCode, 0);
  ASSERT_EQ(blade.count(), 1u);
  {
    RegisteredClient tracing(0x01000000, 601, true);
    EXPECT_EQ(runDebug("0")->returnCode, 0);
    EXPECT_EQ(blade.count(), 1u) << "tracing stays on, so the blades are not told";
  }
  EXPECT_EQ(runDebug("0")->returnCode, 0);
  ASSERT_EQ(blade.count(), 2u);

  std::lock_guard<std::mutex> lock(blade.mutex);
  // The relayed request is a copy of the client's: the "1" and the one-process marker.
  ASSERT_EQ(blade.requests[0].size(), 2u);
  EXPECT_EQ(blade.requests[0][0]->getId(), NORVD_CMD_DEBUG);
  EXPECT_STREQ(blade.requests[0][0]->getString(), "1");
  EXPECT_EQ(blade.requests[0][1]->getId(), NORVD_CMD_DEBUG_PROCESS);
  ASSERT_EQ(blade.requests[1].size(), 1u);
  EXPECT_STREQ(blade.requests[1][0]->getString(), "0");
  // Index 1 is the second relay, the "0" sent after the tracing client was gone.
  EXPECT_TRUE(blade.tableBusy[1]) << "\"0\" relays with the process table locked";
}

}  // namespace
