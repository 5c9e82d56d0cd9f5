#ifndef NORV_TOPOLOGY_NORV_TOPOLOGY_ELEMENT_H
#define NORV_TOPOLOGY_NORV_TOPOLOGY_ELEMENT_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "topology/Norv_Topology.h"

// The element model the topology manager builds from the file: the host
// (Norv_Topology_Kalvex) with its cores, the blades (Norv_Topology_VornBlade)
// with their processors (Norv_Topology_Omx), and per core the accelerator
// elements it can see. The manager owns every element; their shape is fixed
// after the load. Only `reserved`, `pid` and `online` change afterwards, under
// the manager's lock; they are atomics so that the readers that do not take
// the lock (launch, AE verify) see a whole, possibly stale, value.
class Norv_Topology_Element {
 public:
  Norv_Topology_Element() = default;
  Norv_Topology_Element(const Norv_Topology_Element& o);
  Norv_Topology_Element& operator=(const Norv_Topology_Element& o);
  virtual ~Norv_Topology_Element() = default;

  virtual const char* get_type() const = 0;

  // The file entry's name; empty for an element built without one.
  const std::string& name() const;

  // Constant after the load.
  uint32_t id = 0;      // never carries a core number for blades/processors
  de* entry = nullptr;  // not owned: points into the manager's file tree
  uint32_t maxProcesses = 0;
  std::string mgmt_ip;

  // Changed under the manager's lock, read without it.
  std::atomic<bool> reserved{false};
  std::atomic<bool> online{true};
  std::atomic<uint64_t> pid{0};  // owner of the reservation; 0 when free
};

// One accelerator element as a core sees it.
class Norv_Topology_Visible_Element {
 public:
  Norv_Topology_Visible_Element(uint32_t id, Norv_Topology_Element* element,
                                bool reservable, bool only)
      : id(id), element(element), reservable(reservable), only(only) {}
  virtual ~Norv_Topology_Visible_Element() = default;

  uint32_t id;                     // with the core's number in bits 24-31
  Norv_Topology_Element* element;  // not owned
  bool reservable;
  bool only;  // a blade that may only be reserved whole
};

class Norv_Topology_Omx : public Norv_Topology_Element {
 public:
  const char* get_type() const override { return "NORV_DE_OMX"; }
};

class Norv_Topology_VornBlade : public Norv_Topology_Element {
 public:
  const char* get_type() const override { return "NORV_DE_VORNBLADE"; }

  std::vector<Norv_Topology_Omx> processors;  // in position order
};

// The first position of each identifier in a list: an open-addressing
// table of (identifier << 32 | position + 1) slots, 0 marking a free one.
// Flat, so that indexing the thousands of entries a core may see costs no
// allocation per entry. A value; used under its owner's rules.
class Norv_Topology_Id_Index {
 public:
  void reserve(size_t n);
  // Keeps an identifier's first position: adding it again changes nothing.
  void add(uint32_t id, size_t position);
  // The position of the identifier, or -1.
  long find(uint32_t id) const;

 private:
  size_t slotOf(uint32_t id) const;
  void rehash(size_t slotCount);

  std::vector<uint64_t> _slots;  // a power of two in size, or empty
  size_t _count = 0;
};

class Norv_Topology_Kalvex_Core : public Norv_Topology_Element {
 public:
  const char* get_type() const override { return "NORV_DE_KALVEX_CORE"; }

  // Room for `n` entries in `visible` and its index.
  void reserveVisible(size_t n);
  // Appends an entry to `visible` and indexes it.
  void addVisible(const Norv_Topology_Visible_Element& v);
  // The first entry with exactly this identifier, or null.
  const Norv_Topology_Visible_Element* findVisible(uint32_t visibleId) const;
  // Whether some entry shows this element: a visible identifier is the
  // element's own with the core's number added, so the identifier decides.
  bool showsElement(const Norv_Topology_Element* e) const {
    return findVisible(e->id | (id & 0xff000000u)) != nullptr;
  }

  std::vector<Norv_Topology_Visible_Element> visible;

 private:
  // Index of `visible`, kept in step by addVisible: a core may see every
  // processor of many blades, and the load and reservations look entries up
  // many times.
  Norv_Topology_Id_Index _firstById;
};

class Norv_Topology_Kalvex : public Norv_Topology_Element {
 public:
  const char* get_type() const override { return "NORV_DE_KALVEX"; }

  std::vector<Norv_Topology_Kalvex_Core> cores;  // in position order
};

#endif
