#ifndef NORV_HNORVD_HEPROCESSTABLE_H
#define NORV_HNORVD_HEPROCESSTABLE_H

#include <cstdint>
#include <ostream>
#include <vector>

#include "common/Ptr.h"
#include "common/pthreadmutex.h"
#include "hnorvd/HeProcess.h"

// Every registered client, in registration order. One process-wide
// instance, heProcessTable, lives from static construction to exit.
//
// `mutex` guards `heProcesses`; the caller holds it for every operation but
// dumpXML. Lock order: this mutex, then one HeProcess's mutex (released as
// soon as the record is locked, except by init and exit, which add and
// remove records).
class HeProcessTable {
 public:
  HeProcessTable() = default;
  HeProcessTable(const HeProcessTable&) = delete;
  HeProcessTable& operator=(const HeProcessTable&) = delete;

  // A new record, or null when one with the same identifier and process id
  // exists.
  Ptr<HeProcess> addHeProcess(uint32_t heDeid, int64_t hePid);
  // Removes the first matching record; the record (and its mutex) goes
  // only after its mutex was taken and released, so nobody is left holding
  // a destroyed lock.
  void deleteHeProcess(uint32_t heDeid, int64_t hePid);
  Ptr<HeProcess> findHeProcess(uint32_t heDeid, int64_t hePid) const;
  // The usual way into a record: looks it up under `mutex`, takes the
  // record's own mutex (once) and releases the table's. Returns the record
  // locked, for the caller to release (MutexGuard(&r->mutex, 0) adopts it),
  // or null. REQUIRES: `mutex` not held.
  Ptr<HeProcess> lockHeProcess(uint32_t heDeid, int64_t hePid);
  int debugTraceCount() const;
  // The table as XML. The caller decides which locks it holds; every
  // record's own mutex is taken while it is written.
  std::ostream& dumpXML(std::ostream& out) const;

  mutable PthreadMutex mutex{PTHREAD_MUTEX_ERRORCHECK};
  std::vector<Ptr<HeProcess>> heProcesses;
};

extern HeProcessTable heProcessTable;

#endif
