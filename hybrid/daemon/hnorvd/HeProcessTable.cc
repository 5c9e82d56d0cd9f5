/*
 * Holds the daemon-wide list of registered clients and the lookups, additions and removals on it,
 * most of them under a table mutex the caller holds. lockHeProcess is the usual entry: it hands
 * back a record with its own mutex locked and the table's released. Removal and the XML dump also
 * take each record's mutex, keeping the table-then-record lock order.
 */
#include "hnorvd/HeProcessTable.h"

#include <syslog.h>

#include <cstdio>

#include "common/Log.h"
#include "common/NumberFormat.h"
#include "hnorvd/CommandSupport.h"

HeProcessTable heProcessTable;


Ptr<HeProcess> HeProcessTable::addHeProcess(uint32_t heDeid, int64_t hePid) {
  Log::get() << LogLevel(LOG_DEBUG) << "addHeProcess(" << hex8(heDeid) << "," << hePid << ")"
             << endlog;
  // A duplicate registration yields null and leaves the existing record untouched.
  if (findHeProcess(heDeid, hePid) != nullptr) return Ptr<HeProcess>();
  Ptr<HeProcess> record(new HeProcess(heDeid, hePid));
  heProcesses.push_back(record);
  return record;
}

void HeProcessTable::deleteHeProcess(uint32_t heDeid, int64_t hePid) {
  Log::get() << LogLevel(LOG_DEBUG) << "deleteHeProcess(" << hex8(heDeid) << "," << hePid
             << ")" << endlog;
  for (auto it = heProcesses.begin(); it != heProcesses.end(); ++it) {
    if ((*it)->heDeid != heDeid || (*it)->hePid != hePid) continue;
    // The local Ptr keeps the record alive after erase, so its mutex is still valid when the guard
    // unlocks it.
    Ptr<HeProcess> record = *it;
    {
      MutexGuard guard(&record->mutex);
      heProcesses.erase(it);
    }
    return;  // `record` goes last, after its mutex is free
  }
}

Ptr<HeProcess> HeProcessTable::findHeProcess(uint32_t heDeid, int64_t hePid) const {
  for (const Ptr<HeProcess>& r : heProcesses)
    if (r->heDeid == heDeid && r->hePid == hePid) return r;
  return Ptr<HeProcess>();
}

Ptr<HeProcess> HeProcessTable::lockHeProcess(uint32_t heDeid, int64_t hePid) {
  MutexGuard tableGuard(&mutex);
  Ptr<HeProcess> record = findHeProcess(heDeid, hePid);
  // Taken while the table mutex is still held; only the record's lock outlives the return, which
  // releases the table's.
  if (record != nullptr) record->mutex.Lock();
  return record;
}

int HeProcessTable::debugTraceCount() const {
  int n = 0;
  for (const Ptr<HeProcess>& r : heProcesses) n += r->debugTrace ? 1 : 0;
  return n;
}

std::ostream& HeProcessTable::dumpXML(std::ostream& out) const {
  out << "<HeProcessTable >\n";
  for (const Ptr<HeProcess>& he : heProcesses) {
    MutexGuard guard(&he->mutex);
    out << "<HeProcess heDeid='" << deidString(he->heDeid) << "' hePid='"
        << static_cast<uint64_t>(he->hePid) << "' heIpAddr='" << he->heIpAddr << "' hePort='"
        << he->hePort << "' debugTrace='" << (he->debugTrace ? 1 : 0) << "' >\n";
    for (const Ptr<DeProcess>& de : he->deProcessTable) {
      if (de == nullptr) continue;
      out << "<DeProcess deDeid='" << deidString(de->deDeid) << "' dePid='"
          << static_cast<uint64_t>(de->dePid) << "' dmlId='" << de->dmlId
          << "' aeProcessHandle='" << static_cast<uint32_t>(de->aeProcessHandle)
          << "' status='" << de->status << "' exitCode='" << de->exitCode
          << "' dmlStatusCode='" << de->dmlStatusCode << "' >\n";
      // A record without registry entries gets no DeRegistry element.
      if (de->registry.size() > 0) {
        out << "<DeRegistry >\n";
        de->registry.writeProperties(out);
        out << "</DeRegistry >\n";
      }
      out << "</DeProcess >\n";
    }
    out << "</HeProcess >\n";
  }
  out << "</HeProcessTable >\n";
  return out;
}
