/*
 * Reads and writes the topology file's object tree. The XML parser hands each parent a child's
 * name and attribute list through createSubentity, and the parent either reuses an embedded
 * section object or appends a new entry to one of its lists. It then has that object read its
 * attributes through AttrCursor, which takes them strictly in the order each class asks for them.
 * An optional attribute is read only when its name sits at the current position, and whatever
 * remains goes to the end check. Each write method emits its element with its attributes and its
 * children in the same fixed order, so a loaded tree writes back in file order.
 */
#include "topology/Norv_Topology.h"

#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "xml/library/XML.h"

namespace {

// Walks an expat attribute list position by position without ever reading
// past its terminating null name.
class AttrCursor {
 public:
  // A null list is treated as an empty one: name() is null from the start, so every reader sees no
  // attribute.
  explicit AttrCursor(const char** atts) : _atts(atts) {}
  const char* name() const {
    return _atts != nullptr ? _atts[_pos] : nullptr;
  }
  const char* value() const {
    return name() != nullptr ? _atts[_pos + 1] : nullptr;
  }
  bool at(const char* attrName) const {
    return name() != nullptr && std::strcmp(name(), attrName) == 0;
  }
  // Never moves past the null terminator, so reading past the last attribute keeps landing on it
  // rather than outside the array.
  void next() {
    if (name() != nullptr) _pos += 2;
  }

  // Passes the current name and value, both null once the list is used up, to the library helper,
  // and then steps on whatever the helper decided.
  std::string string(const char* entity, const char* attrName) {
    std::string v = XML::get_string(entity, attrName, name(), value());
    next();
    return v;
  }
  bool boolean(const char* entity, const char* attrName) {
    bool v = XML::get_bool(entity, attrName, name(), value());
    next();
    return v;
  }
  // A count: the text must start with a decimal digit and fit 32 bits, so
  // that a typing mistake never turns silently into some other limit.
  uint32_t count(const char* entity, const char* attrName) {
    // The library helper reads the value first; the checks below then refuse what it may have
    // taken silently. For example, "4294967296" parses to one more than UINT32_MAX and throws,
    // while "+5" or " 5" fail the leading-digit test.
    const char* text = value();
    uint32_t v = XML::get_uint(entity, attrName, name(), text);
    // strtoull sets errno only when it fails, so errno is cleared first to tell a range error from
    // a stale value.
    errno = 0;
    unsigned long long wide =
        std::isdigit(static_cast<unsigned char>(text[0]))
            ? std::strtoull(text, nullptr, 10)
            : 0;
    if (!std::isdigit(static_cast<unsigned char>(text[0])) || errno != 0 ||
        wide > UINT32_MAX)
      throw XML::Exception::format(
          "XML %s: invalid unsigned number in attribute %s (%s) ", entity,
          attrName, text);
    next();
    return v;
  }
  void end(const char* entity) const {
    XML::verify_no_more_attrs(entity, name());
  }

 private:
  const char** _atts;
  size_t _pos = 0;
};

XML::Exception invalidSubentity(const char* parent, const char* child) {
  return XML::Exception::format("XML %s: invalid subentity %s", parent,
                                XML::nullText(child));
}

bool is(const char* name, const char* expected) {
  return name != nullptr && std::strcmp(name, expected) == 0;
}

// Lists of at least this many bytes grow eightfold instead of doubling.
// Every regrowth moves the whole list into fresh memory, and each fresh page
// costs a fault; capacity that is never filled is never touched, so a large
// list (a full connection map has tens of thousands of entries) wastes
// address space only.
constexpr size_t kLargeListBytes = 64u << 10;

// The child is read in place; a refused attribute list leaves no entry.
template <class T>
XML::Serializable* appendChild(std::vector<T>& list, const char** atts) {
  // Growth happens only when the list is full and its size in bytes has reached 64 KiB. For
  // example, 1024 entries of 64 bytes fill exactly 64 KiB, and the list is then reserved for 8192
  // entries; smaller lists use the vector's usual growth.
  if (list.size() == list.capacity() &&
      list.size() * sizeof(T) >= kLargeListBytes)
    list.reserve(list.size() * 8);
  // The entry is default-constructed first and its attributes are read into it in place.
  list.emplace_back();
  try {
    list.back().setAttributes(atts);
  } catch (...) {
    // Removes the half-read entry before rethrowing, so a refused element leaves the list as it
    // was.
    list.pop_back();
    throw;
  }
  // The pointer goes into the vector's storage, so the next append to this same list may
  // invalidate it.
  return &list.back();
}

template <class T>
void writeList(std::ostream& out, std::vector<T>& list) {
  for (T& entry : list) entry.write(out);
}

}  // namespace

// ---- Norv_Topology

void Norv_Topology::setAttributes(const char** atts) {
  AttrCursor a(atts);
  version = a.string("Norv_Topology", "version");
  a.end("Norv_Topology");
}

XML::Serializable* Norv_Topology::createSubentity(const char* name,
                                                  const char** atts) {
  XML::Serializable* section = nullptr;
  // Sections are embedded objects rather than list entries, so a section that appears twice feeds
  // the same object, and its children pile up in one list.
  if (is(name, "hardware"))
    section = &hardwareSection;
  else if (is(name, "processManagement"))
    section = &processManagementSection;
  else if (is(name, "topology"))
    section = &topologySection;
  else if (is(name, "communications"))
    section = &communicationsSection;
  else
    throw invalidSubentity("Norv_Topology", name);
  // The sections keep the default, which refuses any attribute.
  section->setAttributes(atts);
  return section;
}

void Norv_Topology::write(std::ostream& out) {
  out << "<Norv_Topology";
  // The root writes only its version attribute, whatever name the root element had in the file.
  XML::put_attr(out, "Norv_Topology", "version", version);
  out << " >\n";
  hardwareSection.write(out);
  out << '\n';
  processManagementSection.write(out);
  out << '\n';
  topologySection.write(out);
  out << '\n';
  communicationsSection.write(out);
  out << '\n';
  out << "</Norv_Topology >\n";
}

// ---- hardware and de

XML::Serializable* hardware::createSubentity(const char* name,
                                             const char** atts) {
  if (!is(name, "de")) throw invalidSubentity("hardware", name);
  // Only the element type is checked here; each entry's own setAttributes decides what it accepts.
  return appendChild(des, atts);
}

void hardware::write(std::ostream& out) {
  out << "<hardware >\n";
  writeList(out, des);
  out << "</hardware >\n";
}

void de::setAttributes(const char** atts) {
  AttrCursor a(atts);
  name = a.string("de", "name");
  type = a.string("de", "type");
  // numProcess is recognised only right after type, and affinity only after that. An optional
  // attribute in any other position is left for the end check.
  if (a.at("numProcess")) numProcess = a.count("de", "numProcess");
  if (a.at("affinity")) affinity = a.string("de", "affinity");
  a.end("de");
}

XML::Serializable* de::createSubentity(const char* childName,
                                       const char** atts) {
  if (!is(childName, "de")) throw invalidSubentity("de", childName);
  // Nested elements go into this element's own list, so the tree keeps the file's nesting to any
  // depth.
  return appendChild(nested, atts);
}

void de::write(std::ostream& out) {
  out << "<de";
  XML::put_attr(out, "de", "name", name);
  XML::put_attr(out, "de", "type", type);
  XML::put_attr(out, "de", "numProcess", numProcess);
  XML::put_attr(out, "de", "affinity", affinity);
  out << " >\n";
  writeList(out, nested);
  out << "</de >\n";
}

// ---- processManagement and mgtDe

XML::Serializable* processManagement::createSubentity(const char* name,
                                                      const char** atts) {
  if (!is(name, "mgtDe")) throw invalidSubentity("processManagement", name);
  return appendChild(mgtDes, atts);
}

void processManagement::write(std::ostream& out) {
  out << "<processManagement >\n";
  writeList(out, mgtDes);
  out << "</processManagement >\n";
}

void mgtDe::setAttributes(const char** atts) {
  AttrCursor a(atts);
  deName = a.string("mgtDe", "deName");
  fabric = a.string("mgtDe", "fabric");
  connInfo = a.string("mgtDe", "connInfo");
  a.end("mgtDe");
}

void mgtDe::write(std::ostream& out) {
  out << "<mgtDe";
  XML::put_attr(out, "mgtDe", "deName", deName);
  XML::put_attr(out, "mgtDe", "fabric", fabric);
  XML::put_attr(out, "mgtDe", "connInfo", connInfo);
  out << " />\n";
}

// ---- topology and canReserve

XML::Serializable* topology::createSubentity(const char* name,
                                             const char** atts) {
  if (!is(name, "canReserve")) throw invalidSubentity("topology", name);
  return appendChild(canReserves, atts);
}

void topology::write(std::ostream& out) {
  out << "<topology >\n";
  writeList(out, canReserves);
  out << "</topology >\n";
}

void canReserve::setAttributes(const char** atts) {
  AttrCursor a(atts);
  he = a.string("canReserve", "he");
  ae = a.string("canReserve", "ae");
  // When "only" is absent, the default false stays in place.
  if (a.at("only")) only = a.boolean("canReserve", "only");
  a.end("canReserve");
}

void canReserve::write(std::ostream& out) {
  out << "<canReserve";
  XML::put_attr(out, "canReserve", "he", he);
  XML::put_attr(out, "canReserve", "ae", ae);
  XML::put_attr(out, "canReserve", "only", only);
  out << " />\n";
}

// ---- communications

XML::Serializable* communications::createSubentity(const char* name,
                                                   const char** atts) {
  if (is(name, "fabrics")) {
    // A repeated "fabrics" element replaces the default with its own value, while its fabric
    // children are appended to the one list.
    fabricsSection.setAttributes(atts);
    return &fabricsSection;
  }
  if (is(name, "connections")) {
    // connections has no attribute reader of its own, so the default one is used, and it refuses
    // any attribute.
    connectionsSection.setAttributes(atts);
    return &connectionsSection;
  }
  throw invalidSubentity("communications", name);
}

void communications::write(std::ostream& out) {
  out << "<communications >\n";
  fabricsSection.write(out);
  out << '\n';
  connectionsSection.write(out);
  out << '\n';
  out << "</communications >\n";
}

void fabrics::setAttributes(const char** atts) {
  AttrCursor a(atts);
  defaultFabric = a.string("fabrics", "default");
  a.end("fabrics");
}

XML::Serializable* fabrics::createSubentity(const char* name,
                                            const char** atts) {
  if (!is(name, "fabric")) throw invalidSubentity("fabrics", name);
  return appendChild(fabricList, atts);
}

void fabrics::write(std::ostream& out) {
  out << "<fabrics";
  XML::put_attr(out, "fabrics", "default", defaultFabric);
  out << " >\n";
  writeList(out, fabricList);
  out << "</fabrics >\n";
}

void fabric::setAttributes(const char** atts) {
  AttrCursor a(atts);
  type = a.string("fabric", "type");
  device = a.string("fabric", "device");
  // initInfo is optional; when it is absent, the field keeps its empty value.
  if (a.at("initInfo")) initInfo = a.string("fabric", "initInfo");
  a.end("fabric");
}

void fabric::write(std::ostream& out) {
  out << "<fabric";
  XML::put_attr(out, "fabric", "type", type);
  XML::put_attr(out, "fabric", "device", device);
  XML::put_attr(out, "fabric", "initInfo", initInfo);
  out << " />\n";
}

// ---- connections

XML::Serializable* connections::createSubentity(const char* name,
                                                const char** atts) {
  if (!is(name, "connection")) throw invalidSubentity("connections", name);
  // Connections of a file usually list the same fabrics: give the new one
  // room for as many as the previous one (closed by now) has.
  const size_t fabricsBefore =
      connectionList.empty() ? 0 : connectionList.back().forFabrics.size();
  XML::Serializable* added = appendChild(connectionList, atts);
  // This runs only after appendChild has accepted the attributes, so a refused connection reserves
  // nothing.
  connectionList.back().forFabrics.reserve(fabricsBefore);
  return added;
}

void connections::write(std::ostream& out) {
  out << "<connections >\n";
  writeList(out, connectionList);
  out << "</connections >\n";
}

void connection::setAttributes(const char** atts) {
  AttrCursor a(atts);
  endPt1 = a.string("connection", "endPt1");
  endPt2 = a.string("connection", "endPt2");
  a.end("connection");
}

XML::Serializable* connection::createSubentity(const char* name,
                                               const char** atts) {
  if (!is(name, "forFabric")) throw invalidSubentity("connection", name);
  return appendChild(forFabrics, atts);
}

void connection::write(std::ostream& out) {
  out << "<connection";
  XML::put_attr(out, "connection", "endPt1", endPt1);
  XML::put_attr(out, "connection", "endPt2", endPt2);
  out << " >\n";
  writeList(out, forFabrics);
  out << "</connection >\n";
}

void forFabric::setAttributes(const char** atts) {
  AttrCursor a(atts);
  type = a.string("forFabric", "type");
  a.end("forFabric");
}

XML::Serializable* forFabric::createSubentity(const char* name,
                                              const char** atts) {
  if (is(name, "from1to2")) {
    // Both directions are embedded objects, so a repeated from1to2 or from2to1 simply overwrites
    // connInfo.
    path1to2.setAttributes(atts);
    return &path1to2;
  }
  if (is(name, "from2to1")) {
    path2to1.setAttributes(atts);
    return &path2to1;
  }
  throw invalidSubentity("forFabric", name);
}

void forFabric::write(std::ostream& out) {
  out << "<forFabric";
  XML::put_attr(out, "forFabric", "type", type);
  out << " >\n";
  // Both directions are always written, even when the file gave only one, so an absent direction
  // comes back with an empty connInfo.
  path1to2.write(out);
  out << '\n';
  path2to1.write(out);
  out << '\n';
  out << "</forFabric >\n";
}

void from1to2::setAttributes(const char** atts) {
  AttrCursor a(atts);
  connInfo = a.string("from1to2", "connInfo");
  a.end("from1to2");
}

void from1to2::write(std::ostream& out) {
  out << "<from1to2";
  XML::put_attr(out, "from1to2", "connInfo", connInfo);
  out << " />\n";
}

void from2to1::setAttributes(const char** atts) {
  AttrCursor a(atts);
  connInfo = a.string("from2to1", "connInfo");
  a.end("from2to1");
}

void from2to1::write(std::ostream& out) {
  out << "<from2to1";
  XML::put_attr(out, "from2to1", "connInfo", connInfo);
  out << " />\n";
}
