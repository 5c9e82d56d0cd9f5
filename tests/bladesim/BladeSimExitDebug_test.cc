// Exit ends a client's processes and removes or keeps its working
// directory; debug switches logging and answers the diagnostic dump with
// the blade's part of the document.

#include <gtest/gtest.h>

#include <filesystem>

#include "bladesim/BladeSimWorld.h"
#include "common/GDSIds.h"
#include "common/NORVErrors.h"

namespace norvtest {
namespace {

class BladeSimExit : public BladeSimTest {};

// Each case starts a blade, launches a sleeping process that first writes marker.txt, and then
// sends exit for some HE pid. An exit from the matching client ends the process with 143, which is
// 128 + SIGTERM's 15, and removes the directory unless keepCwd is set. Another client's exit
// touches neither.
TEST_F(BladeSimExit, EndsTheClientsProcessesAndHandlesItsWorkingDirectory) {
  struct Case {
    const char* what;
    const char* exitingPid;  // the HE that exits
    bool keepCwd;
    bool processEnds;
    bool dirStays;
  };
  const Case cases[] = {
      {"exit", kHePid, false, true, false},
      {"exit keeping the directory", kHePid, true, true, true},
      {"another client's exit", "777", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startBlade();
    const std::string pid = launch("echo kept > marker.txt; exec sleep 30");
    expectReport(NORVD_CMD_DML_STATUS);
    // Waiting for the marker makes sure the directory is in use and not empty before exit, so its
    // removal has to cover the contents.
    ASSERT_TRUE(waitUntil(10, [&] { return fileExists(heDir() + "/marker.txt"); }));

    // hnorvd sends exit on connections of its own, not the launch's.
    Ptr<NORVCmdReply> reply = request(exitRequest(c.exitingPid, c.keepCwd));
    EXPECT_EQ(reply->returnCode, 0);
    EXPECT_EQ(idsOf(reply->datastream), std::vector<uint16_t>{NORVD_CMD_EXIT_RSP});
    if (c.processEnds) {
      const ReportSink::Request exited = expectReport(NORVD_CMD_SIGCHLD);
      EXPECT_EQ(exited.text(NORVD_AE_PID), pid);
      EXPECT_EQ(exited.text(NORVD_CMD_SIGCHLD_STATUS), "143");
    } else {
      // Still running: a terminate finds it.
      EXPECT_EQ(request(terminateRequest(pid, "0"))->returnCode, 0);
      // 137 is 128 + 9, the number of SIGKILL.
      EXPECT_EQ(expectReport(NORVD_CMD_SIGCHLD).text(NORVD_CMD_SIGCHLD_STATUS), "137");
    }
    EXPECT_EQ(fileExists(heDir() + "/marker.txt"), c.dirStays);
    EXPECT_EQ(fileExists(heDir()), c.dirStays);
    // The next case starts from an empty working directory.
    std::filesystem::remove_all(heDir());
  }
}

// An exit that names only the HE de_id, with no HE pid, is refused with NORVD_ERR_INVALID_ARG.
TEST_F(BladeSimExit, AnExitWithoutTheClientIsRefused) {
  startBlade();
  GDSDatastream ds;
  ds.push_back(new GDSVariable(0, NORVD_CMD_EXIT, nullptr));
  ds.push_back(new GDSVariable(NORVD_HE_DEID, kHeDeid));
  Ptr<NORVCmdReply> reply = request(ds);
  EXPECT_EQ(reply->returnCode, -1);
  EXPECT_EQ(reply->errNo, NORVD_ERR_INVALID_ARG);
}

class BladeSimDebug : public BladeSimTest {
 protected:
  // A debug command with the option text and, only when given, the dump options.
  static GDSDatastream debug(const char* option, const char* dumpOptions = nullptr) {
    GDSDatastream ds;
    ds.push_back(new GDSVariable(NORVD_CMD_DEBUG, option));
    if (dumpOptions != nullptr)
      ds.push_back(new GDSVariable(NORVD_CMD_DEBUG_DUMP_OPTIONS, dumpOptions));
    return ds;
  }

  // The dump as hnorvd reads it: variable by variable up to the flagged
  // one. Returns the document; `flags` gets each variable's end flag.
  std::string dump(const char* dumpOptions, std::vector<bool>* flags,
                   std::vector<uint16_t>* ids) {
    auto client = connect();
    client->send(debug("2", dumpOptions));
    std::string document;
    // Stops after the variable whose end flag is set. Only DEBUG_RSP_XML pieces are joined, so the
    // leading DEBUG_RSP adds no text.
    for (bool last = false; !last;) {
      Ptr<GDSVariable> v;
      last = client->socket()->recvVar(v, 10);
      flags->push_back(last);
      ids->push_back(v->getId());
      if (v->getId() == NORVD_CMD_DEBUG_RSP_XML) document += v->getString();
    }
    return document;
  }
};

TEST_F(BladeSimDebug, SwitchesAndRefusals) {
  struct Case {
    const char* option;
    int returnCode;
    int errNo;
  };
  // Only the exact texts 1 and 0 are accepted; a leading zero, a trailing blank or an empty option
  // is refused.
  const Case cases[] = {
      {"1", 0, 0}, {"0", 0, 0}, {"01", -1, NORVD_ERR_INVALID_ARG},
      {"1 ", -1, NORVD_ERR_INVALID_ARG}, {"", -1, NORVD_ERR_INVALID_ARG},
  };
  startBlade();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("option \"") + c.option + "\"");
    Ptr<NORVCmdReply> reply = request(debug(c.option));
    EXPECT_EQ(reply->returnCode, c.returnCode);
    EXPECT_EQ(reply->errNo, c.errNo);
  }
}

TEST_F(BladeSimDebug, OneTurnsDebugLinesOnAndZeroOff) {
  startBlade();
  auto client = connect();
  ASSERT_EQ(client->request(debug("1"))->returnCode, 0);
  // With debug on, the socket layer traces what it receives.
  ASSERT_EQ(client->request(debug("0"))->returnCode, 0);
  // The second request was received while debug was still on, so its receipt left (D) lines; after
  // it, no new ones may appear.
  const size_t traced = blades->countLogLines(0, "(D)");
  EXPECT_GE(traced, 1u) << log();
  ASSERT_EQ(client->request(debug("0"))->returnCode, 0);
  EXPECT_EQ(blades->countLogLines(0, "(D)"), traced) << log();
}

// A launch with handle 6 must appear in the dump as a running process element.
TEST_F(BladeSimDebug, TheDumpIsTheBladesPartEndedByTheFlaggedVariable) {
  startBlade();
  const std::string pid = launch("exec sleep 30", "6");
  expectReport(NORVD_CMD_DML_STATUS);

  std::vector<bool> flags;
  std::vector<uint16_t> ids;
  const std::string document = dump(nullptr, &flags, &ids);
  // There are at least the DEBUG_RSP and two XML pieces, and only the last variable carries the
  // end flag.
  ASSERT_GE(ids.size(), 3u);
  EXPECT_EQ(ids.front(), NORVD_CMD_DEBUG_RSP);
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], NORVD_CMD_DEBUG_RSP_XML);
  for (size_t i = 0; i + 1 < flags.size(); ++i) EXPECT_FALSE(flags[i]) << i;
  EXPECT_TRUE(flags.back());

  // rfind with position 0 can only match at the start, so this is a starts-with test.
  EXPECT_EQ(document.rfind("<anorvd version='2.0' simulated='yes' address='127.0.0.2'", 0), 0u)
      << document;
  EXPECT_NE(document.find("<process he_deid='0x01000000' he_pid='4242' ae_deid='0x00010000' "
                          "ae_pid='" + pid + "' handle='6' program='/bin/sh'"),
            std::string::npos)
      << document;
  EXPECT_NE(document.find("state='running' />"), std::string::npos);
  // Without dump options, the log file is left out.
  EXPECT_EQ(document.find("<log_file"), std::string::npos);
  // The 11 characters are </anorvd > with its blank before the >, followed by the newline.
  EXPECT_EQ(document.compare(document.size() - 11, 11, "</anorvd >\n"), 0) << document;

  flags.clear();
  ids.clear();
  // Dump option 1 adds a log_file element that names the blade's log and includes its lines, the
  // exec line among them.
  const std::string withLog = dump("1", &flags, &ids);
  EXPECT_NE(withLog.find("<log_file name='" + blades->logPath(0) + "'"), std::string::npos)
      << withLog;
  EXPECT_NE(withLog.find("exec /bin/sh: he_deid=0x01000000"), std::string::npos);
}

}  // namespace
}  // namespace norvtest
