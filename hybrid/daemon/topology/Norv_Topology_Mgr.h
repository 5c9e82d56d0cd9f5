#ifndef NORV_TOPOLOGY_NORV_TOPOLOGY_MGR_H
#define NORV_TOPOLOGY_NORV_TOPOLOGY_MGR_H

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/Ptr.h"
#include "common/Thread.h"
#include "common/pthreadmutex.h"
#include "topology/ChannelMap.h"
#include "topology/Norv_Topology.h"
#include "topology/Norv_Topology_Element.h"

class GDSSocketClient;

// The hardware the daemon manages, built from the topology file: the host and
// its cores, the blades and their processors, what each core may reserve, the
// management addresses and the channel map. The constructor loads and checks
// the file and ends the process with status 1 when it is faulty, after
// logging every problem it found. One manager per process, owned by main for
// the life of the process.
//
// Thread-safety: the model is fixed after construction and read without
// locking. `lock` guards the reservation state (`reserved`, `pid`) and the
// blade state (`online`) of the elements: reserve, release, query_reservable
// and dump hold it, as does the blade monitor while it pings one blade. It is
// never taken while a process-table lock is held; the log lock is taken
// inside it.
class Norv_Topology_Mgr {
 public:
  // The blade monitor thread, "BladeMon". Started by main once the manager
  // is built; stopped by the manager's destructor.
  class TopologyMonitor : public Thread {
   public:
    ~TopologyMonitor() override;
    int run() override;

    Norv_Topology_Mgr* mgr = nullptr;
  };

  // Loads and checks `path`; returns only when the file is valid.
  explicit Norv_Topology_Mgr(const char* path);
  // Stops the monitor (join and cancel) before the model goes away.
  ~Norv_Topology_Mgr();
  Norv_Topology_Mgr(const Norv_Topology_Mgr&) = delete;
  Norv_Topology_Mgr& operator=(const Norv_Topology_Mgr&) = delete;

  // ---- Queries on the fixed model; no lock. Failures return -1 (or an
  // empty result) with the reason in errno; errno is untouched on success.

  // The element an identifier names (a core number on a blade or processor
  // identifier is ignored), or null.
  Norv_Topology_Element* find_element(uint32_t de_id);
  int get_affinity(uint32_t de_id, std::string& affinity);
  // The address at which B is reached from A on `fabric`; a blade stands for
  // its processor 1. "DEFAULT" is replaced, in the caller's string too, by
  // the default fabric's name.
  int find_Network_Address(uint32_t id_a, uint32_t id_b, std::string& fabric,
                           std::string& address);
  void get_fabric_names(std::vector<std::string>& names);
  std::string get_default_fabric();
  int get_fabric_device(const std::string& fabric, std::string& device);
  int get_fabric_initInfo(const std::string& fabric, std::string& initInfo);

  // ---- Reservations, all or nothing; take `lock`. reserve and release
  // return 0, -1, or the 1-based position of the identifier that failed.
  int reserve(uint64_t owner, const std::vector<uint32_t>& ids);
  // An empty list releases everything the owner holds.
  int release(uint64_t owner, const std::vector<uint32_t>& ids);
  std::vector<uint32_t> query_reservable(uint32_t core_id,
                                         const std::vector<uint32_t>& ids);
  // Visible identifiers held by the owner, once per core that sees them.
  // No lock: release calls it with `lock` held.
  std::vector<uint32_t> reserved_by(uint64_t owner);
  std::vector<uint32_t> offline_blades();

  // A client connection to the anorvd serving the element (its blade's, for
  // a processor); empty with errno set on failure.
  Ptr<GDSSocketClient> connect_anorvd(uint32_t de_id);
  // One connection per blade that could be reached, in blade order.
  std::vector<Ptr<GDSSocketClient>> connect_blades();

  // The diagnostic XML of the model; takes `lock`.
  void dump(std::ostream& out);

  // The blade monitor; holds a pointer back to this manager.
  TopologyMonitor monitor;
  // Error-checking; guards `reserved`, `pid` and `online` of every element.
  PthreadMutex lock;

  // Constant after construction (apart from the element flags above).
  Norv_Topology_Kalvex kalvex;
  std::vector<Norv_Topology_VornBlade> blades;  // in blade-number order
  Norv_Topology topology;  // the elements point into this tree
  std::map<std::string, de*> names;
  ChannelMap channel_map;  // channel key -> address, in key order

  // Used while the load runs.
  int32_t kalvexCount = 0;
  int32_t coreCount = 0;
  int32_t bladeCount = 0;
  int32_t omxCount = 0;
  bool errors = false;

 private:
  void load(const char* path);
  bool checkVersion() const;
  void checkHardware();
  void buildHost(de& entry);
  void buildBlade(de& entry);
  void checkAffinity(const de& entry);
  void checkReservable();
  void addReservable(Norv_Topology_Kalvex_Core& core, canReserve& entry,
                     Norv_Topology_Element* ae);
  void checkManagement();
  void checkFabrics();
  void checkConnections();
  void checkCoverage();

  bool registerName(de& entry);
  // The element built from the entry a name registers, or null.
  Norv_Topology_Element* resolve(const std::string& name) const;
  // The declared fabric of that type, or null.
  const fabric* fabricNamed(const std::string& type) const;
  Norv_Topology_Kalvex_Core* coreByNumber(uint32_t k);
  // The blade an identifier's blade byte names, or null.
  Norv_Topology_VornBlade* bladeOf(uint32_t id);
  // Whether reserving the element `id` names would take hardware that is
  // held already: the element itself, for a blade any of its processors,
  // for a processor its blade. REQUIRES: lock held.
  bool hardwareBusy(uint32_t id, const Norv_Topology_Element* element);
  // Logs one validation failure at `level` and marks the load as failed.
  void fail(int level, const std::string& message);

  // Constant after construction. Every built element by its name (the names
  // live in the file tree), to resolve the file's references in one step.
  std::unordered_map<std::string_view, Norv_Topology_Element*> _elementByName;
};

#endif
