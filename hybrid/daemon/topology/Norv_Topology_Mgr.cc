#include "topology/Norv_Topology_Mgr.h"

#include <arpa/inet.h>
#include <syslog.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <istream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string_view>

#include "common/Log.h"
#include "common/NumberFormat.h"
#include "common/ReadOnlyFile.h"
#include "xml/library/XML.h"

// Loading and checking the topology file. The queries on the finished model
// are in Norv_Topology_Mgr_Queries.cc.

namespace {

// Built-in version of the file format; a file's leading number must match
// this one's.
const char* const kTopologyVersion = "2.0";

// Missing-connection warnings printed one by one; any further ones are
// summed up in a single line.
constexpr uint64_t kMaxCoverageWarnings = 100;

// Each position number of a DE identifier has 8 bits.
constexpr int32_t kMaxPosition = 255;

void logLine(int level, const std::string& text) {
  Log::get() << LogLevel(level) << text << endlog;
}

uint32_t shifted(int32_t number, int bits) {
  return static_cast<uint32_t>(number) << bits;
}

// A blade is reached at its management address, so only what a connection
// can use is accepted: exactly four decimal parts of 0-255 and nothing else
// (inet_addr would also take "10.1", "0x7f.0.0.1" or "10.0.0.1 junk"), and
// never the all-ones broadcast address.
bool isManagementAddress(const std::string& text) {
  in_addr address{};
  return text.find('\0') == std::string::npos &&
         inet_pton(AF_INET, text.c_str(), &address) == 1 &&
         address.s_addr != htonl(INADDR_BROADCAST);
}

uint32_t processesOf(const de& entry) {
  return entry.numProcess == 0 ? 1 : entry.numProcess;
}

}  // namespace

Norv_Topology_Mgr::Norv_Topology_Mgr(const char* path) {
  monitor.mgr = this;
  load(path != nullptr ? path : "");
}

Norv_Topology_Mgr::~Norv_Topology_Mgr() {
  monitor.stop(Thread::THREAD_JOIN | Thread::THREAD_CANCEL);
}

void Norv_Topology_Mgr::fail(int level, const std::string& message) {
  logLine(level, message);
  errors = true;
}

void Norv_Topology_Mgr::load(const char* path) {
  std::unique_ptr<std::streambuf> file = openForReading(path);
  if (file == nullptr) {
    logLine(LOG_CRIT, std::string("Cannot open topology file ") + path);
    std::exit(1);
  }
  std::istream in(file.get());
  try {
    XML::Parser parser;
    parser.parse(in, &topology);
  } catch (const XML::Exception& e) {
    std::cerr << e.message() << '\n' << std::flush;
    logLine(LOG_CRIT, std::string("Failed to load topology file ") + path);
    std::exit(1);
  }
  if (!checkVersion()) {
    logLine(LOG_ERR, "Incompatible XML file version");
    logLine(LOG_CRIT, "Correct XML errors and retry");
    std::exit(1);
  }
  checkHardware();
  checkReservable();
  checkManagement();
  checkFabrics();
  checkConnections();
  if (!errors) checkCoverage();
  if (errors) {
    logLine(LOG_CRIT, "Correct XML errors and retry");
    std::exit(1);
  }
}

bool Norv_Topology_Mgr::checkVersion() const {
  const std::string& v = topology.version;
  if (v.empty() || !std::isdigit(static_cast<unsigned char>(v[0])))
    return false;
  return std::strtol(v.c_str(), nullptr, 10) ==
         std::strtol(kTopologyVersion, nullptr, 10);
}

bool Norv_Topology_Mgr::registerName(de& entry) {
  if (entry.name.empty()) return false;
  return names.emplace(entry.name, &entry).second;
}

Norv_Topology_Element* Norv_Topology_Mgr::resolve(
    const std::string& name) const {
  // A registered name whose entry was refused names no element.
  auto e = _elementByName.find(name);
  return e == _elementByName.end() ? nullptr : e->second;
}

// ---- hardware

void Norv_Topology_Mgr::checkHardware() {
  for (de& entry : topology.hardwareSection.des) {
    if (entry.type == "NORV_DE_KALVEX") {
      if (kalvexCount > 0) {
        fail(LOG_ERR, "Multiple NORV_DE_KALVEX entities are not supported");
        continue;
      }
      if (!registerName(entry)) {
        fail(LOG_ERR, "Invalid or duplicate de name=" + entry.name +
                          " for de type=" + entry.type);
        continue;
      }
      buildHost(entry);
    } else if (entry.type == "NORV_DE_VORNBLADE") {
      if (!registerName(entry)) {
        fail(LOG_ERR, "Invalid or duplicate de name=" + entry.name +
                          " for de type=" + entry.type);
        continue;
      }
      buildBlade(entry);
    } else {
      fail(LOG_ERR,
           "Invalid de type=" + entry.type + " for de name=" + entry.name);
    }
  }
  // Nothing works without a host: no core could ever register.
  if (kalvexCount == 0)
    fail(LOG_ERR, "missing de element with type=NORV_DE_KALVEX");

  // The vectors are complete: their elements no longer move.
  if (kalvex.entry != nullptr) _elementByName[kalvex.name()] = &kalvex;
  for (Norv_Topology_Kalvex_Core& core : kalvex.cores)
    _elementByName[core.name()] = &core;
  for (Norv_Topology_VornBlade& blade : blades) {
    _elementByName[blade.name()] = &blade;
    for (Norv_Topology_Omx& omx : blade.processors)
      _elementByName[omx.name()] = &omx;
  }
}

void Norv_Topology_Mgr::buildHost(de& entry) {
  ++kalvexCount;
  coreCount = 0;
  kalvex.id = 0;
  kalvex.entry = &entry;
  kalvex.maxProcesses = processesOf(entry);
  kalvex.mgmt_ip.clear();
  for (de& nested : entry.nested) {
    ++coreCount;  // every nested entry takes a position, valid or not
    if (coreCount > kMaxPosition) {
      if (coreCount == kMaxPosition + 1)
        fail(LOG_ERR, "too many NORV_DE_KALVEX_CORE entries in de name=" +
                          entry.name + ", at most 255 are supported");
      continue;
    }
    if (nested.type != "NORV_DE_KALVEX_CORE") {
      fail(LOG_ERR,
           "Invalid de type=" + nested.type + " for de name=" + nested.name);
      continue;
    }
    if (!registerName(nested)) {
      fail(LOG_ERR, "Invalid or duplicate de name=" + nested.name +
                        " for de type=" + nested.type);
      continue;
    }
    Norv_Topology_Kalvex_Core core;
    core.id = shifted(coreCount, 24);
    core.entry = &nested;
    core.maxProcesses = processesOf(nested);
    kalvex.cores.push_back(core);
  }
}

void Norv_Topology_Mgr::buildBlade(de& entry) {
  ++bladeCount;
  if (bladeCount > kMaxPosition) {
    if (bladeCount == kMaxPosition + 1)
      fail(LOG_ERR,
           "too many NORV_DE_VORNBLADE entries, at most 255 are supported: "
           "de name=" + entry.name);
    return;
  }
  omxCount = 0;
  Norv_Topology_VornBlade blade;
  blade.id = shifted(bladeCount, 16);
  blade.entry = &entry;
  blade.maxProcesses = processesOf(entry);
  for (de& nested : entry.nested) {
    ++omxCount;
    if (omxCount > kMaxPosition) {
      if (omxCount == kMaxPosition + 1)
        fail(LOG_ERR, "too many NORV_DE_OMX entries in de name=" +
                          entry.name + ", at most 255 are supported");
      continue;
    }
    // Registered before the type check: an invalid processor entry still
    // claims its name.
    if (!registerName(nested)) {
      fail(LOG_ERR, "Invalid or duplicate de name=" + nested.name +
                        " for de type=" + nested.type);
      continue;
    }
    if (nested.type != "NORV_DE_OMX") {
      fail(LOG_ERR,
           "Invalid de type=" + nested.type + " for de name=" + nested.name);
      continue;
    }
    checkAffinity(nested);
    Norv_Topology_Omx omx;
    omx.id = blade.id | shifted(omxCount, 8);
    omx.entry = &nested;
    omx.maxProcesses = processesOf(nested);
    blade.processors.push_back(omx);
  }
  blades.push_back(std::move(blade));
}

void Norv_Topology_Mgr::checkAffinity(const de& entry) {
  if (entry.affinity.empty()) return;
  errno = 0;
  unsigned long mask = std::strtoul(entry.affinity.c_str(), nullptr, 0);
  if (mask == 0 || errno != 0)
    fail(LOG_ERR, "Invalid de affinity=" + entry.affinity +
                      " for de name=" + entry.name);
  if ((mask & (mask - 1)) != 0)
    fail(LOG_ERR, "Invalid de affinity=" + entry.affinity + " for de name=" +
                      entry.name + ". Too many nodes specified.");
}

// ---- reservable elements

void Norv_Topology_Mgr::checkReservable() {
  // Size each core's list first: a core may see thousands of elements, and
  // growing the lists step by step would copy them over and over.
  std::vector<size_t> room(kalvex.cores.size(), 0);
  for (const canReserve& entry : topology.topologySection.canReserves) {
    auto* core = dynamic_cast<Norv_Topology_Kalvex_Core*>(resolve(entry.he));
    Norv_Topology_Element* ae = resolve(entry.ae);
    if (core == nullptr || ae == nullptr) continue;
    auto* blade = dynamic_cast<Norv_Topology_VornBlade*>(ae);
    // A blade brings its processors; a processor may bring its blade.
    room[static_cast<size_t>(core - kalvex.cores.data())] +=
        blade != nullptr ? 1 + blade->processors.size() : 2;
  }
  for (size_t i = 0; i < room.size(); ++i)
    kalvex.cores[i].reserveVisible(room[i]);

  for (canReserve& entry : topology.topologySection.canReserves) {
    Norv_Topology_Element* he = resolve(entry.he);
    if (he == nullptr)
      fail(LOG_ERR, "de element missing for canReserve he=" + entry.he);
    Norv_Topology_Element* ae = resolve(entry.ae);
    if (ae == nullptr) {
      fail(LOG_ERR, "de element missing for canReserve ae=" + entry.ae);
      continue;
    }
    if (he == nullptr) continue;
    auto* core = dynamic_cast<Norv_Topology_Kalvex_Core*>(he);
    if (core == nullptr) {
      fail(LOG_ERR, "de element for canreserve he=" + entry.he +
                        "is not type=\"NORV_DE_KALVEX_CORE\"");
      continue;
    }
    addReservable(*core, entry, ae);
  }
}

void Norv_Topology_Mgr::addReservable(Norv_Topology_Kalvex_Core& core,
                                      canReserve& entry,
                                      Norv_Topology_Element* ae) {
  const uint32_t coreBits = core.id & 0xff000000u;
  if (auto* blade = dynamic_cast<Norv_Topology_VornBlade*>(ae)) {
    if (core.showsElement(blade)) {
      std::ostringstream xml;
      try {
        entry.write(xml);
      } catch (const XML::Exception&) {
        // A name the writer cannot escape: report it as it stands.
        xml.str("canReserve he=" + entry.he + " ae=" + entry.ae);
      }
      fail(LOG_ERR, "duplicate reservable element: " + xml.str());
      return;
    }
    core.addVisible({blade->id | coreBits, blade, true, entry.only});
    if (!entry.only) {
      for (Norv_Topology_Omx& omx : blade->processors) {
        uint32_t visibleId = omx.id | coreBits;
        if (core.findVisible(visibleId) == nullptr)
          core.addVisible({visibleId, &omx, true, false});
      }
    }
    return;
  }
  if (auto* omx = dynamic_cast<Norv_Topology_Omx*>(ae)) {
    const uint32_t bladeVisibleId = (omx->id & 0x00ff0000u) | coreBits;
    const Norv_Topology_Visible_Element* bladeEntry =
        core.findVisible(bladeVisibleId);
    if (bladeEntry != nullptr && bladeEntry->only) {
      fail(LOG_ERR, "unable to add reservable element with ae=" + entry.ae +
                        " because Vorn Blade has 'only' attribute");
      return;
    }
    if (!core.showsElement(omx)) {
      // The blade becomes visible, not reservable, so that look-ups by the
      // blade's identifier work for this core.
      Norv_Topology_Element* blade = find_element(omx->id & 0x00ff0000u);
      if (blade == nullptr)
        fail(LOG_ALERT, "internal error, VornBlade not found for OMX " +
                            deidString(omx->id));
      else
        core.addVisible({bladeVisibleId, blade, false, false});
    }
    const uint32_t visibleId = omx->id | coreBits;
    if (core.findVisible(visibleId) == nullptr)
      core.addVisible({visibleId, omx, true, false});
    return;
  }
  fail(LOG_ERR, "de element for canreserve ae=" + entry.ae +
                    "is not type=\"NORV_DE_VORNBLADE\" or "
                    "type=\"NORV_DE_OMX\"");
}

// ---- management addresses

void Norv_Topology_Mgr::checkManagement() {
  for (mgtDe& entry : topology.processManagementSection.mgtDes) {
    if (entry.fabric != "IP")
      fail(LOG_ERR, "invalid fabric type=" + entry.fabric +
                        " for mgtDe deName=" + entry.deName +
                        ": only supported fabric is 'IP'");
    if (entry.connInfo.empty())
      fail(LOG_ERR,
           "Missing required connInfo attribute for mgtDe deName=" +
               entry.deName);
    else if (!isManagementAddress(entry.connInfo))
      fail(LOG_ERR, "Invalid connInfo=" + entry.connInfo +
                        " for mgtDe deName=" + entry.deName);

    // The address is stored even when it was found faulty above.
    Norv_Topology_Element* e = resolve(entry.deName);
    if (e == nullptr) {
      fail(LOG_ERR, "de element missing for mgtDe deName=" + entry.deName);
    } else if (e == &kalvex) {
      kalvex.mgmt_ip = entry.connInfo;
      for (Norv_Topology_Kalvex_Core& core : kalvex.cores)
        core.mgmt_ip = entry.connInfo;
    } else if (auto* blade = dynamic_cast<Norv_Topology_VornBlade*>(e)) {
      blade->mgmt_ip = entry.connInfo;
      for (Norv_Topology_Omx& omx : blade->processors)
        omx.mgmt_ip = entry.connInfo;
    } else {
      fail(LOG_ERR, "mgtDe deName=" + entry.deName +
                        " has invalid element type " + e->get_type());
    }
  }
  if (kalvex.entry != nullptr && kalvex.mgmt_ip.empty())
    fail(LOG_ERR,
         "missing mgtDe element for NORV_DE_KALVEX named " + kalvex.name());
  for (Norv_Topology_VornBlade& blade : blades) {
    if (blade.mgmt_ip.empty())
      fail(LOG_ERR, "missing mgtDe element for NORV_DE_VORNBLADE named " +
                        blade.name());
  }
}

// ---- fabrics

const fabric* Norv_Topology_Mgr::fabricNamed(const std::string& type) const {
  for (const fabric& f :
       topology.communicationsSection.fabricsSection.fabricList) {
    if (f.type == type) return &f;
  }
  return nullptr;
}

void Norv_Topology_Mgr::checkFabrics() {
  const fabrics& section = topology.communicationsSection.fabricsSection;
  if (fabricNamed(section.defaultFabric) == nullptr)
    fail(LOG_ERR, "missing fabric element for fabrics default=" +
                      section.defaultFabric);
  for (const fabric& f : section.fabricList) {
    if (f.device != "DM" && f.device != "TCP" && f.device != "PCIE")
      fail(LOG_ERR, "device " + f.device +
                        " is not supported for fabric type=" + f.type);
  }
}

// ---- connections and the channel map

void Norv_Topology_Mgr::checkConnections() {
  size_t pairs = 0;
  for (const connection& c :
       topology.communicationsSection.connectionsSection.connectionList)
    pairs += c.forFabrics.size();
  channel_map.reserve(4 * pairs);  // at most four channels per fabric entry
  // Connections come grouped by their first end (a core and all the
  // processors it reaches): look that name up once per group.
  const std::string* lastName1 = nullptr;
  Norv_Topology_Element* last1 = nullptr;
  bool last1IsCore = false;
  for (connection& c :
       topology.communicationsSection.connectionsSection.connectionList) {
    if (lastName1 == nullptr || *lastName1 != c.endPt1) {
      lastName1 = &c.endPt1;
      last1 = resolve(c.endPt1);
      last1IsCore = dynamic_cast<Norv_Topology_Kalvex_Core*>(last1) != nullptr;
    }
    Norv_Topology_Element* e1 = last1;
    if (e1 == nullptr)
      fail(LOG_ERR, "de element missing for connection endPt1=" + c.endPt1);
    else if (!last1IsCore)
      fail(LOG_ERR, "invalid DE type connection endPt1=" + c.endPt1 +
                        ", must be a NORV_DE_KALVEX_CORE");
    Norv_Topology_Element* e2 = resolve(c.endPt2);
    if (e2 == nullptr)
      fail(LOG_ERR, "de element missing for connection endPt2=" + c.endPt2);
    else if (dynamic_cast<Norv_Topology_Omx*>(e2) == nullptr)
      fail(LOG_ERR, "invalid DE type connection endPt2=" + c.endPt2 +
                        ", must be a NORV_DE_OMX");

    for (forFabric& ff : c.forFabrics) {
      const fabric* declared = fabricNamed(ff.type);
      if (declared == nullptr)
        fail(LOG_ERR, "missing fabric element for forFabric type=" + ff.type);
      bool complete = true;
      if (ff.path1to2.connInfo.empty()) {
        fail(LOG_ERR, "missing from1to2 element for connection endPt1=" +
                          c.endPt1 + ", endPt2=" + c.endPt2 +
                          ", forFabric type=" + ff.type);
        complete = false;
      }
      if (ff.path2to1.connInfo.empty()) {
        fail(LOG_ERR, "missing from2to1 element for connection endPt1=" +
                          c.endPt1 + ", endPt2=" + c.endPt2 +
                          ", forFabric type=" + ff.type);
        complete = false;
      }
      // Once anything is wrong the map is never used: stop filling it.
      if (!complete || errors) continue;
      // Keyed by the declaration's text (the same name as ff.type), which
      // the map recognises by its address.
      const std::string& type = declared->type;
      const std::string& to2 = ff.path1to2.connInfo;
      const std::string& to1 = ff.path2to1.connInfo;
      channel_map.record(e1->id, e2->id, type, to2);
      channel_map.record(e2->id, e1->id, type, to1);
      if (std::string_view(type) == std::string_view("IP")) {
        // On IP each end also learns its own address on that channel.
        channel_map.record(e1->id, e1->id, type, to1);
        channel_map.record(e2->id, e2->id, type, to2);
      }
    }
  }
  channel_map.finish();
}

void Norv_Topology_Mgr::checkCoverage() {
  const fabrics& section = topology.communicationsSection.fabricsSection;
  const std::vector<fabric>& fabricList = section.fabricList;
  // Each fabric's number in the channel map (-1: no channel on it); a
  // fabric called "DEFAULT" is looked up as the default fabric, as
  // find_Network_Address does.
  std::vector<long> numbers;
  numbers.reserve(fabricList.size());
  for (const fabric& f : fabricList) {
    numbers.push_back(channel_map.fabricNumber(
        f.type == "DEFAULT" ? section.defaultFabric : f.type));
  }
  auto hasChannel = [](const auto& range, long number) {
    for (auto it = range.first; it != range.second; ++it) {
      if (static_cast<long>(it->fabric) == number) return true;
    }
    return false;
  };
  // A large file without connections would otherwise print one line per
  // core, element, fabric and direction (millions). The first ones show what
  // is missing; the rest are only counted.
  uint64_t missing = 0;
  auto warnMissing = [&missing](const std::string& from, const std::string& to,
                                const std::string& fabricType) {
    if (++missing <= kMaxCoverageWarnings)
      logLine(LOG_WARNING, "missing connection for endPt1=" + from +
                               " endpt2=" + to + " forFabric=" + fabricType);
  };
  uint32_t lastSubstituted = 0;
  for (Norv_Topology_Kalvex_Core& core : kalvex.cores) {
    for (Norv_Topology_Visible_Element& v : core.visible) {
      if (!v.reservable) continue;
      uint32_t targetId = v.element->id;
      if (targetId == lastSubstituted) continue;
      Norv_Topology_Element* target = v.element;
      if (dynamic_cast<Norv_Topology_VornBlade*>(v.element) != nullptr) {
        // A blade is reached through its processor 1.
        targetId |= 1u << 8;
        lastSubstituted = targetId;
        target = find_element(targetId);
        if (target == nullptr) {
          logLine(LOG_WARNING, "Vorn Blade " + v.element->name() +
                                   " has no NORV_DE_OMX, connections for "
                                   "endPt1=" + core.name() + " not checked");
          continue;
        }
      }
      // What find_Network_Address answers for each fabric, with the map
      // searched once per direction: both ends are elements of the model,
      // so only the channels of the pair decide.
      const auto there = channel_map.channels(core.id, targetId);
      const auto back = channel_map.channels(targetId, core.id);
      for (size_t i = 0; i < fabricList.size(); ++i) {
        if (!hasChannel(there, numbers[i]))
          warnMissing(core.name(), target->name(), fabricList[i].type);
        if (!hasChannel(back, numbers[i]))
          warnMissing(target->name(), core.name(), fabricList[i].type);
      }
    }
  }
  if (missing > kMaxCoverageWarnings)
    logLine(LOG_WARNING, "... and " +
                             std::to_string(missing - kMaxCoverageWarnings) +
                             " more missing connections");
}
