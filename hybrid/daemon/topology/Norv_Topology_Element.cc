/*
 * Copies topology elements, maps identifiers to their first list position in a flat hash table,
 * and keeps each core's visible list in step with that table. Atomics cannot be copied, so copying
 * loads each one. A table slot holds the identifier in its high 32 bits and position + 1 in its
 * low bits. Probing is linear, and the table doubles before it gets more than three quarters full.
 */
#include "topology/Norv_Topology_Element.h"

Norv_Topology_Element::Norv_Topology_Element(const Norv_Topology_Element& o)
    : id(o.id),
      entry(o.entry),
      maxProcesses(o.maxProcesses),
      mgmt_ip(o.mgmt_ip),
      reserved(o.reserved.load()),
      online(o.online.load()),
      pid(o.pid.load()) {}

Norv_Topology_Element& Norv_Topology_Element::operator=(
    const Norv_Topology_Element& o) {
  id = o.id;
  entry = o.entry;
  maxProcesses = o.maxProcesses;
  mgmt_ip = o.mgmt_ip;
  reserved = o.reserved.load();
  online = o.online.load();
  pid = o.pid.load();
  return *this;
}

const std::string& Norv_Topology_Element::name() const {
  static const std::string kNone;
  // A static empty string gives callers a reference that stays valid even when there is no entry.
  return entry != nullptr ? entry->name : kNone;
}

void Norv_Topology_Id_Index::reserve(size_t n) {
  // At most three quarters full, so that probes stay short.
  size_t slots = 16;
  while (slots / 4 * 3 < n) slots *= 2;
  // For example, n = 20: 16 slots hold 12, so the loop moves to 32, which hold 24.
  if (slots > _slots.size()) rehash(slots);
}

size_t Norv_Topology_Id_Index::slotOf(uint32_t id) const {
  // Identifiers differ in their middle bits: spread them over the table.
  return static_cast<size_t>((id * 0x9e3779b97f4a7c15ull) >> 32) &
         (_slots.size() - 1);
}

void Norv_Topology_Id_Index::rehash(size_t slotCount) {
  std::vector<uint64_t> old(slotCount, 0);
  old.swap(_slots);
  for (uint64_t slot : old) {
    if (slot == 0) continue;
    // slotOf masks with the new table's size, so this must come after the swap.
    size_t i = slotOf(static_cast<uint32_t>(slot >> 32));
    while (_slots[i] != 0) i = (i + 1) & (_slots.size() - 1);
    _slots[i] = slot;
  }
}

void Norv_Topology_Id_Index::add(uint32_t id, size_t position) {
  // With 16 slots, the 13th entry triggers the move to 32.
  if (_slots.empty() || (_count + 1) > _slots.size() / 4 * 3)
    rehash(_slots.empty() ? 16 : _slots.size() * 2);
  size_t i = slotOf(id);
  while (_slots[i] != 0) {
    if (static_cast<uint32_t>(_slots[i] >> 32) == id) return;
    i = (i + 1) & (_slots.size() - 1);
  }
  // Adding 1 keeps the slot non-zero for identifier 0 at position 0; find subtracts it again.
  _slots[i] = (static_cast<uint64_t>(id) << 32) | (position + 1);
  ++_count;
}

long Norv_Topology_Id_Index::find(uint32_t id) const {
  if (_slots.empty()) return -1;
  size_t i = slotOf(id);
  while (_slots[i] != 0) {
    if (static_cast<uint32_t>(_slots[i] >> 32) == id)
      return static_cast<long>(_slots[i] & 0xffffffffu) - 1;
    i = (i + 1) & (_slots.size() - 1);
  }
  return -1;
}

void Norv_Topology_Kalvex_Core::reserveVisible(size_t n) {
  visible.reserve(n);
  _firstById.reserve(n);
}

void Norv_Topology_Kalvex_Core::addVisible(
    const Norv_Topology_Visible_Element& v) {
  _firstById.add(v.id, visible.size());  // keeps the first one
  visible.push_back(v);
}

const Norv_Topology_Visible_Element* Norv_Topology_Kalvex_Core::findVisible(
    uint32_t visibleId) const {
  const long at = _firstById.find(visibleId);
  // This points into `visible` and becomes invalid if the vector reallocates.
  return at < 0 ? nullptr : &visible[static_cast<size_t>(at)];
}
