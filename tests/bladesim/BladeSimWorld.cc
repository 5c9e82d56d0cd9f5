/*
 * Helpers shared by the blade simulator tests: starting one simulated blade that reports to the
 * test's sink, sending requests on fresh connections, building exec, terminate and exit
 * datastreams, waiting for reports, and making a one-file ustar archive. startBlade must be called
 * before connect, request, launch, heDir or log, because they all use the blade it creates. launch
 * builds on execRequest and request, and expectReport reads the sink that startBlade's port points
 * the blade at.
 */
#include "bladesim/BladeSimWorld.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/GDSIds.h"

namespace norvtest {

// Every blade gets the sink's port as hnorvd's port and a 300 ms grace time, which the terminate
// tests rely on; `args` goes to the single blade only. Each call replaces the blade from the
// previous call.
void BladeSimTest::startBlade(const std::vector<std::string>& args) {
  blades.reset(new SimulatedBlades(binary(), dir.path(), 1,
                                   {"--hnorvd_port", std::to_string(sink.port()),
                                    "--term-grace-ms", "300"},
                                   {args}));
}

std::unique_ptr<ProtocolClient> BladeSimTest::connect() {
  return std::unique_ptr<ProtocolClient>(
      new ProtocolClient(SimulatedBlades::address(0).c_str(), blades->port()));
}

// The connection lives only for this call and is closed once the reply is returned.
Ptr<NORVCmdReply> BladeSimTest::request(const GDSDatastream& ds) {
  return connect()->request(ds);
}

// User arguments follow the program, and user environment entries come before the HE and daemon
// entries, so a datastream with no arguments holds only the fixed variables.
GDSDatastream execRequest(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::vector<std::string>& env, const char* handle) {
  GDSDatastream ds;
  ds.push_back(new GDSVariable(NORVD_CMD_EXEC, program.c_str()));
  for (const std::string& a : args) ds.push_back(new GDSVariable(NORVD_CMD_EXEC_ARG, a.c_str()));
  ds.push_back(new GDSVariable(NORVD_AE_DEID, kAeDeid));
  ds.push_back(new GDSVariable(NORVD_AE_PROCESS_HANDLE, handle));
  ds.push_back(new GDSVariable(NORVD_DMLID, "9"));
  // The HE's own call-back port: not where the blade reports to.
  ds.push_back(new GDSVariable(NORVD_HE_PORT, "1"));
  for (const std::string& e : env) ds.push_back(new GDSVariable(NORVD_CMD_EXEC_ENV, e.c_str()));
  ds.push_back(new GDSVariable(NORVD_HE_IP, "127.0.0.1"));
  ds.push_back(new GDSVariable(NORVD_USERNAME, "joe"));
  // The child element 65536 is kAeDeid, 0x00010000, written in decimal.
  const std::string daemonEntries[] = {
      std::string("NORV_HYBRID_INTERNAL_CHILD_DE_ID=65536"),
      std::string("NORV_HYBRID_INTERNAL_PARENT_PID=") + kHePid,
      std::string("NORV_HYBRID_INTERNAL_PARENT_DE_ID=") + kHeDeid,
      std::string("NORV_HYBRID_INTERNAL_DML_ID=9"),
      std::string("NORV_HYBRID_INTERNAL_HNORVD_IP=127.0.0.1"),
      std::string("NORV_HYBRID_INTERNAL_ANORVD_IP=127.0.0.2")};
  for (const std::string& e : daemonEntries)
    ds.push_back(new GDSVariable(NORVD_CMD_EXEC_ENV, e.c_str()));
  return ds;
}

// The element is given in decimal as 65536 at index 2, and a null time-out leaves the blade's
// grace time in force.
GDSDatastream terminateRequest(const std::string& pid, const char* timeout) {
  GDSDatastream ds;
  ds.push_back(new GDSVariable(0, NORVD_CMD_TERMINATE, nullptr));
  ds.push_back(new GDSVariable(NORVD_AE_PID, pid.c_str()));
  ds.push_back(new GDSVariable(NORVD_AE_DEID, "65536"));
  if (timeout != nullptr) ds.push_back(new GDSVariable(NORVD_CMD_TERMINATE_TIMEOUT, timeout));
  return ds;
}

// keepCwd adds a flag variable with no value.
GDSDatastream exitRequest(const char* hePid, bool keepCwd) {
  GDSDatastream ds;
  ds.push_back(new GDSVariable(0, NORVD_CMD_EXIT, nullptr));
  ds.push_back(new GDSVariable(NORVD_HE_DEID, kHeDeid));
  ds.push_back(new GDSVariable(NORVD_HE_PID, hePid));
  if (keepCwd) ds.push_back(new GDSVariable(0, NORVD_CMD_EXIT_KEEP_CWD, nullptr));
  return ds;
}

std::string BladeSimTest::launch(const std::string& script, const char* handle) {
  Ptr<NORVCmdReply> reply = request(execRequest("/bin/sh", {"-c", script}, {}, handle));
  EXPECT_EQ(reply->returnCode, 0) << "errno " << reply->errNo;
  const Ptr<GDSVariable> pid = reply->datastream.find(NORVD_AE_PID);
  EXPECT_FALSE(pid.isNull());
  // On a failed launch the test is already marked failed, and an empty pid lets it go on to its
  // next checks.
  return pid.isNull() ? std::string() : pid->getString();
}

ReportSink::Request BladeSimTest::expectReport(uint16_t id) {
  ReportSink::Request r;
  // On failure the default request is still returned, so callers must not depend on its content
  // after a failed expectation.
  EXPECT_TRUE(sink.next(&r)) << "no report 0x" << std::hex << id << " arrived; log:\n" << log();
  EXPECT_EQ(r.id(), id) << "log:\n" << log();
  return r;
}

std::string tarWithFile(const std::string& name, const std::string& content) {
  char header[512];
  std::memset(header, 0, sizeof header);
  // ustar fields are at fixed offsets: name at 0 (100 bytes), mode, uid and gid at 100, 108 and
  // 116 (8 bytes each), size and mtime at 124 and 136 (12 bytes each), in octal with a terminating
  // NUL.
  std::snprintf(header, 100, "%s", name.c_str());
  std::snprintf(header + 100, 8, "%07o", 0644);
  std::snprintf(header + 108, 8, "%07o", 0);
  std::snprintf(header + 116, 8, "%07o", 0);
  // A 700-byte file is written as 00000001274.
  std::snprintf(header + 124, 12, "%011lo", static_cast<unsigned long>(content.size()));
  std::snprintf(header + 136, 12, "%011lo", static_cast<unsigned long>(std::time(nullptr)));
  // Type '0' marks a regular file.
  header[156] = '0';
  // The magic "ustar" with its NUL, then the version "00", marks the POSIX ustar format.
  std::memcpy(header + 257, "ustar", 6);
  std::memcpy(header + 263, "00", 2);
  // The checksum is taken with its own field as blanks.
  std::memset(header + 148, ' ', 8);
  unsigned sum = 0;
  // The sum of 512 bytes is at most 130560, octal 376000, so six octal digits always fit.
  for (unsigned char c : header) sum += c;
  std::snprintf(header + 148, 8, "%06o", sum);
  // Six digits, then a NUL from snprintf, then a space fill the 8-byte field.
  header[155] = ' ';
  std::string archive(header, sizeof header);
  archive += content;
  // Content is padded to a 512-byte block: 700 bytes get 324 zeros, and 512 bytes get none.
  archive.append((512 - content.size() % 512) % 512, '\0');
  // Two zero blocks mark the end of the archive.
  archive.append(1024, '\0');
  return archive;
}

std::vector<uint16_t> idsOf(const GDSDatastream& ds) {
  std::vector<uint16_t> ids;
  // The IDs are kept in datastream order, so comparing the lists also checks the order of the
  // variables.
  for (const Ptr<GDSVariable>& v : ds) ids.push_back(v->getId());
  return ids;
}

}  // namespace norvtest
