// The per-process registry, the identity and address queries, and the
// fabric and capacity queries against the daemon as a process. Processes
// launched for real on a simulated blade give the records their pids and
// DML identifiers; the example topology gives the fabrics and channels.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/GDSIds.h"
#include "common/NORVCmdReply.h"
#include "common/NORVErrors.h"
#include "e2e/HnorvdProcess.h"
#include "e2e/LaunchWorld.h"
#include "peers/ProtocolClient.h"
#include "support/ChildProcess.h"
#include "support/SimulatedBlades.h"

namespace norvtest {
namespace {

using Pairs = std::vector<std::pair<uint16_t, std::string>>;
using Fields = std::vector<std::pair<uint16_t, std::string>>;

// Identifiers of the example topology as core 1 sees them.
constexpr uint32_t kCore1 = 0x01000000, kCore2 = 0x02000000;
constexpr uint32_t kBlade1 = 0x01010000;
// The three processors of blade 1 that the tests launch on.
constexpr uint32_t kOmx11 = 0x01010100, kOmx12 = 0x01010200, kOmx13 = 0x01010300;

// The level letters that levelsOf() reads from log lines: alert and error.
constexpr char kAlert = 'A';
constexpr char kError = 'E';

// Formats an id as 0x followed by eight lower-case hex digits, as the daemon logs it; for example
// 0x1010100 becomes "0x01010100".
std::string hex(uint32_t id) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", id);
  return buf;
}

// The command variable with `text` (null: no value), then `fields` in order.
GDSDatastream request(uint16_t command, const char* text, const Fields& fields) {
  // The command comes first and each field follows in the order given, so a test controls exactly
  // what the daemon reads and in which order.
  GDSDatastream ds = makeDatastream({{command, text}});
  for (const auto& f : fields) ds.push_back(new GDSVariable(f.first, f.second.c_str()));
  return ds;
}

// Returns a copy with only the first field of that id removed. It is used to drop one identifier
// from an otherwise complete request.
Fields without(Fields fields, uint16_t id) {
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    if (it->first == id) {
      fields.erase(it);
      break;
    }
  }
  return fields;
}

// A failed reply is the command id with 0x8000 set and value "0", then the errno. For example,
// failure(GET, 22) gives {GET|0x8000, "0"}, {ERRNO, "22"}.
Pairs failure(uint16_t command, int errNo) {
  return {{static_cast<uint16_t>(command | 0x8000), "0"},
          {NORVD_CMD_RSP_ERRNO, std::to_string(errNo)}};
}

// A successful reply has the same marked command id with value "1", followed by the results in
// order.
Pairs success(uint16_t command, const Pairs& results = {}) {
  Pairs out = {{static_cast<uint16_t>(command | 0x8000), "1"}};
  out.insert(out.end(), results.begin(), results.end());
  return out;
}

// The level letters of the log lines whose text is exactly `message`, in
// order.
std::string levelsOf(const std::string& log, const std::string& message) {
  // A line counts only if it has a " (" followed later by a tab. The letter right after " (" is
  // its level, and everything after the first tab must equal `message` exactly. For "x (A)\tmsg"
  // and message "msg", 'A' is appended.
  std::istringstream in(log);
  std::string line;
  std::string levels;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    const size_t open = line.find(" (");
    if (tab == std::string::npos || open == std::string::npos || open + 2 >= tab) continue;
    if (line.compare(tab + 1, std::string::npos, message) == 0) levels += line[open + 2];
  }
  return levels;
}

// One request, the whole reply it must get, and for a failure the log line
// it must leave (exact text) and that line's level letter.
struct Case {
  std::string name;
  // The connection the request goes out on. Cases only point at clients owned by the test.
  ProtocolClient* via;
  GDSDatastream ask;
  // The whole reply, compared pair by pair and in order.
  Pairs expected;
  // An empty message means the case checks no log line.
  std::string message;
  // The expected level letter, or 0 when no message is checked.
  char level;
};

// Starts the daemon with an optional number of simulated blades and replays lists of request,
// reply and log-line cases against it.
class HnorvdQueriesTest : public ::testing::Test {
 protected:
  // The daemon on `topology` (the example topology when empty) with
  // `bladeCount` simulated blades standing for the first blades of the
  // topology.
  void start(size_t bladeCount, const std::string& topology = "") {
    std::string config = "blade_monitor_interval = 0\n";
    if (!topology.empty()) config += "norv_topology_config = " + topology + "\n";
    // With zero blades, no blade port is written and no SimulatedBlades exists, so launch() cannot
    // be used.
    if (bladeCount > 0) {
      // Each blade is given the daemon's port so that its reports reach this daemon.
      blades.reset(new SimulatedBlades(
          ANORVD_SIM_BINARY, daemon.dir().path(), bladeCount,
          {"--hnorvd_port", std::to_string(daemon.port()), "--term-grace-ms", "1500"}));
      config += "anorvd_port = " + std::to_string(blades->port()) + "\n";
    }
    // Must run before daemon.start(), which reads the configuration file when it starts.
    daemon.writeConfig(config);
    daemon.start();
    ASSERT_TRUE(daemon.waitListening()) << daemon.log();
  }

  std::unique_ptr<TestClient> client(uint32_t core, long pid) {
    std::unique_ptr<TestClient> c(new TestClient(daemon.port(), core, pid));
    // EXPECT rather than ASSERT: a failed INIT is reported, but the client is still returned to
    // the test.
    EXPECT_TRUE(c->initOk) << daemon.log();
    return c;
  }

  // A process launched on `element` that runs until the test ends; its pid.
  std::string launch(TestClient& c, uint32_t element, int handle, int dmlId,
                     const std::vector<std::string>& argv = {"/bin/sleep", "60"}) {
    // Requires blades, because a failure message reads blades->log(0). On a failed launch the
    // returned pid can be empty.
    Ptr<NORVCmdReply> r = c.exec(element, argv, handle, dmlId);
    EXPECT_EQ(r->returnCode, 0) << daemon.log() << blades->log(0);
    const std::string pid = aePidOf(*r);
    EXPECT_FALSE(pid.empty());
    return pid;
  }

  // For each case the reply must match exactly. When a message is given, the matching lines must
  // gain exactly one new entry, with the expected level.
  void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The line is written before the reply is sent.
      const std::string before =
          c.message.empty() ? std::string() : levelsOf(daemon.log(), c.message);
      Ptr<NORVCmdReply> reply = c.via->request(c.ask);
      EXPECT_EQ(pairs(reply->datastream), c.expected);
      if (!c.message.empty()) {
        EXPECT_EQ(levelsOf(daemon.log(), c.message), before + c.level) << daemon.log();
      }
    }
  }

  HnorvdProcess daemon;
  std::unique_ptr<SimulatedBlades> blades;
};

TEST_F(HnorvdQueriesTest, RegistryStoresPerProcessEntriesNamedByIdentifiers) {
  start(1);
  auto a = client(1, 5001);
  auto b = client(2, 5002);
  ASSERT_EQ(a->reserve(kBlade1)->returnCode, 0);
  // The running sleep on kOmx11, with DML id 11, is the record that the proc fields below name.
  const std::string running = launch(*a, kOmx11, 1, 11);
  // One that has ended and one whose launch the blade refused (pid 0).
  const std::string ended = launch(*a, kOmx12, 2, 12, {"/bin/true"});
  ASSERT_TRUE(daemon.waitForLog("sigchld: he_deid=0x01000000, he_pid=5001, ae_deid=0x01010200"))
      << daemon.log();
  // The blade refuses this launch, but a record for kOmx13 with pid 0 remains; the idle fields
  // name it.
  ASSERT_EQ(a->exec(kOmx13, {"/nonexistent/program"}, 3, 13)->returnCode, -1);

  const Fields proc = {{NORVD_HE_PID, "5001"},
                       {NORVD_HE_DEID, hex(kCore1)},
                       {NORVD_PID, running},
                       {NORVD_DEID, hex(kOmx11)}};
  // The HE's own record written in other bases. 16777216 is 0x01000000, and 0x1389 is 5001.
  const Fields self = {{NORVD_HE_PID, "5001"},
                       {NORVD_HE_DEID, "16777216"},
                       {NORVD_PID, "0x1389"},
                       {NORVD_DEID, hex(kCore1)}};
  const Fields exited = {{NORVD_HE_PID, "5001"},
                         {NORVD_HE_DEID, hex(kCore1)},
                         {NORVD_PID, ended},
                         {NORVD_DEID, hex(kOmx12)}};
  const Fields idle = {{NORVD_HE_PID, "5001"},
                       {NORVD_HE_DEID, hex(kCore1)},
                       {NORVD_PID, "0"},
                       {NORVD_DEID, hex(kOmx13)}};
  // Client b's own HE naming a's process: not among b's processes.
  const Fields viaOwnHe = {{NORVD_HE_PID, "5002"},
                           {NORVD_HE_DEID, hex(kCore2)},
                           {NORVD_PID, running},
                           {NORVD_DEID, hex(kOmx11)}};
  // The registry set and get commands used by the cases below.
  const uint16_t SET = NORVD_CMD_REGISTRY_SET, GET = NORVD_CMD_REGISTRY_GET;
  // The whole reply expected for a GET that answers `v`.
  auto value = [](const std::string& v) {
    return success(NORVD_CMD_REGISTRY_GET, {{NORVD_CMD_REGISTRY_GET_VALUE, v}});
  };
  ProtocolClient* A = &a->client;
  ProtocolClient* B = &b->client;
  // Prefix of the log line for an invalid entry; the entry text follows it.
  const std::string badSet = "registry_set: invalid registry entry - ";

  // An entry splits at its first '=': "a=b=c" stores key a with value "b=c", and "k=" stores an
  // empty value. An unknown key answers an empty value rather than failing. No '=' at all, or an
  // empty key, is invalid.
  run({
      {"set", A, request(SET, "colour=blue", proc), success(SET), "", 0},
      {"get", A, request(GET, "colour", proc), value("blue"), "", 0},
      {"overwrite", A, request(SET, "colour=red", proc), success(SET), "", 0},
      {"get overwritten", A, request(GET, "colour", proc), value("red"), "", 0},
      {"empty value", A, request(SET, "k=", proc), success(SET), "", 0},
      {"get empty value", A, request(GET, "k", proc), value(""), "", 0},
      {"value with =", A, request(SET, "a=b=c", proc), success(SET), "", 0},
      {"get value with =", A, request(GET, "a", proc), value("b=c"), "", 0},
      {"unknown key", A, request(GET, "never", proc), value(""), "", 0},
      {"keys are exact", A, request(GET, "Colour", proc), value(""), "", 0},
      // The HE's own record has a registry of its own; pids and de_ids are
      // read with the base the text gives.
      {"own registry", A, request(SET, "colour=green", self), success(SET), "", 0},
      {"own registry get", A, request(GET, "colour", self), value("green"), "", 0},
      {"process unchanged", A, request(GET, "colour", proc), value("red"), "", 0},
      // Any connection reaches any process by its identifiers.
      {"other client sets", B, request(SET, "from=b", proc), success(SET), "", 0},
      {"owner reads it", A, request(GET, "from", proc), value("b"), "", 0},
      {"other client gets", B, request(GET, "colour", proc), value("red"), "", 0},
      {"exited record", A, request(SET, "state=gone", exited), success(SET), "", 0},
      {"exited record get", B, request(GET, "state", exited), value("gone"), "", 0},
      {"idle record", A, request(SET, "state=never", idle), success(SET), "", 0},
      {"idle record get", A, request(GET, "state", idle), value("never"), "", 0},

      {"set =x", A, request(SET, "=x", proc), failure(SET, NORVD_ERR_INVALID_ARG), badSet + "=x",
       kAlert},
      {"set x", A, request(SET, "x", proc), failure(SET, NORVD_ERR_INVALID_ARG), badSet + "x",
       kAlert},
      {"set xy", A, request(SET, "xy", proc), failure(SET, NORVD_ERR_INVALID_ARG), badSet + "xy",
       kAlert},
      {"set =", A, request(SET, "=", proc), failure(SET, NORVD_ERR_INVALID_ARG), badSet + "=",
       kAlert},
      {"set no entry", A, request(SET, nullptr, proc), failure(SET, NORVD_ERR_INVALID_ARG),
       "registry_set: missing or invalid registry entry", kAlert},
      {"get no key", A, request(GET, nullptr, proc), failure(GET, NORVD_ERR_INVALID_ARG),
       "registry_get: missing registry key", kAlert},
      {"set wrong HE", B, request(SET, "k=v", viaOwnHe), failure(SET, NORVD_ERR_INVALID_ARG),
       "registry_set: missing AE Process Info for de_id=0x01010100, pid=" + running, kAlert},
      // Wider than 32 bits saturates instead of aliasing a's core.
      {"get unknown HE", A,
       request(GET, "colour",
               {{NORVD_HE_PID, "5001"},
                {NORVD_HE_DEID, "0x101000000"},
                {NORVD_PID, "5001"},
                {NORVD_DEID, hex(kCore1)}}),
       failure(GET, NORVD_ERR_INVALID_ARG),
       "registry_get: missing HE Process Info for de_id=0xffffffff, pid=5001", kAlert},
      {"get pid mismatch", A,
       request(GET, "colour",
               {{NORVD_HE_PID, "5001"},
                {NORVD_HE_DEID, hex(kCore1)},
                {NORVD_PID, "4242"},
                {NORVD_DEID, hex(kOmx11)}}),
       failure(GET, NORVD_ERR_INVALID_ARG),
       "registry_get: missing AE Process Info for de_id=0x01010100, pid=4242", kAlert},
  });

  // Each missing identifier is named, in the order they are read; the
  // entry's absence is noticed only once all four are there.
  const struct {
    // The identifier to remove from the request.
    uint16_t id;
    // How the daemon's log line names that identifier.
    const char* name;
  } missing[] = {{NORVD_HE_PID, "he_pid"},
                 {NORVD_HE_DEID, "he_deid"},
                 {NORVD_PID, "my_pid"},
                 {NORVD_DEID, "my_deid"}};
  // Four identifiers times two commands gives eight cases. Each case also has no entry, so the
  // name in the log line shows which check fails first.
  std::vector<Case> absent;
  for (const auto& m : missing) {
    for (const uint16_t command : {SET, GET}) {
      const std::string prefix = command == SET ? "registry_set" : "registry_get";
      absent.push_back(
          {prefix + " without " + m.name, A, request(command, nullptr, without(proc, m.id)),
           failure(command, NORVD_ERR_INVALID_ARG), prefix + ": missing " + m.name, kAlert});
    }
  }
  run(absent);
  // After all the failures, the earlier value is still there.
  EXPECT_EQ(pairs(A->request(request(GET, "colour", proc))->datastream), value("red"))
      << "no failure changed the registry";
}

// Translates between a process (pid and element) and its DML id in both directions. This covers
// DML id 0 for the HE, negative ids, refused launches and requests from other clients.
TEST_F(HnorvdQueriesTest, IdentityQueriesTranslateBetweenDmlIdsAndProcesses) {
  start(1);
  auto a = client(1, 6001);
  auto b = client(2, 6002);
  ASSERT_EQ(a->reserve(kBlade1)->returnCode, 0);
  const std::string p11 = launch(*a, kOmx11, 1, 11);
  // A launch with DML id -1, on kOmx12.
  const std::string pNone = launch(*a, kOmx12, 2, -1);
  // A second launch on kOmx11, with handle 4 and DML id -5.
  const std::string pNegative = launch(*a, kOmx11, 4, -5);
  ASSERT_EQ(a->exec(kOmx13, {"/nonexistent/program"}, 3, 13)->returnCode, -1);

  const uint16_t TO_DML = NORVD_CMD_DEID_TO_DMLID, TO_DE = NORVD_CMD_DMLID_TO_DEID;
  const Fields he = {{NORVD_HE_PID, "6001"}, {NORVD_HE_DEID, hex(kCore1)}};
  // Appends `more` after a copy of `f`.
  auto with = [](Fields f, const Fields& more) {
    f.insert(f.end(), more.begin(), more.end());
    return f;
  };
  auto dml = [&](const std::string& v) { return success(TO_DML, {{NORVD_DMLID, v}}); };
  // The de_id is answered in decimal. kOmx11, which is 0x01010100, comes back as "16843008".
  auto de = [&](uint32_t deid, const std::string& pid) {
    return success(TO_DE, {{NORVD_DEID, std::to_string(deid)}, {NORVD_PID, pid}});
  };
  ProtocolClient* A = &a->client;
  ProtocolClient* B = &b->client;

  // DML id -1 reads as 4294967295 (2^32-1), and -5 is answered as 4294967291 (2^32-5). The hex
  // form "0xb" finds DML id 11.
  run({
      {"launched", A,
       request(TO_DML, nullptr, with(he, {{NORVD_PID, p11}, {NORVD_DEID, hex(kOmx11)}})), dml("11"),
       "", 0},
      {"decimal de_id", A,
       request(TO_DML, nullptr, with(he, {{NORVD_PID, p11}, {NORVD_DEID, std::to_string(kOmx11)}})),
       dml("11"), "", 0},
      {"the HE itself", A,
       request(TO_DML, nullptr, with(he, {{NORVD_PID, "6001"}, {NORVD_DEID, hex(kCore1)}})),
       dml("0"), "", 0},
      {"asked on another connection", B,
       request(TO_DML, nullptr, with(he, {{NORVD_PID, p11}, {NORVD_DEID, hex(kOmx11)}})), dml("11"),
       "", 0},
      {"launched with -1", A,
       request(TO_DML, nullptr, with(he, {{NORVD_PID, pNone}, {NORVD_DEID, hex(kOmx12)}})),
       failure(TO_DML, 3),
       "deid_to_dmlid: DE Process is no longer active for de_id=0x01010200, pid=" + pNone, kError},
      {"pid of another element", A,
       request(TO_DML, nullptr, with(he, {{NORVD_PID, p11}, {NORVD_DEID, hex(kOmx12)}})),
       failure(TO_DML, NORVD_ERR_INVALID_ARG),
       "deid_to_dmlid: missing DE Process Info for de_id=0x01010200, pid=" + p11, kAlert},
      // Wider than 32 bits saturates rather than aliasing 0x01010100.
      {"de_id wider than 32 bits", A,
       request(TO_DML, nullptr, with(he, {{NORVD_PID, p11}, {NORVD_DEID, "0x101010100"}})),
       failure(TO_DML, NORVD_ERR_INVALID_ARG),
       "deid_to_dmlid: missing DE Process Info for de_id=0xffffffff, pid=" + p11, kAlert},
      {"process of another HE", B,
       request(TO_DML, nullptr,
               {{NORVD_HE_PID, "6002"},
                {NORVD_HE_DEID, hex(kCore2)},
                {NORVD_PID, p11},
                {NORVD_DEID, hex(kOmx11)}}),
       failure(TO_DML, NORVD_ERR_INVALID_ARG),
       "deid_to_dmlid: missing DE Process Info for de_id=0x01010100, pid=" + p11, kAlert},
      {"unknown HE", A,
       request(TO_DML, nullptr,
               {{NORVD_HE_PID, "7"},
                {NORVD_HE_DEID, hex(kCore1)},
                {NORVD_PID, p11},
                {NORVD_DEID, hex(kOmx11)}}),
       failure(TO_DML, NORVD_ERR_INVALID_ARG),
       "deid_to_dmlid: missing HE Process Info for de_id=0x01000000, pid=7", kAlert},

      {"by DML id", A, request(TO_DE, nullptr, with(he, {{NORVD_DMLID, "11"}})), de(kOmx11, p11),
       "", 0},
      {"by hex DML id", A, request(TO_DE, nullptr, with(he, {{NORVD_DMLID, "0xb"}})),
       de(kOmx11, p11), "", 0},
      {"DML id 0 is the HE", A, request(TO_DE, nullptr, with(he, {{NORVD_DMLID, "0"}})),
       de(kCore1, "6001"), "", 0},
      {"refused launch", A, request(TO_DE, nullptr, with(he, {{NORVD_DMLID, "13"}})),
       de(kOmx13, "0"), "", 0},
      {"DML id -1", A, request(TO_DE, nullptr, with(he, {{NORVD_DMLID, "-1"}})), de(kOmx12, pNone),
       "", 0},
      {"DML id -1 unsigned", A, request(TO_DE, nullptr, with(he, {{NORVD_DMLID, "4294967295"}})),
       de(kOmx12, pNone), "", 0},
      // A negative DML identifier is answered in the 32-bit form that a
      // later request reads back to the same process.
      {"negative DML id", A,
       request(TO_DML, nullptr, with(he, {{NORVD_PID, pNegative}, {NORVD_DEID, hex(kOmx11)}})),
       dml("4294967291"), "", 0},
      {"negative DML id read back", A,
       request(TO_DE, nullptr, with(he, {{NORVD_DMLID, "4294967291"}})), de(kOmx11, pNegative), "",
       0},
      {"unknown DML id", A, request(TO_DE, nullptr, with(he, {{NORVD_DMLID, "99"}})),
       failure(TO_DE, NORVD_ERR_INVALID_DMLID), "dmlid_to_deid: invalid DML ID=99", kError},
      {"DML id of another HE", B,
       request(TO_DE, nullptr,
               {{NORVD_HE_PID, "6002"}, {NORVD_HE_DEID, hex(kCore2)}, {NORVD_DMLID, "11"}}),
       failure(TO_DE, NORVD_ERR_INVALID_DMLID), "dmlid_to_deid: invalid DML ID=11", kError},
      {"unknown HE by DML id", A,
       request(TO_DE, nullptr,
               {{NORVD_HE_PID, "6001"}, {NORVD_HE_DEID, hex(kCore2)}, {NORVD_DMLID, "11"}}),
       failure(TO_DE, NORVD_ERR_INVALID_ARG),
       "dmlid_to_deid: missing HE Process Info for de_id=0x02000000, pid=6001", kAlert},
  });

  // Complete requests for each direction, with fields removed one at a time below.
  const Fields full = with(he, {{NORVD_PID, p11}, {NORVD_DEID, hex(kOmx11)}});
  const Fields fullDml = with(he, {{NORVD_DMLID, "11"}});
  // Each missing field gives invalid arg and a log line that names that field.
  run({
      {"without he_pid", A, request(TO_DML, nullptr, without(full, NORVD_HE_PID)),
       failure(TO_DML, NORVD_ERR_INVALID_ARG), "deid_to_dmlid: missing he_pid", kAlert},
      {"without he_deid", A, request(TO_DML, nullptr, without(full, NORVD_HE_DEID)),
       failure(TO_DML, NORVD_ERR_INVALID_ARG), "deid_to_dmlid: missing he_deid", kAlert},
      {"without pid", A, request(TO_DML, nullptr, without(full, NORVD_PID)),
       failure(TO_DML, NORVD_ERR_INVALID_ARG), "deid_to_dmlid: missing pid", kAlert},
      {"without deid", A, request(TO_DML, nullptr, without(full, NORVD_DEID)),
       failure(TO_DML, NORVD_ERR_INVALID_ARG), "deid_to_dmlid: missing deid", kAlert},
      {"dml without he_pid", A, request(TO_DE, nullptr, without(fullDml, NORVD_HE_PID)),
       failure(TO_DE, NORVD_ERR_INVALID_ARG), "dmlid_to_deid: missing he_pid", kAlert},
      {"dml without he_deid", A, request(TO_DE, nullptr, without(fullDml, NORVD_HE_DEID)),
       failure(TO_DE, NORVD_ERR_INVALID_ARG), "dmlid_to_deid: missing he_deid", kAlert},
      {"dml without dmlid", A, request(TO_DE, nullptr, he), failure(TO_DE, NORVD_ERR_INVALID_ARG),
       "dmlid_to_deid: missing dmlid", kAlert},
  });
}

// Looks up the channel address that the example topology gives between two elements, on a named
// fabric. The target element is picked by DML id.
TEST_F(HnorvdQueriesTest, NetworkAddressIsTheChannelOnTheNamedFabric) {
  start(1);
  auto a = client(1, 7001);
  ASSERT_EQ(a->reserve(kBlade1)->returnCode, 0);
  launch(*a, kOmx11, 1, 11);
  launch(*a, kOmx12, 2, 12);

  const uint16_t NET = NORVD_CMD_GET_NETWORK_ADDR;
  // Asks from `myDeid` for the address of the element holding `dmlId`, on fabric `type`.
  auto ask = [](uint32_t myDeid, const char* dmlId, const char* type) {
    return request(NORVD_CMD_GET_NETWORK_ADDR, nullptr,
                   {{NORVD_HE_PID, "7001"},
                    {NORVD_HE_DEID, hex(kCore1)},
                    {NORVD_MY_DEID, hex(myDeid)},
                    {NORVD_DMLID, dmlId},
                    {NORVD_NETWORK_TYPE, type}});
  };
  auto addr = [](const std::string& a) {
    return success(NORVD_CMD_GET_NETWORK_ADDR, {{NORVD_NETWORK_ADDR, a}});
  };
  // The expected log line; for example failed(kCore1, kOmx11, "ip", e) reads "get_netaddr:
  // find_connInfo(0x01000000,0x01010100,ip) failed, errno=" followed by e.
  auto failed = [](uint32_t from, uint32_t to, const std::string& type, int err) {
    return "get_netaddr: find_connInfo(" + hex(from) + "," + hex(to) + "," + type +
           ") failed, errno=" + std::to_string(err);
  };
  ProtocolClient* A = &a->client;

  // DML id 0 names the HE, so asking from kOmx11 with "0" gives the channel back to core 1.
  run({
      {"core to processor", A, ask(kCore1, "11", "IP"), addr("10.1.1.1"), "", 0},
      {"other fabric", A, ask(kCore1, "11", "DM"), addr("dm:1.1:1"), "", 0},
      {"DEFAULT is the default fabric", A, ask(kCore1, "11", "DEFAULT"), addr("10.1.1.1"), "", 0},
      {"processor to the HE", A, ask(kOmx11, "0", "IP"), addr("10.0.0.1"), "", 0},
      {"processor to the HE on DM", A, ask(kOmx11, "0", "DM"), addr("dm:0.1:1.1"), "", 0},
      {"asked from core 2", A, ask(kCore2, "12", "DM"), addr("dm:1.2:2"), "", 0},
      {"blade stands for its processor 1", A, ask(kBlade1, "0", "DM"), addr("dm:0.1:1.1"), "", 0},
      {"fabric names are exact", A, ask(kCore1, "11", "ip"), failure(NET, NORVD_ERR_NOT_FOUND),
       failed(kCore1, kOmx11, "ip", NORVD_ERR_NOT_FOUND), kError},
      {"only DEFAULT is translated", A, ask(kCore1, "11", "default"),
       failure(NET, NORVD_ERR_NOT_FOUND), failed(kCore1, kOmx11, "default", NORVD_ERR_NOT_FOUND),
       kError},
      {"mixed case default", A, ask(kCore1, "11", "Default"), failure(NET, NORVD_ERR_NOT_FOUND),
       failed(kCore1, kOmx11, "Default", NORVD_ERR_NOT_FOUND), kError},
      // No channel between two processors: the failure names the fabric
      // as asked, not the one DEFAULT stood for.
      {"no channel on DEFAULT", A, ask(kOmx11, "12", "DEFAULT"), failure(NET, NORVD_ERR_NOT_FOUND),
       failed(kOmx11, kOmx12, "DEFAULT", NORVD_ERR_NOT_FOUND), kError},
      {"asking element unknown", A, ask(0x05000000, "11", "IP"),
       failure(NET, NORVD_ERR_INVALID_DEID),
       failed(0x05000000, kOmx11, "IP", NORVD_ERR_INVALID_DEID), kError},
      {"unknown DML id", A, ask(kCore1, "99", "IP"), failure(NET, NORVD_ERR_INVALID_DMLID),
       "get_netaddr: invalid DML ID=99", kError},
      {"unknown HE", A,
       request(NET, nullptr,
               {{NORVD_HE_PID, "7002"},
                {NORVD_HE_DEID, hex(kCore1)},
                {NORVD_MY_DEID, "0"},
                {NORVD_DMLID, "11"},
                {NORVD_NETWORK_TYPE, "IP"}}),
       failure(NET, NORVD_ERR_INVALID_ARG),
       "get_netaddr: missing HE Process Info for de_id=0x01000000, pid=7002", kAlert},
  });
  // The unknown element also leaves a line from the address lookup itself. run() checks only one
  // message per case, so this second line is checked here.
  EXPECT_TRUE(daemon.logContains("find_Network_Address: component not found for de_id 0x05000000"));

  const Fields full = {{NORVD_HE_PID, "7001"},
                       {NORVD_HE_DEID, hex(kCore1)},
                       {NORVD_MY_DEID, hex(kCore1)},
                       {NORVD_DMLID, "11"},
                       {NORVD_NETWORK_TYPE, "IP"}};
  const struct {
    uint16_t id;
    const char* name;
  } missing[] = {{NORVD_HE_PID, "he_pid"},
                 {NORVD_HE_DEID, "he_deid"},
                 {NORVD_MY_DEID, "my_deid"},
                 {NORVD_DMLID, "dmlid"},
                 {NORVD_NETWORK_TYPE, "network type"}};
  std::vector<Case> absent;
  // One case per missing field: five cases, each named in the log line.
  for (const auto& m : missing)
    absent.push_back({std::string("without ") + m.name, A,
                      request(NET, nullptr, without(full, m.id)),
                      failure(NET, NORVD_ERR_INVALID_ARG),
                      std::string("get_netaddr: missing ") + m.name, kAlert});
  run(absent);
}

// No blades are started, and the connection never sends INIT: these queries read only the
// topology.
TEST_F(HnorvdQueriesTest, FabricsAndProcessLimitsOfTheExampleTopology) {
  start(0);
  ProtocolClient c("127.0.0.1", daemon.port());
  const uint16_t FABRICS = NORVD_CMD_GET_FABRICS, FABRIC = NORVD_CMD_GET_FABRIC;
  const uint16_t LIMIT = NORVD_CMD_QUERY_SUPPORTED_PROCESSES;
  auto fabric = [](const char* name) {
    return request(NORVD_CMD_GET_FABRIC, nullptr, {{NORVD_CMD_GET_FABRIC_FABRICNAME, name}});
  };
  auto limitOf = [](const char* deid) {
    return request(NORVD_CMD_QUERY_SUPPORTED_PROCESSES, nullptr, {{NORVD_AE_DEID, deid}});
  };
  auto limit = [](const char* n) {
    return success(NORVD_CMD_QUERY_SUPPORTED_PROCESSES,
                   {{NORVD_CMD_QUERY_SUPPORTED_PROCESSES_NUM_PROCESSES, n}});
  };

  // Fabrics are listed in file order and then the default. Names match exactly, and DEFAULT is not
  // an alias here. 0x00010000, 65536 and 0200000 are the same blade in hex, decimal and octal. A
  // de_id with no digits counts as the host. An element without numProcess gets a limit of 1.
  run({
      {"fabrics in file order, then the default", &c, request(FABRICS, nullptr, {}),
       success(FABRICS, {{NORVD_CMD_GET_FABRICS_RSP_FABRIC, "IP"},
                         {NORVD_CMD_GET_FABRICS_RSP_FABRIC, "DM"},
                         {NORVD_CMD_GET_FABRICS_RSP_DEFAULT_FABRIC, "IP"}}),
       "", 0},
      {"IP", &c, fabric("IP"),
       success(FABRIC, {{NORVD_CMD_GET_FABRIC_RSP_FABRICNAME, "IP"},
                        {NORVD_CMD_GET_FABRIC_RSP_DEVICE, "TCP"},
                        {NORVD_CMD_GET_FABRIC_RSP_INITINFO, "mtu=9000"}}),
       "", 0},
      {"DM without initInfo", &c, fabric("DM"),
       success(FABRIC, {{NORVD_CMD_GET_FABRIC_RSP_FABRICNAME, "DM"},
                        {NORVD_CMD_GET_FABRIC_RSP_DEVICE, "DM"},
                        {NORVD_CMD_GET_FABRIC_RSP_INITINFO, ""}}),
       "", 0},
      {"letter case", &c, fabric("ip"), failure(FABRIC, NORVD_ERR_NOT_FOUND),
       "get_fabric: invalid fabric name", kAlert},
      {"DEFAULT is no fabric here", &c, fabric("DEFAULT"), failure(FABRIC, NORVD_ERR_NOT_FOUND),
       "get_fabric: invalid fabric name", kAlert},
      {"no fabric name", &c, request(FABRIC, nullptr, {}), failure(FABRIC, NORVD_ERR_INVALID_ARG),
       "get_fabric: missing fabric name", kAlert},

      {"host", &c, limitOf("0"), limit("8"), "", 0},
      {"text without digits is the host", &c, limitOf(""), limit("8"), "", 0},
      {"core without numProcess", &c, limitOf("0x01000000"), limit("1"), "", 0},
      {"blade", &c, limitOf("0x00010000"), limit("4"), "", 0},
      {"blade as a core sees it", &c, limitOf("0x03030000"), limit("4"), "", 0},
      {"blade in decimal", &c, limitOf("65536"), limit("4"), "", 0},
      {"blade in octal", &c, limitOf("0200000"), limit("4"), "", 0},
      {"processor", &c, limitOf("0x01030400"), limit("2"), "", 0},
      {"no such blade", &c, limitOf("0x00040000"), failure(LIMIT, NORVD_ERR_INVALID_DEID),
       "query_supported_processes: de_id 0x00040000 not found", kError},
      {"no such processor", &c, limitOf("0x00010500"), failure(LIMIT, NORVD_ERR_INVALID_DEID),
       "query_supported_processes: de_id 0x00010500 not found", kError},
      {"wider than 32 bits", &c, limitOf("0x100010000"), failure(LIMIT, NORVD_ERR_INVALID_DEID),
       "query_supported_processes: de_id 0xffffffff not found", kError},
      {"no DE id", &c, request(LIMIT, nullptr, {}), failure(LIMIT, NORVD_ERR_INVALID_ARG),
       "query_supported_processes: datastream is missing DE ID", kAlert},
  });
}

// Loads, but names no usable default: a fabric without a name is the
// default, and another is literally called DEFAULT.
const char kOddFabrics[] =
    "<Norv_Topology version='2.0'><hardware>"
    "<de name='h' type='NORV_DE_KALVEX'><de name='c1' type='NORV_DE_KALVEX_CORE'/></de>"
    "<de name='b1' type='NORV_DE_VORNBLADE' numProcess='3'><de name='p1' type='NORV_DE_OMX'/></de>"
    "</hardware><processManagement><mgtDe deName='h' fabric='IP' connInfo='127.0.0.1'/>"
    "<mgtDe deName='b1' fabric='IP' connInfo='127.0.0.2'/></processManagement>"
    "<topology><canReserve he='c1' ae='b1'/></topology>"
    "<communications><fabrics default=''><fabric type='' device='TCP'/>"
    "<fabric type='DEFAULT' device='PCIE' initInfo='lanes=4'/></fabrics>"
    "<connections><connection endPt1='c1' endPt2='p1'><forFabric type='DEFAULT'>"
    "<from1to2 connInfo='pcie:1'/><from2to1 connInfo='pcie:0'/></forFabric></connection>"
    "</connections></communications></Norv_Topology>\n";

// The list command fails when the topology's default is empty. A fabric literally named DEFAULT is
// found only by that name, and the limit comes from numProcess or is 1 without it.
TEST_F(HnorvdQueriesTest, AnEmptyDefaultFabricFailsTheListAndDefaultIsAPlainName) {
  // The path returned by write() becomes the topology setting in the daemon's configuration.
  start(0, daemon.dir().write("odd.config", kOddFabrics));
  ProtocolClient c("127.0.0.1", daemon.port());
  run({
      {"empty default", &c, request(NORVD_CMD_GET_FABRICS, nullptr, {}),
       failure(NORVD_CMD_GET_FABRICS, NORVD_ERR_INVALID_ARG),
       "get_fabrics: missing default fabric in topology file", kAlert},
      {"a fabric named DEFAULT", &c,
       request(NORVD_CMD_GET_FABRIC, nullptr, {{NORVD_CMD_GET_FABRIC_FABRICNAME, "DEFAULT"}}),
       success(NORVD_CMD_GET_FABRIC, {{NORVD_CMD_GET_FABRIC_RSP_FABRICNAME, "DEFAULT"},
                                      {NORVD_CMD_GET_FABRIC_RSP_DEVICE, "PCIE"},
                                      {NORVD_CMD_GET_FABRIC_RSP_INITINFO, "lanes=4"}}),
       "", 0},
      {"processor without numProcess", &c,
       request(NORVD_CMD_QUERY_SUPPORTED_PROCESSES, nullptr, {{NORVD_AE_DEID, "0x00010100"}}),
       success(NORVD_CMD_QUERY_SUPPORTED_PROCESSES,
               {{NORVD_CMD_QUERY_SUPPORTED_PROCESSES_NUM_PROCESSES, "1"}}),
       "", 0},
      {"its blade", &c,
       request(NORVD_CMD_QUERY_SUPPORTED_PROCESSES, nullptr, {{NORVD_AE_DEID, "0x00010000"}}),
       success(NORVD_CMD_QUERY_SUPPORTED_PROCESSES,
               {{NORVD_CMD_QUERY_SUPPORTED_PROCESSES_NUM_PROCESSES, "3"}}),
       "", 0},
  });
}

}  // namespace
}  // namespace norvtest
