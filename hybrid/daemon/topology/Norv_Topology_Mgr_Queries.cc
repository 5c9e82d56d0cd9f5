/*
 * Looks up elements of the topology model by their 32-bit identifiers and answers the daemon's
 * queries about affinity, network addresses between elements and fabrics. An identifier packs a
 * core number into bits 24-31, a blade into bits 16-23 and a processor into bits 8-15.
 * find_element and coreByNumber decode these numbers, and every other method goes through them.
 * Reservations mark the elements that a core lists as visible. reserve, release, query_reservable
 * and dump all hold the manager's lock, and reserved_by takes no lock, relying on release to hold
 * it.
 */
#include <syslog.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "common/Log.h"
#include "common/NumberFormat.h"
#include "topology/Norv_Topology_Mgr.h"
#include "common/NORVErrors.h"

// The operations on the finished element model: look-ups, addresses,
// fabrics, reservations and the diagnostic dump.

namespace {

// Masks for the three number fields; bits 0-7 are never examined by any lookup here.
constexpr uint32_t kCoreBits = 0xff000000u;
constexpr uint32_t kBladeBits = 0x00ff0000u;
constexpr uint32_t kOmxBits = 0x0000ff00u;
constexpr uint32_t kMaxPosition = 255;

// Needs no mask: the shift drops every lower field, so 0x05020300 gives 5.
uint32_t coreNumber(uint32_t id) { return id >> 24; }

// Blade set and processor clear, so 0x00020000 names a blade and 0x00020300 does not; the core
// field is ignored.
bool namesBlade(uint32_t id) {
  return (id & kBladeBits) != 0 && (id & kOmxBits) == 0;
}

void logLine(int level, const std::string& text) {
  Log::get() << LogLevel(level) << text << endlog;
}

}  // namespace

// Zero is refused because it would yield id 0, which find_element treats as the root element.
Norv_Topology_Kalvex_Core* Norv_Topology_Mgr::coreByNumber(uint32_t k) {
  if (k == 0) return nullptr;
  const uint32_t id = k << 24;
  // Cores are numbered by position; a valid model has no gaps.
  if (k <= kalvex.cores.size() && kalvex.cores[k - 1].id == id)
    return &kalvex.cores[k - 1];
  // Linear scan used only when the element at position k-1 does not carry the expected id.
  for (Norv_Topology_Kalvex_Core& core : kalvex.cores) {
    if (core.id == id) return &core;
  }
  return nullptr;
}

Norv_Topology_Element* Norv_Topology_Mgr::find_element(uint32_t de_id) {
  // Identifier 0 is the root of the model.
  if (de_id == 0) return &kalvex;
  // Example: 0x00020300 gives b=2 and c=3, so blades[1] is looked up and then its processor
  // carrying 3 in bits 8-15. The core field is ignored whenever a blade is named.
  const uint32_t b = (de_id & kBladeBits) >> 16;
  const uint32_t c = (de_id & kOmxBits) >> 8;
  if (b != 0) {
    if (b > blades.size()) return nullptr;
    Norv_Topology_VornBlade& blade = blades[b - 1];
    if (c == 0) return &blade;
    const uint32_t id = blade.id | (c << 8);
    // Processors are numbered by position; look further only if a gap
    // (possible while a faulty file is being checked) moved them.
    if (c <= blade.processors.size() && blade.processors[c - 1].id == id)
      return &blade.processors[c - 1];
    for (Norv_Topology_Omx& omx : blade.processors) {
      if (omx.id == id) return &omx;
    }
    return nullptr;
  }
  // With no blade, a processor number is meaningless, so 0x00000300 finds nothing; otherwise
  // 0x03000000 resolves to core 3.
  if (c != 0) return nullptr;
  return coreByNumber(coreNumber(de_id));
}

int Norv_Topology_Mgr::get_affinity(uint32_t de_id, std::string& affinity) {
  Norv_Topology_Element* e = find_element(de_id);
  if (e == nullptr) {
    logLine(LOG_ERR,
            "get_affinity: component not found for de_id " + deidString(de_id));
    errno = NORVD_ERR_INVALID_DEID;
    return -1;
  }
  // An element without an entry reports an empty affinity rather than an error.
  affinity = e->entry != nullptr ? e->entry->affinity : std::string();
  return 0;
}

int Norv_Topology_Mgr::find_Network_Address(uint32_t id_a, uint32_t id_b,
                                             std::string& fabric,
                                             std::string& address) {
  // A blade or processor identifier loses its core number; a blade stands
  // for its processor 1.
  auto normalise = [](uint32_t id) {
    // Identifiers with no blade bits, such as cores, pass through unchanged. Example: 0x05020000
    // loses its core field to become 0x00020000, which names a blade and therefore becomes
    // 0x00020100.
    if ((id & kBladeBits) != 0) {
      id &= ~kCoreBits;
      if (namesBlade(id)) id |= 1u << 8;
    }
    return id;
  };
  Norv_Topology_Element* a = find_element(normalise(id_a));
  Norv_Topology_Element* b = find_element(normalise(id_b));
  // Both ids are checked before returning so that both unknown ids are logged.
  if (a == nullptr)
    logLine(LOG_ERR, "find_Network_Address: component not found for de_id " +
                         deidString(id_a));
  if (b == nullptr)
    logLine(LOG_ERR, "find_Network_Address: component not found for de_id " +
                         deidString(id_b));
  if (a == nullptr || b == nullptr) {
    errno = NORVD_ERR_INVALID_DEID;
    return -1;
  }
  // The caller's fabric string is overwritten with the configured default, so the caller learns
  // which fabric was used.
  if (std::string_view(fabric) == std::string_view("DEFAULT"))
    fabric = topology.communicationsSection.fabricsSection.defaultFabric;
  // The key uses the ids of the elements found, so a blade query matches the channel of its
  // processor 1.
  const std::string* found = channel_map.find(a->id, b->id, fabric);
  if (found == nullptr) {
    errno = NORVD_ERR_NOT_FOUND;
    return -1;
  }
  address = *found;
  return 0;
}

// Names are listed in configuration order, and any duplicates are kept.
void Norv_Topology_Mgr::get_fabric_names(std::vector<std::string>& names) {
  names.clear();
  for (const fabric& f :
       topology.communicationsSection.fabricsSection.fabricList)
    names.push_back(f.type);
}

std::string Norv_Topology_Mgr::get_default_fabric() {
  return topology.communicationsSection.fabricsSection.defaultFabric;
}

// The first fabric whose type matches wins; on failure device is left untouched.
int Norv_Topology_Mgr::get_fabric_device(const std::string& name,
                                         std::string& device) {
  for (const fabric& f :
       topology.communicationsSection.fabricsSection.fabricList) {
    if (f.type == name) {
      device = f.device;
      return 0;
    }
  }
  errno = NORVD_ERR_NOT_FOUND;
  return -1;
}

// Same first-match rule as get_fabric_device, with initInfo untouched on failure.
int Norv_Topology_Mgr::get_fabric_initInfo(const std::string& name,
                                           std::string& initInfo) {
  for (const fabric& f :
       topology.communicationsSection.fabricsSection.fabricList) {
    if (f.type == name) {
      initInfo = f.initInfo;
      return 0;
    }
  }
  errno = NORVD_ERR_NOT_FOUND;
  return -1;
}

Norv_Topology_VornBlade* Norv_Topology_Mgr::bladeOf(uint32_t id) {
  // Masking keeps only the blade field, so any processor or core-qualified id maps to its blade.
  // The cast yields null when nothing is found or the element found is not a blade.
  return dynamic_cast<Norv_Topology_VornBlade*>(find_element(id & kBladeBits));
}

// Reservations are exclusive on the hardware, whatever a core's list shows:
// a blade is held together with every processor it has (not only those the
// requesting core lists), and a processor is busy while its blade is held.
// Otherwise a core that sees a blade whole and another that sees one of its
// processors could both own, and launch on, the same processor.
bool Norv_Topology_Mgr::hardwareBusy(uint32_t id, const Norv_Topology_Element* element) {
  // The element's own flag is checked first; the rest covers holds through its blade or its
  // processors.
  if (element->reserved) return true;
  Norv_Topology_VornBlade* blade = bladeOf(id);
  if (blade == nullptr) return false;
  if (namesBlade(id)) {
    for (const Norv_Topology_Omx& p : blade->processors)
      if (p.reserved) return true;
    return false;
  }
  return blade->reserved;
}

int Norv_Topology_Mgr::reserve(uint64_t owner,
                               const std::vector<uint32_t>& ids) {
  // The lock is held from validation through marking, so no other reservation can slip in between
  // the check and the set.
  MutexGuard guard(&lock);
  // Return convention: -1 for bad arguments, 0 for success, otherwise the 1-based position of the
  // first refused id. An unknown core for ids[0] reports position 1.
  if (owner == 0 || ids.empty()) {
    errno = EINVAL;
    return -1;
  }
  const uint32_t k = coreNumber(ids[0]);
  Norv_Topology_Kalvex_Core* core = coreByNumber(k);
  if (core == nullptr) {
    errno = NORVD_ERR_INVALID_DEID;
    return 1;
  }
  // Everything is checked before anything is marked, so a refusal leaves
  // every element as it was.
  std::vector<Norv_Topology_Element*> collected;
  for (size_t i = 0; i < ids.size(); ++i) {
    const int position = static_cast<int>(i + 1);
    const uint32_t id = ids[i];
    // Every id must carry the same core number as the first one; only that core's visibility list
    // is consulted.
    if (coreNumber(id) != k) {
      errno = NORVD_ERR_INVALID_DEID;
      return position;
    }
    const Norv_Topology_Visible_Element* v = core->findVisible(id);
    if (v == nullptr || !v->reservable || !v->element->online) {
      errno = NORVD_ERR_NOT_RESERVABLE;
      return position;
    }
    // Nothing is marked until the loop ends, so a repeated id passes this check again and is
    // simply marked twice.
    if (hardwareBusy(id, v->element)) {
      errno = NORVD_ERR_RESOURCE_BUSY;
      return position;
    }
    collected.push_back(v->element);
    // A blade takes all of its processors with it, and they get the same owner.
    if (namesBlade(id)) {
      for (Norv_Topology_Omx& p : bladeOf(id)->processors) collected.push_back(&p);
    }
  }
  for (Norv_Topology_Element* e : collected) {
    e->reserved = true;
    e->pid = owner;
  }
  return 0;
}

int Norv_Topology_Mgr::release(uint64_t owner,
                               const std::vector<uint32_t>& ids) {
  MutexGuard guard(&lock);
  // Owner 0 is refused because 0 is the pid value of a free element.
  if (owner == 0) {
    errno = EINVAL;
    return -1;
  }
  // An empty list means everything this owner holds. reserved_by takes no lock, so calling it here
  // under the lock does not block.
  const std::vector<uint32_t> list = ids.empty() ? reserved_by(owner) : ids;
  auto heldByOwner = [owner](const Norv_Topology_Element* e) {
    return e->reserved && e->pid == owner;
  };
  std::vector<Norv_Topology_Element*> collected;
  for (size_t i = 0; i < list.size(); ++i) {
    const int position = static_cast<int>(i + 1);
    const uint32_t id = list[i];
    Norv_Topology_Kalvex_Core* core = coreByNumber(coreNumber(id));
    const Norv_Topology_Visible_Element* v =
        core != nullptr ? core->findVisible(id) : nullptr;
    // Any id not currently held by this owner stops the release at its 1-based position, with
    // nothing freed.
    if (v == nullptr || !heldByOwner(v->element)) {
      errno = NORVD_ERR_INVALID_DEID;
      return position;
    }
    collected.push_back(v->element);
    if (namesBlade(id)) {
      // Every processor the blade was held with.
      for (Norv_Topology_Omx& p : bladeOf(id)->processors)
        if (heldByOwner(&p)) collected.push_back(&p);
    }
  }
  // Clearing pid back to 0 keeps a freed element from matching any owner in reserved_by.
  for (Norv_Topology_Element* e : collected) {
    e->reserved = false;
    e->pid = 0;
  }
  return 0;
}

std::vector<uint32_t> Norv_Topology_Mgr::query_reservable(
    uint32_t core_id, const std::vector<uint32_t>& ids) {
  MutexGuard guard(&lock);
  std::vector<uint32_t> result;
  Norv_Topology_Kalvex_Core* core = nullptr;
  // Unlike reserve, the core is matched by its full id rather than by its number.
  for (Norv_Topology_Kalvex_Core& c : kalvex.cores) {
    if (c.id == core_id) core = &c;
  }
  if (core == nullptr) return result;
  for (uint32_t id : ids) {
    const Norv_Topology_Visible_Element* v = core->findVisible(id);
    if (v == nullptr || !v->reservable) continue;
    // Online state is read from the model element for the id, not from the visible entry.
    Norv_Topology_Element* e = find_element(id);
    if (e == nullptr || !e->online) continue;
    // What reserve would refuse is never offered.
    if (!hardwareBusy(id, e)) result.push_back(id);
  }
  return result;
}

std::vector<uint32_t> Norv_Topology_Mgr::reserved_by(uint64_t owner) {
  std::vector<uint32_t> result;
  for (const Norv_Topology_Kalvex_Core& core : kalvex.cores) {
    for (const Norv_Topology_Visible_Element& v : core.visible) {
      // An element listed by several cores is reported once for each core that lists it.
      if (v.element->reserved && v.element->pid == owner)
        result.push_back(v.id);
    }
  }
  return result;
}

std::vector<uint32_t> Norv_Topology_Mgr::offline_blades() {
  std::vector<uint32_t> result;
  for (const Norv_Topology_VornBlade& blade : blades) {
    if (!blade.online) result.push_back(blade.id);
  }
  return result;
}

namespace {

// Writes one element's attributes, each in single quotes, with the identifier in deidString form.
void writeAttributes(std::ostream& out, const Norv_Topology_Element& e) {
  out << "tag='" << e.name() << "' reserved='" << (e.reserved ? 1 : 0)
      << "' online='" << (e.online ? 1 : 0) << "' id='" << deidString(e.id)
      << "' pid='" << std::to_string(e.pid.load()) << "' maxProcesses='"
      << std::to_string(e.maxProcesses) << "' mgmt_ip='" << e.mgmt_ip << "'";
}

}  // namespace

void Norv_Topology_Mgr::dump(std::ostream& out) {
  // Locked so that a dump never shows a reservation half applied.
  MutexGuard guard(&lock);
  out << "<norv_topology_mgr >\n<NORV_DE_KALVEX >\n";
  for (const Norv_Topology_Kalvex_Core& core : kalvex.cores) {
    out << '<' << core.get_type() << ' ';
    writeAttributes(out, core);
    out << " >\n";
    for (const Norv_Topology_Visible_Element& v : core.visible) {
      out << "<visible_element tag='" << v.element->name() << "' reservable='"
          << (v.reservable ? 1 : 0) << "' only='" << (v.only ? 1 : 0)
          << "' />\n";
    }
    out << "</" << core.get_type() << " >\n";
  }
  out << "</NORV_DE_KALVEX >\n";
  for (const Norv_Topology_VornBlade& blade : blades) {
    out << '<' << blade.get_type() << ' ';
    writeAttributes(out, blade);
    out << " >\n";
    for (const Norv_Topology_Omx& omx : blade.processors) {
      out << '<' << omx.get_type() << ' ';
      writeAttributes(out, omx);
      out << " />\n";
    }
    out << "</" << blade.get_type() << " >\n";
  }
  out << "<channel_map >\n";
  // Each channel is written with the map's key for it and the address it stores.
  for (const ChannelMap::Entry& channel : channel_map) {
    out << "<channel_map_entry name='" << channel_map.key(channel) << "' value='"
        << *channel.address << "' />\n";
  }
  out << "</channel_map >\n</norv_topology_mgr >\n";
}
