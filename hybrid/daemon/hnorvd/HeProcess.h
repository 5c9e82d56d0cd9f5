#ifndef NORV_HNORVD_HEPROCESS_H
#define NORV_HNORVD_HEPROCESS_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/GDSDatastream.h"
#include "common/GDSSocketClient.h"
#include "common/Ptr.h"
#include "common/pthreadmutex.h"
#include "hnorvd/DeProcess.h"

// A registered client process (an HE) and the processes launched for it.
// Owned by heProcessTable; commands that found it keep it alive with their
// own Ptr after the table lets it go.
//
// `mutex` (recursive) guards every member below and every DeProcess in
// `deProcessTable`. Lock order: the table's mutex, then one HeProcess's
// mutex, then a registry's own mutex; the topology manager's lock is never
// taken while holding it. Waits on a DeProcess's stateChangeCondition use
// this mutex held exactly once (PthreadMutex::wait asserts it).
class HeProcess : public Obj {
 public:
  HeProcess(uint32_t heDeid, int64_t hePid);
  ~HeProcess() override;

  // REQUIRES for all below unless said otherwise: mutex held.

  // A new idle record in the first empty slot (or appended); its slot
  // number, or -1 when a record already has `aeProcessHandle`.
  int addDeProcess(uint32_t deDeid, int32_t aeProcessHandle, int32_t dmlId);
  // Empties the slot of the first record with the handle, if any.
  void rmvDeProcess(int32_t aeProcessHandle);
  // Slot numbers of the first matching record, or -1.
  int findDeProcess(uint32_t deDeid, int64_t dePid) const;
  int findDeProcessByDmlId(int32_t dmlId) const;
  int findDeProcessByHandle(int32_t aeProcessHandle) const;
  // Records on exactly this element that count against its process limit.
  int countActiveDeProcesses(uint32_t deDeid) const;
  // Records in those states on the same hardware as `deDeid`, whatever core
  // number the identifiers carry: for a blade, also the records on its
  // processors. A release must not free hardware a process still runs on.
  int countActiveOnHardware(uint32_t deDeid) const;

  // Delivers the event to the listeners of every record that receives
  // events, in slot order; 0, or -1 with errno (the last failure's) when
  // `ignoreErrors` is false and some delivery failed. The records are
  // collected under `mutex`, and each record's sends run without it (see
  // DeProcess::notifyListeners).
  // REQUIRES: nothing; takes `mutex` itself.
  int signalListeners(int32_t eventId, bool ignoreErrors, GDSDatastream& ds);

  // One connection to the anorvd of each distinct blade hosting one of the
  // records, in ascending blade order; blades that cannot be reached are
  // left out.
  std::vector<Ptr<GDSSocketClient>> connectBlades() const;
  // A connection to the client's call-back address, or null with errno set
  // (logged at debug level). REQUIRES nothing: the address is read under
  // `mutex`, and the connection is made without holding it unless the
  // caller does, so a slow client never blocks the record.
  Ptr<GDSSocketClient> connect() const;

  mutable PthreadMutex mutex{PTHREAD_MUTEX_RECURSIVE};
  const uint32_t heDeid;
  const int64_t hePid;
  // A removed record leaves a null slot that the next addition reuses, so
  // slot numbers of live records never change.
  std::vector<Ptr<DeProcess>> deProcessTable;
  std::string heIpAddr;
  int32_t hePort = -1;
  bool debugTrace = false;
  bool keepCwd = false;
};

#endif
