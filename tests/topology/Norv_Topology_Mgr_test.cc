/*
 * Tests Norv_Topology_Mgr built from topology texts through TopologyWorld. The cases cover element
 * numbering, the elements each core sees, identifier look-ups, affinity and fabric queries,
 * channel address look-ups, reservation and release, the dump format, warnings about missing
 * connections, and exiting on a faulty file. Identifiers carry the core number in bits 24-31, the
 * blade in 16-23 and the processor in 8-15, and most calls take an element as a given core sees
 * it. Reservation scenarios each run their steps on a fresh manager and compare the reserved set
 * after every step.
 */
#include "topology/Norv_Topology_Mgr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "common/NORVErrors.h"
#include "topology/TopologyWorld.h"

namespace {

using norvtest::allFabrics;
using norvtest::connectionsXml;
using norvtest::LogCapture;
using norvtest::TopologyWorld;

// Host h with cores c1, c2; blades b1 (p11, p12), b2 (p21, p22), b3 (p31).
// c1 reserves b1 and then p11 (a no-op), and p21, p22 singly; c2 reserves b1
// and b3 "only". Channels on IP and DM for every reservable pair.
std::string worldText() {
  // The channel pairs are exactly the core-processor pairs that the canReserve entries reach, and
  // each pair gets channels on both IP and DM.
  return "<Norv_Topology version='2.0'>"
         "<hardware>"
         "<de name='h' type='NORV_DE_KALVEX' numProcess='3'>"
         "<de name='c1' type='NORV_DE_KALVEX_CORE'/>"
         "<de name='c2' type='NORV_DE_KALVEX_CORE' numProcess='5'/>"
         "</de>"
         "<de name='b1' type='NORV_DE_VORNBLADE'>"
         "<de name='p11' type='NORV_DE_OMX' affinity='0x1'/>"
         "<de name='p12' type='NORV_DE_OMX' numProcess='2' affinity='0x2'/>"
         "</de>"
         "<de name='b2' type='NORV_DE_VORNBLADE'>"
         "<de name='p21' type='NORV_DE_OMX'/><de name='p22' type='NORV_DE_OMX'/>"
         "</de>"
         "<de name='b3' type='NORV_DE_VORNBLADE'><de name='p31' type='NORV_DE_OMX'/></de>"
         "</hardware>"
         "<processManagement>"
         "<mgtDe deName='h' fabric='IP' connInfo='127.0.0.1'/>"
         "<mgtDe deName='b1' fabric='IP' connInfo='127.0.0.2'/>"
         "<mgtDe deName='b2' fabric='IP' connInfo='127.0.0.3'/>"
         "<mgtDe deName='b3' fabric='IP' connInfo='127.0.0.4'/>"
         "</processManagement>"
         "<topology>"
         "<canReserve he='c1' ae='b1'/><canReserve he='c1' ae='p11'/>"
         "<canReserve he='c1' ae='p21'/><canReserve he='c1' ae='p22'/>"
         "<canReserve he='c2' ae='b1'/><canReserve he='c2' ae='b3' only='true'/>"
         "</topology>"
         "<communications><fabrics default='IP'>"
         "<fabric type='IP' device='TCP'/>"
         "<fabric type='DM' device='DM' initInfo='dm-init'/></fabrics>" +
         connectionsXml(allFabrics({{"c1", "p11"}, {"c1", "p12"}, {"c1", "p21"},
                                    {"c1", "p22"}, {"c2", "p11"}, {"c2", "p12"},
                                    {"c2", "p31"}},
                                   {"IP", "DM"})) +
         "</communications></Norv_Topology>";
}

class TopologyMgrTest : public ::testing::Test {
 protected:
  TopologyWorld world{worldText()};
  // Bound after world, which is declared first, so the manager already exists when the reference
  // is taken.
  Norv_Topology_Mgr& mgr = *world.mgr;

};

TEST_F(TopologyMgrTest, NumbersElementsByPosition) {
  // Identifiers follow position: core n is n<<24, blade n is n<<16, and processor n of a blade
  // adds n<<8; the host is 0. maxProcesses is numProcess or 1 and is not inherited (h has 3, c1
  // has 1). Cores take the management address of their host, and processors take that of their
  // blade.
  struct Case {
    const Norv_Topology_Element* element;
    const char* name;
    const char* type;
    uint32_t id;
    uint32_t maxProcesses;
    const char* mgmtIp;
  } cases[] = {
      {&mgr.kalvex, "h", "NORV_DE_KALVEX", 0, 3, "127.0.0.1"},
      {&mgr.kalvex.cores.at(0), "c1", "NORV_DE_KALVEX_CORE", 0x01000000, 1, "127.0.0.1"},
      {&mgr.kalvex.cores.at(1), "c2", "NORV_DE_KALVEX_CORE", 0x02000000, 5, "127.0.0.1"},
      {&mgr.blades.at(0), "b1", "NORV_DE_VORNBLADE", 0x00010000, 1, "127.0.0.2"},
      {&mgr.blades.at(0).processors.at(0), "p11", "NORV_DE_OMX", 0x00010100, 1, "127.0.0.2"},
      {&mgr.blades.at(0).processors.at(1), "p12", "NORV_DE_OMX", 0x00010200, 2, "127.0.0.2"},
      {&mgr.blades.at(1).processors.at(1), "p22", "NORV_DE_OMX", 0x00020200, 1, "127.0.0.3"},
      {&mgr.blades.at(2), "b3", "NORV_DE_VORNBLADE", 0x00030000, 1, "127.0.0.4"},
  };
  EXPECT_EQ(mgr.kalvex.cores.size(), 2u);
  EXPECT_EQ(mgr.blades.size(), 3u);
  for (const Case& c : cases) {
    EXPECT_EQ(c.element->name(), c.name);
    EXPECT_STREQ(c.element->get_type(), c.type) << c.name;
    EXPECT_EQ(c.element->id, c.id) << c.name;
    EXPECT_EQ(c.element->maxProcesses, c.maxProcesses) << c.name;
    EXPECT_EQ(c.element->mgmt_ip, c.mgmtIp) << c.name;
    // A freshly loaded element is online and unreserved.
    EXPECT_TRUE(c.element->online) << c.name;
    EXPECT_FALSE(c.element->reserved) << c.name;
  }
}

// The core's list as "name/id/reservable/only" entries.
std::vector<std::string> visibleOf(const Norv_Topology_Kalvex_Core& core) {
  std::vector<std::string> out;
  char buf[128];
  for (const auto& v : core.visible) {
    // Ids print as eight hex digits with the core's bits included; for example, b1 seen from core
    // 1 is 01010000.
    std::snprintf(buf, sizeof buf, "%s/%08x/%d/%d", v.element->name().c_str(),
                  v.id, v.reservable, v.only);
    out.push_back(buf);
  }
  return out;
}

// A blade entry lists the blade followed by each of its processors, all reservable, as b1 shows
// for both cores.
TEST_F(TopologyMgrTest, VisibleListsFollowTheReservationEntriesInOrder) {
  // A blade made visible through its processors is listed once per such
  // processor, not reservable; p11 after b1 adds nothing.
  EXPECT_EQ(visibleOf(mgr.kalvex.cores[0]),
            (std::vector<std::string>{
                "b1/01010000/1/0", "p11/01010100/1/0", "p12/01010200/1/0",
                "b2/01020000/0/0", "p21/01020100/1/0", "b2/01020000/0/0",
                "p22/01020200/1/0"}));
  // c2's b3 entry is marked only: it lists b3 alone, reservable and flagged only, without p31.
  EXPECT_EQ(visibleOf(mgr.kalvex.cores[1]),
            (std::vector<std::string>{"b1/02010000/1/0", "p11/02010100/1/0",
                                      "p12/02010200/1/0", "b3/02030000/1/1"}));
}

TEST_F(TopologyMgrTest, FindElement) {
  // Which byte a look-up ignores depends on what the identifier names. The core byte is dropped
  // for blades and processors (0xff010000 is b1, 0x07010200 is p12), and the low byte for cores
  // and processors (0x01000005 is c1, 0x00020201 is p22). Yet 0x00000005 is not the host.
  // Processor bits without a blade, and a missing core, blade or processor, all give null.
  struct Case {
    uint32_t id;
    const char* name;  // null: no element
  } cases[] = {
      {0x00000000, "h"},    {0x01000000, "c1"},   {0x02000000, "c2"},
      {0x01000005, "c1"},   {0x03000000, nullptr}, {0x00010000, "b1"},
      {0xff010000, "b1"},   {0x02030000, "b3"},   {0x00010200, "p12"},
      {0x07010200, "p12"},  {0x00020201, "p22"},  {0x00000100, nullptr},
      {0x01000100, nullptr}, {0x00040000, nullptr}, {0x00010300, nullptr},
      {0x00000005, nullptr},
  };
  for (const Case& c : cases) {
    Norv_Topology_Element* e = mgr.find_element(c.id);
    if (c.name == nullptr) {
      EXPECT_EQ(e, nullptr) << std::hex << c.id;
    } else {
      ASSERT_NE(e, nullptr) << std::hex << c.id;
      EXPECT_EQ(e->name(), c.name) << std::hex << c.id;
    }
  }
}

TEST_F(TopologyMgrTest, AffinityAndFabrics) {
  LogCapture log;
  std::string affinity = "old";
  // p11 as core 1 sees it: the affinity comes back as the attribute's text.
  EXPECT_EQ(mgr.get_affinity(0x01010100, affinity), 0);
  EXPECT_EQ(affinity, "0x1");
  // c1 has no affinity attribute: the call succeeds and replaces the old text with an empty one.
  EXPECT_EQ(mgr.get_affinity(0x01000000, affinity), 0);
  EXPECT_EQ(affinity, "");
  errno = 0;
  // No blade 9: the call returns -1 with NORVD_ERR_INVALID_DEID and writes exactly one log line.
  EXPECT_EQ(mgr.get_affinity(0x00090000, affinity), -1);
  EXPECT_EQ(errno, NORVD_ERR_INVALID_DEID);
  EXPECT_EQ(log.messages(), std::vector<std::string>{
                                "get_affinity: component not found for de_id 0x00090000"});

  std::vector<std::string> names{"stale"};
  // The list is replaced, not appended to, and follows the order of the fabrics in the file.
  mgr.get_fabric_names(names);
  EXPECT_EQ(names, (std::vector<std::string>{"IP", "DM"}));
  // The default comes from the fabrics element's default attribute.
  EXPECT_EQ(mgr.get_default_fabric(), "IP");
  std::string text;
  EXPECT_EQ(mgr.get_fabric_device("DM", text), 0);
  EXPECT_EQ(text, "DM");
  EXPECT_EQ(mgr.get_fabric_initInfo("DM", text), 0);
  EXPECT_EQ(text, "dm-init");
  EXPECT_EQ(mgr.get_fabric_initInfo("IP", text), 0);
  EXPECT_EQ(text, "");
  errno = 0;
  // Fabric names match case-sensitively: ip is not IP, so the call fails with NORVD_ERR_NOT_FOUND.
  EXPECT_EQ(mgr.get_fabric_device("ip", text), -1);
  EXPECT_EQ(errno, NORVD_ERR_NOT_FOUND);
  errno = 0;
  EXPECT_EQ(mgr.get_fabric_initInfo("XX", text), -1);
  EXPECT_EQ(errno, NORVD_ERR_NOT_FOUND);
}

TEST_F(TopologyMgrTest, FindNetworkAddress) {
  // Expected addresses read to-<b>-from-<a>-<fabric>, naming the direction from a to b that was
  // looked up. fabricAfter is the fabric text after the call. On success DEFAULT becomes the
  // default fabric, IP, but it stays as given when the element look-up fails first, as with
  // unknown core 5.
  struct Case {
    uint32_t a;
    uint32_t b;
    const char* fabric;
    int rc;
    int err;
    const char* address;
    const char* fabricAfter;
    const char* log;
  } cases[] = {
      {0x01000000, 0x00010100, "IP", 0, 0, "to-p11-from-c1-IP", "IP", nullptr},
      // Core bits on a processor are dropped; a blade means its processor 1.
      {0x01000000, 0x01010100, "IP", 0, 0, "to-p11-from-c1-IP", "IP", nullptr},
      {0x01000000, 0x02010000, "DM", 0, 0, "to-p11-from-c1-DM", "DM", nullptr},
      {0x02010200, 0x02000000, "DM", 0, 0, "to-c2-from-p12-DM", "DM", nullptr},
      {0x01000000, 0x00010200, "DEFAULT", 0, 0, "to-p12-from-c1-IP", "IP", nullptr},
      // On IP each end knows its own address too.
      {0x00030100, 0x00030100, "IP", 0, 0, "to-p31-from-c2-IP", "IP", nullptr},
      {0x00030100, 0x00030100, "DM", -1, NORVD_ERR_NOT_FOUND, "", "DM", nullptr},
      {0x01000000, 0x00030100, "IP", -1, NORVD_ERR_NOT_FOUND, "", "IP", nullptr},
      {0x01000000, 0x00010100, "ip", -1, NORVD_ERR_NOT_FOUND, "", "ip", nullptr},
      {0x01000000, 0x01090000, "IP", -1, NORVD_ERR_INVALID_DEID, "", "IP",
       "find_Network_Address: component not found for de_id 0x01090000"},
      {0x05000000, 0x00010100, "DEFAULT", -1, NORVD_ERR_INVALID_DEID, "", "DEFAULT",
       "find_Network_Address: component not found for de_id 0x05000000"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    std::string fabric = c.fabric;
    std::string address;
    errno = 0;
    // On failure address stays empty and errno names the cause. A pair with no channel on the
    // fabric (c1-p31, or p31's own on DM) gives NORVD_ERR_NOT_FOUND without logging; a log line is
    // written only when an identifier names no element.
    EXPECT_EQ(mgr.find_Network_Address(c.a, c.b, fabric, address), c.rc)
        << std::hex << c.a << " " << c.b << " " << c.fabric;
    EXPECT_EQ(errno, c.err) << std::hex << c.a << " " << c.b;
    EXPECT_EQ(address, c.address) << std::hex << c.a << " " << c.b;
    // fabric is both input and output, so it is compared after every call.
    EXPECT_EQ(fabric, c.fabricAfter);
    EXPECT_EQ(log.messages(),
              c.log ? std::vector<std::string>{c.log} : std::vector<std::string>{});
  }
}

// Offline is not a manager call: the step marks a blade and its processors offline by hand.
enum class Op { Reserve, Release, Offline };

struct Step {
  Op op;
  uint64_t owner;
  std::vector<uint32_t> ids;
  // rc is the call's result. It is 0 on success, and -1 for a zero owner or for a reserve with no
  // identifiers. Otherwise it is the 1-based position of the first identifier that failed; for
  // example, mixed cores fail with 3 at the core-2 entry.
  int rc;
  int err;            // errno after the step; 0: untouched
  const char* state;  // reservedState() after the step
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

TEST_F(TopologyMgrTest, ReserveAndReleaseAreAllOrNothing) {
  // Every failing step leaves the state unchanged, even when earlier identifiers in its list were
  // valid: p21 stays free when b1 is busy, and p11 stays held when the release of p12 fails. Core
  // 0 (0x00010100) and core 3 (0x03010100) name no core and fail at position 1. A release with an
  // empty list gives back everything the owner holds and succeeds again when nothing is left.
  const Scenario scenarios[] = {
      {"blade brings its listed processors",
       {{Op::Reserve, 7, {0x01010000}, 0, 0, "b1:7 p11:7 p12:7 "}}},
      {"only blade is held with every processor it has",
       {{Op::Reserve, 7, {0x02030000}, 0, 0, "b3:7 p31:7 "}}},
      {"same element twice",
       {{Op::Reserve, 7, {0x01010100, 0x01010100}, 0, 0, "p11:7 "}}},
      {"no owner or no identifiers",
       {{Op::Reserve, 0, {0x01010100}, -1, EINVAL, ""},
        {Op::Reserve, 7, {}, -1, EINVAL, ""},
        {Op::Release, 0, {}, -1, EINVAL, ""}}},
      {"unknown core",
       {{Op::Reserve, 7, {0x00010100}, 1, NORVD_ERR_INVALID_DEID, ""},
        {Op::Reserve, 7, {0x03010100}, 1, NORVD_ERR_INVALID_DEID, ""}}},
      {"mixed cores fail at the first other core",
       {{Op::Reserve, 7, {0x01010100, 0x01010200, 0x02010000, 0x01020100}, 3,
         NORVD_ERR_INVALID_DEID, ""}}},
      {"not listed, not reservable, offline",
       {{Op::Reserve, 7, {0x01010100, 0x01030000}, 2, NORVD_ERR_NOT_RESERVABLE, ""},
        {Op::Reserve, 7, {0x01020000}, 1, NORVD_ERR_NOT_RESERVABLE, ""},
        {Op::Offline, 0, {0x00020000}, 0, 0, ""},
        {Op::Reserve, 7, {0x01010100, 0x01020100}, 2, NORVD_ERR_NOT_RESERVABLE, ""}}},
      {"blade whose processor is held elsewhere",
       {{Op::Reserve, 8, {0x02010200}, 0, 0, "p12:8 "},
        {Op::Reserve, 7, {0x01020100, 0x01010000}, 2, NORVD_ERR_RESOURCE_BUSY, "p12:8 "},
        {Op::Reserve, 7, {0x01010200}, 1, NORVD_ERR_RESOURCE_BUSY, "p12:8 "}}},
      {"empty release gives back everything the owner holds",
       {{Op::Reserve, 7, {0x01010000}, 0, 0, "b1:7 p11:7 p12:7 "},
        {Op::Reserve, 7, {0x02030000}, 0, 0, "b1:7 p11:7 p12:7 b3:7 p31:7 "},
        {Op::Reserve, 8, {0x01020100}, 0, 0, "b1:7 p11:7 p12:7 p21:8 b3:7 p31:7 "},
        {Op::Release, 7, {}, 0, 0, "p21:8 "},
        {Op::Release, 7, {}, 0, 0, "p21:8 "}}},
      {"release of another owner's element releases nothing",
       {{Op::Reserve, 7, {0x01010100}, 0, 0, "p11:7 "},
        {Op::Reserve, 8, {0x01010200}, 0, 0, "p11:7 p12:8 "},
        {Op::Release, 7, {0x01010100, 0x01010200}, 2, NORVD_ERR_INVALID_DEID,
         "p11:7 p12:8 "},
        {Op::Release, 7, {0x01010100, 0x09010100}, 2, NORVD_ERR_INVALID_DEID,
         "p11:7 p12:8 "},
        {Op::Release, 7, {0x01010100}, 0, 0, "p12:8 "}}},
      {"a processor is busy while its blade is held",
       {{Op::Reserve, 7, {0x02010000}, 0, 0, "b1:7 p11:7 p12:7 "},
        {Op::Release, 7, {0x01010200}, 0, 0, "b1:7 p11:7 "},
        {Op::Reserve, 8, {0x01010200}, 1, NORVD_ERR_RESOURCE_BUSY, "b1:7 p11:7 "},
        {Op::Release, 7, {0x02010000}, 0, 0, ""},
        {Op::Reserve, 8, {0x01010200}, 0, 0, "p12:8 "}}},
  };
  // In the last scenario, releasing p12 alone leaves b1 held, and b1 still keeps p12 from owner 8.
  // Releasing b1 through core 2's identifier 0x02010000 frees it together with p11, which was held
  // with it.
  for (const Scenario& s : scenarios) {
    // A fresh world per scenario keeps one scenario's reservations out of the next.
    TopologyWorld fresh(worldText());
    Norv_Topology_Mgr& m = *fresh.mgr;
    // "name:pid" of every reserved blade and processor, in blade order.
    auto state = [&m] {
      std::string out;
      for (const auto& blade : m.blades) {
        // Reserved blades and processors carry the owner in pid, printed in decimal.
        if (blade.reserved) out += blade.name() + ":" + std::to_string(blade.pid) + " ";
        for (const auto& omx : blade.processors)
          if (omx.reserved) out += omx.name() + ":" + std::to_string(omx.pid) + " ";
      }
      return out;
    };
    int index = 0;
    for (const Step& step : s.steps) {
      ++index;
      // errno is cleared first, so a step that must leave it untouched shows 0.
      errno = 0;
      int rc = 0;
      if (step.op == Op::Reserve) {
        rc = m.reserve(step.owner, step.ids);
      } else if (step.op == Op::Release) {
        rc = m.release(step.owner, step.ids);
      } else {
        // Offline steps name blades; the cast relies on that, and each of the blade's processors
        // goes offline along with it.
        for (uint32_t id : step.ids) {
          Norv_Topology_Element* blade = m.find_element(id);
          ASSERT_NE(blade, nullptr);
          blade->online = false;
          for (auto& omx : static_cast<Norv_Topology_VornBlade*>(blade)->processors)
            omx.online = false;
        }
      }
      EXPECT_EQ(rc, step.rc) << s.name << ", step " << index;
      EXPECT_EQ(errno, step.err) << s.name << ", step " << index;
      EXPECT_EQ(state(), step.state) << s.name << ", step " << index;
    }
  }
}

TEST_F(TopologyMgrTest, ReservedByListsOncePerCore) {
  ASSERT_EQ(mgr.reserve(7, {0x01010000}), 0);
  ASSERT_EQ(mgr.reserve(8, {0x01020200}), 0);
  // Owner 7 reserved b1 through core 1, yet gets every element of it once per core that sees it,
  // with that core's bits, since core 2's list shows b1 too. Owner 8's p22 is seen only by core 1.
  EXPECT_EQ(mgr.reserved_by(7),
            (std::vector<uint32_t>{0x01010000, 0x01010100, 0x01010200,
                                   0x02010000, 0x02010100, 0x02010200}));
  EXPECT_EQ(mgr.reserved_by(8), std::vector<uint32_t>{0x01020200});
  // An owner holding nothing gets an empty list.
  EXPECT_EQ(mgr.reserved_by(9), std::vector<uint32_t>{});
}

TEST_F(TopologyMgrTest, SuccessLeavesErrnoAlone) {
  // A successful call leaves errno as it found it; 4321 only marks the value so any change shows.
  errno = 4321;
  EXPECT_EQ(mgr.reserve(7, {0x01010100}), 0);
  EXPECT_EQ(mgr.release(7, {}), 0);
  std::string s;
  EXPECT_EQ(mgr.get_affinity(0x01010100, s), 0);
  std::string fabric = "IP";
  EXPECT_EQ(mgr.find_Network_Address(0x01000000, 0x00010100, fabric, s), 0);
  EXPECT_EQ(errno, 4321);
}

TEST_F(TopologyMgrTest, QueryReservable) {
  const std::vector<uint32_t> asked{0x01010000, 0x01010100, 0x01020000,
                                    0x01020100, 0x01030000, 0x01090000};
  // The answer keeps the asked order and drops what the core cannot take now: b2 is listed for c1
  // but not reservable, b3 is not in c1's list, and blade 9 does not exist.
  EXPECT_EQ(mgr.query_reservable(0x01000000, asked),
            (std::vector<uint32_t>{0x01010000, 0x01010100, 0x01020100}));
  // A reserved processor hides itself and its blade.
  ASSERT_EQ(mgr.reserve(8, {0x02010200}), 0);
  EXPECT_EQ(mgr.query_reservable(0x01000000, asked),
            (std::vector<uint32_t>{0x01010100, 0x01020100}));
  // With p21 offline it drops out of the answer.
  mgr.blades[1].processors[0].online = false;
  EXPECT_EQ(mgr.query_reservable(0x01000000, asked),
            std::vector<uint32_t>{0x01010100});
  // Only an exact core identifier names a core.
  EXPECT_EQ(mgr.query_reservable(0x01010000, asked), std::vector<uint32_t>{});
  EXPECT_EQ(mgr.query_reservable(0x03000000, asked), std::vector<uint32_t>{});
}

// Core 1 sees blade 1 only as a whole; core 2 sees its two processors.
std::string sharedBladeText() {
  return "<Norv_Topology version='2.0'><hardware>"
         "<de name='h' type='NORV_DE_KALVEX'>"
         "<de name='c1' type='NORV_DE_KALVEX_CORE'/><de name='c2' type='NORV_DE_KALVEX_CORE'/>"
         "</de>"
         "<de name='b1' type='NORV_DE_VORNBLADE'>"
         "<de name='p11' type='NORV_DE_OMX'/><de name='p12' type='NORV_DE_OMX'/></de>"
         "</hardware><processManagement>"
         "<mgtDe deName='h' fabric='IP' connInfo='127.0.0.1'/>"
         "<mgtDe deName='b1' fabric='IP' connInfo='127.0.0.2'/>"
         "</processManagement><topology>"
         "<canReserve he='c1' ae='b1' only='true'/>"
         "<canReserve he='c2' ae='p11'/><canReserve he='c2' ae='p12'/>"
         "</topology><communications><fabrics default='IP'>"
         "<fabric type='IP' device='TCP'/></fabrics>" +
         connectionsXml(allFabrics({{"c1", "p11"}, {"c2", "p11"}, {"c2", "p12"}}, {"IP"})) +
         "</communications></Norv_Topology>";
}

TEST(TopologyReservationTest, TwoCoresNeverOwnTheSameHardware) {
  TopologyWorld world(sharedBladeText());
  Norv_Topology_Mgr& m = *world.mgr;
  // b1 as core 1 sees it, and p11 and p12 as core 2 sees them: the same hardware under two cores'
  // identifiers.
  const uint32_t blade = 0x01010000, p11 = 0x02010100, p12 = 0x02010200;

  // A processor held through core 2 keeps core 1 from taking the blade.
  ASSERT_EQ(m.reserve(8, {p11}), 0);
  errno = 0;
  // rc 1: the blade, the first and only identifier, is busy because one of its processors is held.
  EXPECT_EQ(m.reserve(7, {blade}), 1);
  EXPECT_EQ(errno, NORVD_ERR_RESOURCE_BUSY);
  EXPECT_EQ(m.query_reservable(0x01000000, {blade}), std::vector<uint32_t>{});
  // Core 2 can still take p12, which owner 8 does not hold.
  EXPECT_EQ(m.query_reservable(0x02000000, {p11, p12}), std::vector<uint32_t>{p12});
  ASSERT_EQ(m.release(8, {}), 0);

  // The blade held through core 1 keeps core 2 from either processor.
  ASSERT_EQ(m.reserve(7, {blade}), 0);
  // The blade is held with every processor it has, although core 1's list names neither of them.
  EXPECT_TRUE(m.blades[0].processors[0].reserved && m.blades[0].processors[1].reserved);
  for (uint32_t p : {p11, p12}) {
    errno = 0;
    EXPECT_EQ(m.reserve(8, {p}), 1);
    EXPECT_EQ(errno, NORVD_ERR_RESOURCE_BUSY);
  }
  EXPECT_EQ(m.query_reservable(0x02000000, {p11, p12}), std::vector<uint32_t>{});

  // Releasing the blade frees what it was held with.
  ASSERT_EQ(m.release(7, {}), 0);
  EXPECT_EQ(m.query_reservable(0x02000000, {p11, p12}), (std::vector<uint32_t>{p11, p12}));
  EXPECT_EQ(m.reserve(8, {p11, p12}), 0);
}

TEST_F(TopologyMgrTest, OfflineBlades) {
  EXPECT_EQ(mgr.offline_blades(), std::vector<uint32_t>{});
  mgr.blades[2].online = false;
  mgr.blades[0].online = false;
  // The result is in blade order with the core bits zero, whatever order the flags were cleared
  // in.
  EXPECT_EQ(mgr.offline_blades(), (std::vector<uint32_t>{0x00010000, 0x00030000}));
}

TEST(TopologyMgrDumpTest, WritesTheModelAndItsState) {
  // The file uses version='2', and it loads just as '2.0' files do.
  TopologyWorld world(
      "<Norv_Topology version='2'><hardware>"
      "<de name='h' type='NORV_DE_KALVEX'><de name='c1' type='NORV_DE_KALVEX_CORE'/></de>"
      "<de name='b1' type='NORV_DE_VORNBLADE' numProcess='4'>"
      "<de name='p11' type='NORV_DE_OMX'/></de></hardware>"
      "<processManagement><mgtDe deName='h' fabric='IP' connInfo='127.0.0.1'/>"
      "<mgtDe deName='b1' fabric='IP' connInfo='127.0.0.2'/></processManagement>"
      "<topology><canReserve he='c1' ae='b1'/></topology>"
      "<communications><fabrics default='IP'><fabric type='IP' device='TCP'/></fabrics>"
      "<connections><connection endPt1='c1' endPt2='p11'><forFabric type='IP'>"
      "<from1to2 connInfo='10.0.1.1'/><from2to1 connInfo='10.0.0.1'/></forFabric>"
      "</connection></connections></communications></Norv_Topology>");
  Norv_Topology_Mgr& mgr = *world.mgr;
  // 4000000000 is larger than a signed 32-bit int can hold; the dump prints it in full.
  ASSERT_EQ(mgr.reserve(4000000000ull, {0x01010000}), 0);
  mgr.blades[0].online = false;
  std::ostringstream out;
  out << std::hex;  // the dump does not depend on the stream's state
  mgr.dump(out);
  EXPECT_EQ(out.str(),
            "<norv_topology_mgr >\n"
            "<NORV_DE_KALVEX >\n"
            "<NORV_DE_KALVEX_CORE tag='c1' reserved='0' online='1' id='0x01000000' "
            "pid='0' maxProcesses='1' mgmt_ip='127.0.0.1' >\n"
            "<visible_element tag='b1' reservable='1' only='0' />\n"
            "<visible_element tag='p11' reservable='1' only='0' />\n"
            "</NORV_DE_KALVEX_CORE >\n"
            "</NORV_DE_KALVEX >\n"
            "<NORV_DE_VORNBLADE tag='b1' reserved='1' online='0' id='0x00010000' "
            "pid='4000000000' maxProcesses='4' mgmt_ip='127.0.0.2' >\n"
            "<NORV_DE_OMX tag='p11' reserved='1' online='1' id='0x00010100' "
            "pid='4000000000' maxProcesses='1' mgmt_ip='127.0.0.2' />\n"
            "</NORV_DE_VORNBLADE >\n"
            "<channel_map >\n"
            "<channel_map_entry name='0x00010100-0x00010100-IP' value='10.0.1.1' />\n"
            "<channel_map_entry name='0x00010100-0x01000000-IP' value='10.0.0.1' />\n"
            "<channel_map_entry name='0x01000000-0x00010100-IP' value='10.0.1.1' />\n"
            "<channel_map_entry name='0x01000000-0x01000000-IP' value='10.0.0.1' />\n"
            "</channel_map >\n"
            "</norv_topology_mgr >\n");
}

TEST(TopologyMgrDumpTest, ModelWithoutChannels) {
  TopologyWorld world(
      "<Norv_Topology version='2.0'><hardware>"
      "<de name='h' type='NORV_DE_KALVEX'/></hardware>"
      "<processManagement><mgtDe deName='h' fabric='IP' connInfo='127.0.0.1'/>"
      "</processManagement><communications><fabrics default='IP'>"
      "<fabric type='IP' device='PCIE'/></fabrics></communications></Norv_Topology>");
  // A host without cores and a file without connections still give the channel_map element, left
  // empty.
  std::ostringstream out;
  world.mgr->dump(out);
  EXPECT_EQ(out.str(),
            "<norv_topology_mgr >\n<NORV_DE_KALVEX >\n</NORV_DE_KALVEX >\n"
            "<channel_map >\n</channel_map >\n</norv_topology_mgr >\n");
}

TEST(TopologyMgrCoverageTest, WarnsAboutMissingChannelsAndLoads) {
  const std::string head =
      "<Norv_Topology version='2.0'><hardware>"
      "<de name='h' type='NORV_DE_KALVEX'><de name='c1' type='NORV_DE_KALVEX_CORE'/>"
      "<de name='c2' type='NORV_DE_KALVEX_CORE'/></de>"
      "<de name='b1' type='NORV_DE_VORNBLADE'><de name='p11' type='NORV_DE_OMX'/>"
      "<de name='p12' type='NORV_DE_OMX'/></de>"
      "<de name='empty' type='NORV_DE_VORNBLADE'/></hardware>"
      "<processManagement><mgtDe deName='h' fabric='IP' connInfo='127.0.0.1'/>"
      "<mgtDe deName='b1' fabric='IP' connInfo='127.0.0.2'/>"
      "<mgtDe deName='empty' fabric='IP' connInfo='127.0.0.3'/></processManagement>";
  const std::string fabrics =
      "<fabrics default='IP'><fabric type='IP' device='TCP'/>"
      "<fabric type='DM' device='DM'/></fabrics>";
  // Each case reserves through its canReserve entries and supplies only the listed channels. A
  // missing channel is warned about once per direction and fabric, endpoints swapped in the second
  // line.
  struct Case {
    const char* name;
    std::string topology;
    std::vector<norvtest::Channel> channels;
    std::vector<std::string> warnings;
  } cases[] = {
      {"complete",
       "<canReserve he='c1' ae='b1'/>",
       allFabrics({{"c1", "p11"}, {"c1", "p12"}}, {"IP", "DM"}),
       {}},
      {"one processor lacks DM",
       "<canReserve he='c1' ae='p12'/>",
       {{"c1", "p12", "IP"}},
       {"missing connection for endPt1=c1 endpt2=p12 forFabric=DM",
        "missing connection for endPt1=p12 endpt2=c1 forFabric=DM"}},
      // The blade is checked through processor 1, which is then not
      // checked again; the last substitution carries over to the next core.
      {"blade stands for processor 1",
       "<canReserve he='c1' ae='b1'/><canReserve he='c2' ae='p11'/>",
       allFabrics({{"c1", "p12"}}, {"IP", "DM"}),
       {"missing connection for endPt1=c1 endpt2=p11 forFabric=IP",
        "missing connection for endPt1=p11 endpt2=c1 forFabric=IP",
        "missing connection for endPt1=c1 endpt2=p11 forFabric=DM",
        "missing connection for endPt1=p11 endpt2=c1 forFabric=DM"}},
      {"blade without processors",
       "<canReserve he='c2' ae='empty'/>",
       {},
       {"Vorn Blade empty has no NORV_DE_OMX, connections for endPt1=c2 not checked"}},
  };
  for (const Case& c : cases) {
    LogCapture log;
    TopologyWorld world(head + "<topology>" + c.topology + "</topology><communications>" +
                        fabrics + connectionsXml(c.channels) +
                        "</communications></Norv_Topology>");
    std::vector<std::string> warnings;
    // Warnings are the log lines marked (W); the text after the first tab is the message compared.
    for (const std::string& line : log.lines())
      if (line.find(" (W) ") != std::string::npos) warnings.push_back(line.substr(line.find('\t') + 1));
    EXPECT_EQ(warnings, c.warnings) << c.name;
    // Nothing but these warnings is logged.
    EXPECT_EQ(log.messages().size(), c.warnings.size()) << c.name;
  }
}

TEST(TopologyMgrCoverageTest, ListsTheFirst100MissingConnectionsAndCountsTheRest) {
  // Past 100 missing connections, only a count follows. For example, 13 processors x 4 fabrics x 2
  // directions is 104, so 100 are listed and the summary reports 4 more.
  struct Case {
    norvtest::TopologyShape shape;
    size_t listed;
    const char* summary;  // the last line, or null when everything is listed
  } cases[] = {
      // 1 core x 25 processors x 2 fabrics x 2 directions: exactly the bound.
      {{1, 1, 25, 2, 0}, 100, nullptr},
      {{1, 1, 13, 4, 0}, 100, "... and 4 more missing connections"},
      // Connected processors do not count: (60 - 5) x 2 = 110.
      {{1, 1, 60, 1, 5}, 100, "... and 10 more missing connections"},
      // 3 cores x 2 blades x 20 processors x 3 fabrics x 2 = 720.
      {{3, 2, 20, 3, 0}, 100, "... and 620 more missing connections"},
      {{2, 1, 4, 1, 4}, 0, nullptr},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.shape.cores) + " cores, " +
                             std::to_string(c.shape.processorsPerBlade) + " processors";
    LogCapture log;
    TopologyWorld world(norvtest::generatedTopology(c.shape));
    std::vector<std::string> listed;
    for (const std::string& m : log.messages())
      if (m.rfind("missing connection for ", 0) == 0) listed.push_back(m);
    EXPECT_EQ(listed.size(), c.listed) << what;
    const std::vector<std::string> all = log.messages();
    EXPECT_EQ(all.size(), c.listed + (c.summary != nullptr ? 1 : 0)) << what;
    if (c.summary != nullptr && !all.empty()) {
      EXPECT_EQ(all.back(), c.summary) << what;
    }
    // The first unconnected processor of blade 1 (the blade itself stands
    // for processor 1).
    if (!listed.empty()) {
      EXPECT_EQ(listed.front(),
                "missing connection for endPt1=c1 endpt2=" +
                    norvtest::processorName(1, c.shape.connectedProcessors + 1) +
                    " forFabric=f1")
          << what;
    }
  }
}

TEST(TopologyMgrExitTest, AFaultyFileEndsTheProcessWithStatus1) {
  norvtest::TempDir dir;
  const std::string faulty = dir.write("faulty.config", "<Norv_Topology version='3.0'/>");
  const std::string missing = dir.file("missing.config");
  // EXPECT_EXIT builds the manager in a child process. A version 3.0 file and a missing file both
  // end it with status 1, and the empty pattern accepts whatever it prints.
  EXPECT_EXIT(Norv_Topology_Mgr{faulty.c_str()}, ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(Norv_Topology_Mgr{missing.c_str()}, ::testing::ExitedWithCode(1), "");
}

}  // namespace
