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
  return entry != nullptr ? entry->name : kNone;
}

void Norv_Topology_Kalvex_Core::addVisible(
    const Norv_Topology_Visible_Element& v) {
  _firstById.emplace(v.id, visible.size());  // keeps the first one
  visible.push_back(v);
}

const Norv_Topology_Visible_Element* Norv_Topology_Kalvex_Core::findVisible(
    uint32_t visibleId) const {
  auto it = _firstById.find(visibleId);
  return it == _firstById.end() ? nullptr : &visible[it->second];
}
