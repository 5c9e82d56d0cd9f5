#include "e2e/LaunchWorld.h"

#include <signal.h>

#include <cerrno>

#include "common/GDSIds.h"
#include "common/NORVCmd.h"

namespace norvtest {

// Four blades of one processor each, all visible to core 1 processor by
// processor (numProcess 1), blade 4 also to core 2.
std::string launchTopology() {
  std::string t = "<Norv_Topology version='2.0'><hardware>"
                  "<de name='h' type='NORV_DE_KALVEX'>"
                  "<de name='c1' type='NORV_DE_KALVEX_CORE'/><de name='c2' type='NORV_DE_KALVEX_CORE'/>"
                  "</de>";
  for (int b = 1; b <= 4; ++b) {
    const std::string n = std::to_string(b);
    t += "<de name='b" + n + "' type='NORV_DE_VORNBLADE'><de name='p" + n +
         "' type='NORV_DE_OMX' numProcess='1' affinity='0x1'/></de>";
  }
  t += "</hardware><processManagement><mgtDe deName='h' fabric='IP' connInfo='127.0.0.1'/>";
  for (int b = 1; b <= 4; ++b) {
    t += "<mgtDe deName='b" + std::to_string(b) + "' fabric='IP' connInfo='127.0.0." +
         std::to_string(b + 1) + "'/>";
  }
  t += "</processManagement><topology>";
  for (int b = 1; b <= 4; ++b) t += "<canReserve he='c1' ae='p" + std::to_string(b) + "'/>";
  t += "<canReserve he='c2' ae='p4'/>";
  t += "</topology><communications><fabrics default='IP'><fabric type='IP' device='TCP'/>"
       "</fabrics><connections>";
  auto conn = [](const std::string& core, const std::string& p) {
    return "<connection endPt1='" + core + "' endPt2='" + p +
           "'><forFabric type='IP'><from1to2 connInfo='10.0.0.1'/><from2to1 connInfo='10.0.0.2'/>"
           "</forFabric></connection>";
  };
  for (int b = 1; b <= 4; ++b) t += conn("c1", "p" + std::to_string(b));
  t += conn("c2", "p4");
  t += "</connections></communications></Norv_Topology>\n";
  return t;
}

// Processor 1 of blade b as core c sees it.
uint32_t processor(int b, int core) {
  return (static_cast<uint32_t>(core) << 24) | (static_cast<uint32_t>(b) << 16) | 0x100u;
}

std::string text(uint32_t v) { return std::to_string(v); }

std::string aePidOf(const NORVCmdReply& reply) {
  Ptr<GDSVariable> v = reply.datastream.find(NORVD_AE_PID);
  return v == nullptr ? std::string() : v->getString();
}

bool processGone(const std::string& pid) {
  return !pid.empty() && kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 && errno == ESRCH;
}

// The (id, text) pairs of an event datastream.
std::vector<std::pair<uint16_t, std::string>> pairs(const GDSDatastream& ds) {
  std::vector<std::pair<uint16_t, std::string>> out;
  for (const auto& v : ds) out.emplace_back(v->getId(), v->getString());
  return out;
}

TestClient::TestClient(int daemonPort, uint32_t core, long pid_, const std::string& userName)
    : callback([this](const GDSDatastream& ds) {
        {
          std::lock_guard<std::mutex> lock(_mutex);
          _events.push_back(ds);
        }
        return NORVCmdReply(NORVCmd(ds, Ptr<GDSSocket>()), 0, 0).datastream;
      }),
      client("127.0.0.1", daemonPort),
      pid(pid_) {
  Ptr<NORVCmdReply> r = client.request(makeDatastream(
      {{NORVD_CMD_INIT, nullptr}, {NORVD_VERSION_ID, "2.0"}, {NORVD_USERNAME, userName.c_str()},
       {NORVD_HE_PID, std::to_string(pid).c_str()}, {NORVD_HE_DEID, text(core << 24).c_str()}}));
  initOk = r->returnCode == 0;
}

Ptr<NORVCmdReply> TestClient::reserve(uint32_t id) {
  return client.request(
      makeDatastream({{NORVD_CMD_RESERVE, nullptr}, {NORVD_AE_DEID, text(id).c_str()}}));
}

Ptr<NORVCmdReply> TestClient::exec(uint32_t id, const std::vector<std::string>& argv, int handle,
                                   int dmlId, int timeout_s) {
  GDSDatastream ds = makeDatastream({{NORVD_CMD_EXEC, argv[0].c_str()}});
  for (size_t i = 1; i < argv.size(); ++i)
    ds.push_back(new GDSVariable(NORVD_CMD_EXEC_ARG, argv[i].c_str()));
  ds.push_back(new GDSVariable(NORVD_AE_DEID, text(id).c_str()));
  ds.push_back(new GDSVariable(NORVD_AE_PROCESS_HANDLE, std::to_string(handle).c_str()));
  ds.push_back(new GDSVariable(NORVD_DMLID, std::to_string(dmlId).c_str()));
  ds.push_back(new GDSVariable(NORVD_HE_PORT, std::to_string(callback.port()).c_str()));
  return client.request(ds, timeout_s);
}

Ptr<NORVCmdReply> TestClient::terminate(uint32_t id, const std::string& aePid,
                                        const char* graceSeconds) {
  GDSDatastream ds = makeDatastream({{NORVD_CMD_TERMINATE, nullptr},
                                     {NORVD_AE_PID, aePid.c_str()},
                                     {NORVD_AE_DEID, text(id).c_str()}});
  if (graceSeconds != nullptr)
    ds.push_back(new GDSVariable(NORVD_CMD_TERMINATE_TIMEOUT, graceSeconds));
  return client.request(ds);
}

std::vector<GDSDatastream> TestClient::events() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _events;
}

void LaunchWorld::start(const std::vector<std::vector<std::string>>& bladeArgs,
                        const std::string& extraConfig) {
  const std::string topology = daemon.dir().write("launch.config", launchTopology());
  blades.reset(new SimulatedBlades(ANORVD_SIM_BINARY, daemon.dir().path(), 4,
                                   {"--hnorvd_port", std::to_string(daemon.port()),
                                    "--term-grace-ms", "1500"},
                                   bladeArgs));
  daemon.writeConfig("norv_topology_config = " + topology + "\nanorvd_port = " +
                     std::to_string(blades->port()) + "\nblade_monitor_interval = 0\n" +
                     extraConfig);
  daemon.start();
  ASSERT_TRUE(daemon.waitListening()) << daemon.log();
}

std::unique_ptr<TestClient> LaunchWorld::client(uint32_t core, long pid,
                                                const std::string& userName) {
  std::unique_ptr<TestClient> c(new TestClient(daemon.port(), core, pid, userName));
  EXPECT_TRUE(c->initOk) << daemon.log();
  return c;
}

}  // namespace norvtest
