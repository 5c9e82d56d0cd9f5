// Transfers: answered, then a begin_xfer connection from the blade's address
// to the address and port the request names, whose archive stream ends up
// extracted in the client's working directory.

#include <gtest/gtest.h>

#include "bladesim/BladeSimWorld.h"
#include "common/GDSIds.h"
#include "common/NORVErrors.h"

namespace norvtest {
namespace {

class BladeSimXfer : public BladeSimTest {
 protected:
  GDSDatastream xferRequest(const std::vector<const char*>& files, bool withHe = false) {
    GDSDatastream ds;
    ds.push_back(new GDSVariable(0, NORVD_CMD_XFER, nullptr));
    ds.push_back(new GDSVariable(NORVD_AE_DEID, kAeDeid));
    for (const char* f : files) ds.push_back(new GDSVariable(NORVD_CMD_XFER_FILE, f));
    ds.push_back(new GDSVariable(NORVD_CMD_XFER_FILE_HE_CWD, "/home/joe/run"));
    if (withHe) {
      ds.push_back(new GDSVariable(NORVD_HE_DEID, kHeDeid));
      ds.push_back(new GDSVariable(NORVD_HE_PID, kHePid));
    }
    ds.push_back(new GDSVariable(NORVD_HE_IP, "127.0.0.1"));
    ds.push_back(new GDSVariable(NORVD_HE_PORT, std::to_string(sink.port()).c_str()));
    ds.push_back(new GDSVariable(NORVD_USERNAME, "joe"));
    return ds;
  }
};

TEST_F(BladeSimXfer, ExtractsTheStreamWhereTheClientsNextLaunchRuns) {
  startBlade();
  sink.setArchive(tarWithFile("hello.txt", "hello blade\n"));
  auto client = connect();
  Ptr<NORVCmdReply> reply = client->request(xferRequest({"hello.txt", "data/more.bin"}));
  EXPECT_EQ(reply->returnCode, 0);
  EXPECT_EQ(idsOf(reply->datastream), std::vector<uint16_t>{NORVD_CMD_XFER_RSP});

  const ReportSink::Request begin = expectReport(NORVD_CMD_BEGIN_XFER);
  EXPECT_EQ(begin.peerAddress, "127.0.0.2");
  EXPECT_EQ(begin.text(NORVD_CMD_BEGIN_XFER), "/bin/tar cf - hello.txt data/more.bin");
  EXPECT_EQ(begin.text(NORVD_USERNAME), "joe");
  EXPECT_EQ(begin.text(NORVD_CMD_BEGIN_XFER_HE_CWD), "/home/joe/run");

  // The client is not known yet: the files wait in the connection's
  // directory, and the first launch on this connection runs there.
  client->send(execRequest("/bin/sh", {"-c", "cat hello.txt > copy.txt; pwd > cwd.txt"}));
  Ptr<NORVCmdReply> launched = client->receive();
  ASSERT_EQ(launched->returnCode, 0) << log();
  expectReport(NORVD_CMD_DML_STATUS);
  EXPECT_EQ(expectReport(NORVD_CMD_SIGCHLD).text(NORVD_CMD_SIGCHLD_STATUS), "0");
  const std::string cwd = readFile(blades->workDir(0) + "/conn-1/cwd.txt");
  EXPECT_EQ(cwd, blades->workDir(0) + "/conn-1\n");
  EXPECT_EQ(readFile(blades->workDir(0) + "/conn-1/copy.txt"), "hello blade\n");
  EXPECT_TRUE(blades->logContains(0, "xfer 2 file(s) from 127.0.0.1:" +
                                         std::to_string(sink.port()) + ": extracted into " +
                                         blades->workDir(0) + "/conn-1"))
      << log();

  // The client's exit removes it as its working directory.
  ASSERT_EQ(request(exitRequest(kHePid, false))->returnCode, 0);
  EXPECT_FALSE(fileExists(blades->workDir(0) + "/conn-1"));
}

TEST_F(BladeSimXfer, ARequestNamingTheClientGoesToItsDirectory) {
  startBlade();
  sink.setArchive(tarWithFile("input.dat", "0123456789"));
  EXPECT_EQ(request(xferRequest({"input.dat"}, true))->returnCode, 0);
  expectReport(NORVD_CMD_BEGIN_XFER);
  EXPECT_TRUE(waitUntil(10, [&] { return readFile(heDir() + "/input.dat") == "0123456789"; }))
      << log();
}

TEST_F(BladeSimXfer, AnArchiverFailureIsLogged) {
  startBlade();
  sink.setArchive("this is not an archive, just some bytes that are not one");
  EXPECT_EQ(request(xferRequest({"input.dat"}, true))->returnCode, 0);
  expectReport(NORVD_CMD_BEGIN_XFER);
  EXPECT_TRUE(blades->waitForLog(0, "/bin/tar failed with status 2")) << log();
}

// hnorvd splits the archiver's command line at blanks and quotes and
// drops the quotes; names holding them travel as the archiver's octal
// escapes, and a leading "-" cannot pass for an option.
TEST_F(BladeSimXfer, NamesTravelAsWordsTheHostArchiverDecodes) {
  struct Case {
    const char* file;
    const char* word;
  };
  const Case cases[] = {
      {"my file", "my\\040file"},
      {"it's \"q\"", "it\\047s\\040\\042q\\042"},
      {"back\\slash\ttab", "back\\134slash\\011tab"},
      {"--to-command=x", "./--to-command=x"},
      {"plain.txt", "plain.txt"},
  };
  startBlade();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    sink.setArchive(tarWithFile("x", "y"));
    EXPECT_EQ(request(xferRequest({c.file}, true))->returnCode, 0);
    EXPECT_EQ(expectReport(NORVD_CMD_BEGIN_XFER).text(NORVD_CMD_BEGIN_XFER),
              std::string("/bin/tar cf - ") + c.word);
  }
}

TEST_F(BladeSimXfer, ARequestWithoutUsableNamesIsRefused) {
  struct Case {
    std::vector<const char*> files;
    const char* logged;
  };
  const Case cases[] = {
      {{}, "xfer: no file named"},
      {{"ok", ""}, "xfer: empty file name"},
  };
  startBlade();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    Ptr<NORVCmdReply> reply = request(xferRequest(c.files));
    EXPECT_EQ(reply->returnCode, -1);
    EXPECT_EQ(reply->errNo, NORVD_ERR_INVALID_ARG);
    EXPECT_TRUE(blades->logContains(0, c.logged)) << log();
  }
  EXPECT_EQ(sink.received(), 0u);
}

}  // namespace
}  // namespace norvtest
