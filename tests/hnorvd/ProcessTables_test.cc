/*
 * Tests the daemon's process tables. HeProcessTable registers HE processes by (deid, pid). Each
 * HeProcess keeps a slot array of DeProcess records, found by handle, dmlId or (deid, pid). The
 * active counts and the XML dump read those records. Each test holds the table's or the
 * HeProcess's mutex around its changes. The last tests run EventListener, notifyListeners and
 * signalListeners against EchoService peers on loopback, to see which events are sent and which
 * listeners are dropped.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "common/GDSIds.h"
#include "common/GDSSocketClient.h"
#include "common/NORVCmd.h"
#include "common/NORVCmdReply.h"
#include "common/NORVErrors.h"
#include "hnorvd/HeProcessTable.h"
#include "peers/EchoService.h"
#include "support/LogCapture.h"
#include "support/PropertyOverride.h"

namespace {

using norvtest::EchoService;
using norvtest::LogCapture;
using norvtest::PropertyOverride;

TEST(HeProcessTableTest, RegistersOnceAndRemovesInPlace) {
  HeProcessTable table;
  LogCapture capture;
  // The table's mutex is held for every table call here, as RegisteredClient also does around its
  // own add and delete.
  MutexGuard guard(&table.mutex);
  Ptr<HeProcess> a = table.addHeProcess(0x01000000, 10);
  ASSERT_NE(a, nullptr);
  // A second add of the same (deid, pid) returns null and adds nothing, so three entries follow
  // the two later adds.
  EXPECT_EQ(table.addHeProcess(0x01000000, 10), nullptr) << "duplicate";
  Ptr<HeProcess> b = table.addHeProcess(0x01000000, 11);
  Ptr<HeProcess> c = table.addHeProcess(0x02000000, 10);
  EXPECT_EQ(table.heProcesses.size(), 3u);
  EXPECT_EQ(table.findHeProcess(0x02000000, 10).get(), c.get());
  EXPECT_EQ(table.findHeProcess(0x02000000, 11), nullptr);
  // Deleting closes the gap but keeps order: a stays first and c moves to index 1.
  table.deleteHeProcess(0x01000000, 11);
  EXPECT_EQ(table.heProcesses.size(), 2u);
  EXPECT_EQ(table.heProcesses[0].get(), a.get());
  EXPECT_EQ(table.heProcesses[1].get(), c.get());
  table.deleteHeProcess(0x05000000, 1);  // no match: nothing happens
  EXPECT_EQ(table.heProcesses.size(), 2u);
  a->debugTrace = true;
  // Counts the registered processes whose debugTrace is set; here that is only a.
  EXPECT_EQ(table.debugTraceCount(), 1);
  EXPECT_TRUE(capture.contains("addHeProcess(01000000,10)"));
  EXPECT_TRUE(capture.contains("deleteHeProcess(01000000,11)"));
}

TEST(HeProcessTest, SlotsAreReusedAndStable) {
  Ptr<HeProcess> he(new HeProcess(0x01000000, 10));
  LogCapture capture;
  MutexGuard guard(&he->mutex);
  // addDeProcess(deid, handle, dmlId) returns the slot it filled, or -1 when the handle is already
  // in use.
  EXPECT_EQ(he->addDeProcess(0x01000000, 0, 0), 0);
  EXPECT_EQ(he->addDeProcess(0x01010100, 1, 5), 1);
  EXPECT_EQ(he->addDeProcess(0x01010200, 2, 6), 2);
  EXPECT_EQ(he->addDeProcess(0x01010300, 2, 7), -1) << "handle taken";
  he->rmvDeProcess(1);
  EXPECT_EQ(he->deProcessTable[1], nullptr);
  EXPECT_EQ(he->findDeProcessByHandle(2), 2);
  // Removing slot 1 left a null hole, which the next add fills as the lowest empty slot, while
  // slot 2 keeps its index.
  EXPECT_EQ(he->addDeProcess(0x01010400, 3, 8), 1) << "first empty slot";
  EXPECT_EQ(he->findDeProcessByDmlId(8), 1);
  EXPECT_EQ(he->findDeProcessByDmlId(5), -1);
  he->deProcessTable[2]->dePid = 4242;
  // Both the deid and the dePid must match; a different pid on the same element gives -1.
  EXPECT_EQ(he->findDeProcess(0x01010200, 4242), 2);
  EXPECT_EQ(he->findDeProcess(0x01010200, 4243), -1);
  EXPECT_TRUE(capture.contains("addDeProcess(01010100,1,5)"));
  EXPECT_TRUE(capture.contains("rmvDeProcess(1)"));
}

TEST(HeProcessTest, ActiveProcessesPerElementAndPerHardware) {
  Ptr<HeProcess> he(new HeProcess(0x01000000, 10));
  MutexGuard guard(&he->mutex);
  struct Record {
    uint32_t deid;
    int32_t status;
  };
  const Record records[] = {
      {0x01010100, DeProcess::idle},          {0x01010100, DeProcess::launching},
      {0x01010100, DeProcess::launch_failed}, {0x01010200, DeProcess::running},
      {0x02010200, DeProcess::terminating},   {0x01010100, DeProcess::exited},
      {0x01020000, DeProcess::running},
  };
  // Handles and dmlIds run 1 to 7 in record order, so each record gets its own slot.
  int handle = 0;
  for (const Record& r : records) {
    ++handle;
    const int slot = he->addDeProcess(r.deid, handle, handle);
    he->deProcessTable[static_cast<size_t>(slot)]->status = r.status;
  }
  struct Case {
    uint32_t id;
    int exact;
    int hardware;
  };
  // Worked from the records above. For 0x01010100, launching and launch_failed count but idle and
  // exited do not, giving 2. For hardware 0x01010200, the running record and the terminating
  // 0x02010200 give 2, since the top byte is ignored. Blade 0x01010000 covers processors
  // 0x010101xx and 0x010102xx, giving 4.
  const Case cases[] = {
      {0x01010100, 2, 2},  // idle and exited do not count
      {0x01010200, 1, 2},  // the same processor seen from core 2 counts too
      {0x01010000, 0, 4},  // a blade covers its processors
      {0x02010000, 0, 4},
      {0x01020000, 1, 1},
      {0x01030000, 0, 0},
  };
  for (const Case& c : cases) {
    // On failure, the id is printed in hex to match the table above.
    EXPECT_EQ(he->countActiveDeProcesses(c.id), c.exact) << std::hex << c.id;
    EXPECT_EQ(he->countActiveOnHardware(c.id), c.hardware) << std::hex << c.id;
  }
}

TEST(HeProcessTableTest, DumpListsLiveSlotsAndRegistries) {
  HeProcessTable table;
  LogCapture capture;
  MutexGuard guard(&table.mutex);
  Ptr<HeProcess> he = table.addHeProcess(0x01000000, 10);
  he->heIpAddr = "127.0.0.1";
  he->hePort = 4000;
  he->debugTrace = true;
  {
    MutexGuard recordGuard(&he->mutex);
    he->addDeProcess(0x01000000, 0, 0);
    he->addDeProcess(0x01010100, 1, 5);
    he->addDeProcess(0x01010200, 2, 6);
    he->deProcessTable[0]->status = DeProcess::running;
    he->deProcessTable[0]->dePid = 10;
    he->deProcessTable[2]->registry.set("k", "v");
    he->rmvDeProcess(1);
  }
  std::ostringstream out;
  table.dumpXML(out);
  // Slot 1 was removed, so only slots 0 and 2 are listed. The DeRegistry element appears only for
  // slot 2, the one record with a property set. Unset exitCode and dmlStatusCode print as -1.
  EXPECT_EQ(out.str(),
            "<HeProcessTable >\n"
            "<HeProcess heDeid='0x01000000' hePid='10' heIpAddr='127.0.0.1' hePort='4000' "
            "debugTrace='1' >\n"
            "<DeProcess deDeid='0x01000000' dePid='10' dmlId='0' aeProcessHandle='0' "
            "status='3' exitCode='-1' dmlStatusCode='-1' >\n"
            "</DeProcess >\n"
            "<DeProcess deDeid='0x01010200' dePid='0' dmlId='6' aeProcessHandle='2' "
            "status='0' exitCode='-1' dmlStatusCode='-1' >\n"
            "<DeRegistry >\n"
            "<property name='k' value='v' />\n"
            "</DeRegistry >\n"
            "</DeProcess >\n"
            "</HeProcess >\n"
            "</HeProcessTable >\n");
}

// A listener's socket: answers each event with `answer`, or not at all.
struct ListenerPeer {
  // Each listener() call opens a new client connection to this peer's service, so listeners never
  // share a socket.
  explicit ListenerPeer(norvtest::AnswerFn answer) : service(std::move(answer)) {}
  Ptr<EventListener> listener(std::vector<int32_t> ids, std::string data = "") {
    return new EventListener(std::move(ids),
                             new GDSSocketClient("127.0.0.1", service.port()),
                             std::move(data));
  }
  EchoService service;
};

GDSDatastream event(int id) {
  GDSDatastream ds;
  ds.push_back(new GDSVariable(NORVD_CMD_EVENT, nullptr));
  ds.push_back(new GDSVariable(NORVD_EVENT_ID, std::to_string(id).c_str()));
  return ds;
}

// Builds a reply the way the daemon would, carrying status rc and error number err, for the peers
// to send back.
GDSDatastream answer(const GDSDatastream& request, int rc, int err) {
  return NORVCmdReply(NORVCmd(request, Ptr<GDSSocket>()), rc, err).datastream;
}

TEST(EventListenerTest, NotifySendsOnlyWantedEventsWithTheirData) {
  std::vector<GDSDatastream> seen;
  ListenerPeer peer([&](const GDSDatastream& request) {
    seen.push_back(request);
    return answer(request, 0, 0);
  });
  // The listener wants only ids 2 and 4: event 3 is skipped, and event 4 is sent with "payload" as
  // a third variable.
  Ptr<EventListener> l = peer.listener({2, 4}, "payload");
  GDSDatastream ds = event(3);
  EXPECT_EQ(l->notify(3, ds), 0);
  ds = event(4);
  EXPECT_EQ(l->notify(4, ds), 0);
  EXPECT_EQ(ds.size(), 2u) << "the data is added for the send only";
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_EQ(seen[0].size(), 3u);
  EXPECT_EQ(seen[0][2]->getId(), NORVD_EVENT_DATA);
  EXPECT_STREQ(seen[0][2]->getString(), "payload");
}

TEST(DeProcessTest, ListenersWhoseConnectionBrokeAreDroppedOthersStay) {
  // A one-second receive timeout lets the silent peer fail quickly.
  PropertyOverride timeout("norvd_receive_timeout", "1");
  LogCapture capture(0x3F);
  ListenerPeer fine([](const GDSDatastream& r) { return answer(r, 0, 0); });
  ListenerPeer refusing([](const GDSDatastream& r) { return answer(r, -1, 17); });
  ListenerPeer bare([](const GDSDatastream& r) {
    GDSDatastream out = answer(r, -1, 0);  // failure without an error number
    return out;
  });
  // Answers nothing, so the listener's wait for a reply runs into the timeout.
  ListenerPeer silent([](const GDSDatastream&) { return GDSDatastream(); });
  Ptr<HeProcess> he(new HeProcess(0x01000000, 10));
  Ptr<DeProcess> de;
  {
    MutexGuard guard(&he->mutex);
    de = he->deProcessTable[static_cast<size_t>(he->addDeProcess(0x01000000, 0, 0))];
    de->status = DeProcess::running;
    de->listeners.push_back(fine.listener({5}));
    de->listeners.push_back(refusing.listener({5}));
    de->listeners.push_back(bare.listener({5}));
    de->listeners.push_back(silent.listener({5}));
  }
  GDSDatastream ds = event(5);
  errno = 0;
  // Refusing peer's 17 is kept as errno, since the bare peer's failure without a number does not
  // replace it. Only the silent listener is dropped; the refusing and bare ones stay, leaving
  // three.
  EXPECT_EQ(de->notifyListeners(he->mutex, 5, false, ds), -1);
  EXPECT_EQ(errno, 17) << "the first failure that is not a lost connection";
  // The silent one timed out: its connection is as good as gone.
  EXPECT_EQ(de->listeners.size(), 3u);
  // With errors ignored, the same failures give 0.
  EXPECT_EQ(de->notifyListeners(he->mutex, 5, true, ds), 0) << "errors ignored";
  // Through the HE, over every record that receives events: the error is
  // the last record's.
  Ptr<DeProcess> second;
  {
    MutexGuard guard(&he->mutex);
    second = he->deProcessTable[static_cast<size_t>(he->addDeProcess(0x01010100, 1, 1))];
    second->status = DeProcess::launching;
    second->listeners.push_back(bare.listener({5}));
  }
  // The running and the launching record both receive the event. errno ends as the last record's,
  // where the bare peer's failure without a number becomes NORVD_ERR_NO_ERRNO.
  EXPECT_EQ(he->signalListeners(5, false, ds), -1);
  EXPECT_EQ(errno, NORVD_ERR_NO_ERRNO);
  // Idle and exited records hear nothing.
  {
    MutexGuard guard(&he->mutex);
    de->status = DeProcess::idle;
    second->status = DeProcess::exited;
  }
  errno = 0;
  // No record is in a receiving status, so no event is sent and the result is 0.
  EXPECT_EQ(he->signalListeners(5, false, ds), 0);
}

}  // namespace
