/*
 * Keeps one client's launched-process records in numbered slots, with the lookups, counts and
 * blade connections built on them. An addition fills the first empty slot and a removal nulls its
 * slot, so the slot numbers the lookups return stay valid. The hardware count and the blade
 * connections read element identifiers through the kBladeBits and kOmxBits masks. Most methods
 * expect the recursive mutex held; signalListeners and connect take it briefly themselves.
 */
#include "hnorvd/HeProcess.h"

#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "common/Log.h"
#include "common/NumberFormat.h"
#include "hnorvd/CommandSupport.h"
#include "hnorvd/DaemonTopology.h"
#include "topology/Norv_Topology_Mgr.h"

namespace {

constexpr uint32_t kBladeBits = 0x00ff0000u;
constexpr uint32_t kOmxBits = 0x0000ff00u;


}  // namespace

HeProcess::HeProcess(uint32_t deid, int64_t pid) : heDeid(deid), hePid(pid) {}

HeProcess::~HeProcess() = default;

int HeProcess::addDeProcess(uint32_t deDeid, int32_t handle, int32_t dmlId) {
  Log::get() << LogLevel(LOG_DEBUG) << "addDeProcess(" << hex8(deDeid) << "," << handle << ","
             << dmlId << ")" << endlog;
  // A duplicate handle adds nothing, which keeps handle lookups unambiguous.
  if (findDeProcessByHandle(handle) >= 0) return -1;
  Ptr<DeProcess> record(new DeProcess(deDeid, handle, dmlId));
  // Example: slots [A, null, B] put the new record in slot 1; with no gap it is appended as slot
  // 3.
  for (size_t slot = 0; slot < deProcessTable.size(); ++slot) {
    if (deProcessTable[slot].isNull()) {
      deProcessTable[slot] = record;
      return static_cast<int>(slot);
    }
  }
  deProcessTable.push_back(record);
  return static_cast<int>(deProcessTable.size() - 1);
}

void HeProcess::rmvDeProcess(int32_t handle) {
  Log::get() << LogLevel(LOG_DEBUG) << "rmvDeProcess(" << handle << ")" << endlog;
  const int slot = findDeProcessByHandle(handle);
  if (slot >= 0) deProcessTable[static_cast<size_t>(slot)] = nullptr;
}

int HeProcess::findDeProcess(uint32_t deDeid, int64_t dePid) const {
  for (size_t slot = 0; slot < deProcessTable.size(); ++slot) {
    const Ptr<DeProcess>& r = deProcessTable[slot];
    if (r != nullptr && r->deDeid == deDeid && r->dePid == dePid) return static_cast<int>(slot);
  }
  return -1;
}

int HeProcess::findDeProcessByDmlId(int32_t dmlId) const {
  for (size_t slot = 0; slot < deProcessTable.size(); ++slot) {
    const Ptr<DeProcess>& r = deProcessTable[slot];
    if (r != nullptr && r->dmlId == dmlId) return static_cast<int>(slot);
  }
  return -1;
}

int HeProcess::findDeProcessByHandle(int32_t handle) const {
  for (size_t slot = 0; slot < deProcessTable.size(); ++slot) {
    const Ptr<DeProcess>& r = deProcessTable[slot];
    if (r != nullptr && r->aeProcessHandle == handle) return static_cast<int>(slot);
  }
  return -1;
}

int HeProcess::countActiveDeProcesses(uint32_t deDeid) const {
  int n = 0;
  for (const Ptr<DeProcess>& r : deProcessTable)
    if (r != nullptr && r->deDeid == deDeid && r->isActive()) ++n;
  return n;
}

int HeProcess::countActiveOnHardware(uint32_t deDeid) const {
  // Example: for 0x00120300, a record with 0x00120301 counts (same blade bits and kOmxBits byte);
  // querying 0x00120000 instead counts every active record whose blade bits match.
  const uint32_t blade = deDeid & kBladeBits;
  const uint32_t omx = deDeid & kOmxBits;
  int n = 0;
  for (const Ptr<DeProcess>& r : deProcessTable) {
    if (r == nullptr || !r->isActive()) continue;
    if (blade == 0) {
      // Not accelerator hardware: only the same element counts.
      if (r->deDeid == deDeid) ++n;
      continue;
    }
    if ((r->deDeid & kBladeBits) != blade) continue;
    if (omx == 0 || (r->deDeid & kOmxBits) == omx) ++n;
  }
  return n;
}

int HeProcess::signalListeners(int32_t eventId, bool ignoreErrors, GDSDatastream& ds) {
  std::vector<Ptr<DeProcess>> receivers;
  {
    // The receivers are copied under the lock; each notifyListeners call then gets the mutex
    // itself, and the copies keep records alive if slots are emptied meanwhile.
    MutexGuard guard(&mutex);
    for (const Ptr<DeProcess>& r : deProcessTable)
      if (r != nullptr && r->receivesEvents()) receivers.push_back(r);
  }
  int result = 0;
  int lastError = 0;
  for (const Ptr<DeProcess>& r : receivers) {
    if (r->notifyListeners(mutex, eventId, ignoreErrors, ds) != 0) {
      result = -1;
      lastError = errno;
    }
  }
  // errno ends as the last failure's code, or 0 when every delivery succeeded.
  errno = lastError;
  return result;
}

std::vector<Ptr<GDSSocketClient>> HeProcess::connectBlades() const {
  std::set<uint32_t> keys;
  for (const Ptr<DeProcess>& r : deProcessTable) {
    if (r == nullptr || (r->deDeid & kBladeBits) == 0) continue;
    // Clearing kOmxBits folds records into one key: 0x00120305 and 0x00120405 both give
    // 0x00120005, so they share one connection.
    keys.insert(r->deDeid & ~kOmxBits);
  }
  std::vector<Ptr<GDSSocketClient>> clients;
  Norv_Topology_Mgr* mgr = daemonTopology();
  if (mgr == nullptr) return clients;
  for (uint32_t key : keys) {
    Ptr<GDSSocketClient> client = mgr->connect_anorvd(key);
    if (client != nullptr) clients.push_back(client);
  }
  return clients;
}

Ptr<GDSSocketClient> HeProcess::connect() const {
  std::string ip;
  int32_t port;
  {
    MutexGuard guard(&mutex);
    ip = heIpAddr;
    port = hePort;
  }
  try {
    // The connection is made from the copies after the guard is gone; a GDSSocket::Error becomes a
    // null result with its errno.
    return Ptr<GDSSocketClient>(new GDSSocketClient(ip.c_str(), port));
  } catch (const GDSSocket::Error& e) {
    Log::get() << LogLevel(LOG_DEBUG) << "HeProcess::connect " << ip << ":" << port << " "
               << e.what() << endlog;
    errno = e.getErrno();
    return Ptr<GDSSocketClient>();
  }
}
