#ifndef NORV_TOPOLOGY_NORV_TOPOLOGY_H
#define NORV_TOPOLOGY_NORV_TOPOLOGY_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "xml/library/Serializable.h"

// The object tree of the topology file: one class per element, each reading
// its own attributes positionally, creating the children it allows and
// writing itself back as XML. The tree only records what the file says; the
// topology manager checks what it means. Lists hold their entries by value in
// file order; every class is copyable (deep copies).
// A tree is used by one thread at a time; once loaded it is never changed.

// A hardware element (host, core, blade or processor) with its nested ones.
class de : public XML::Serializable {
 public:
  XML::Serializable* createSubentity(const char* name,
                                     const char** atts) override;
  void setAttributes(const char** atts) override;
  void write(std::ostream& out) override;

  std::string name;
  std::string type;
  uint32_t numProcess = 0;  // 0 when absent
  std::string affinity;     // empty when absent
  std::vector<de> nested;
};

class hardware : public XML::Serializable {
 public:
  XML::Serializable* createSubentity(const char* name,
                                     const char** atts) override;
  void write(std::ostream& out) override;

  std::vector<de> des;
};

// The management address of the host or of one blade.
class mgtDe : public XML::Serializable {
 public:
  void setAttributes(const char** atts) override;
  void write(std::ostream& out) override;

  std::string deName;
  std::string fabric;
  std::string connInfo;
};

class processManagement : public XML::Serializable {
 public:
  XML::Serializable* createSubentity(const char* name,
                                     const char** atts) override;
  void write(std::ostream& out) override;

  std::vector<mgtDe> mgtDes;
};

// One host core's right to reserve a blade or a processor.
class canReserve : public XML::Serializable {
 public:
  void setAttributes(const char** atts) override;
  void write(std::ostream& out) override;

  std::string he;
  std::string ae;
  bool only = false;
};

class topology : public XML::Serializable {
 public:
  XML::Serializable* createSubentity(const char* name,
                                     const char** atts) override;
  void write(std::ostream& out) override;

  std::vector<canReserve> canReserves;
};

class fabric : public XML::Serializable {
 public:
  void setAttributes(const char** atts) override;
  void write(std::ostream& out) override;

  std::string type;
  std::string device;
  std::string initInfo;  // empty when absent
};

class fabrics : public XML::Serializable {
 public:
  XML::Serializable* createSubentity(const char* name,
                                     const char** atts) override;
  // Reads "default"; every "fabrics" element of the file sets it again.
  void setAttributes(const char** atts) override;
  void write(std::ostream& out) override;

  std::string defaultFabric;
  std::vector<fabric> fabricList;
};

class from1to2 : public XML::Serializable {
 public:
  void setAttributes(const char** atts) override;
  void write(std::ostream& out) override;

  std::string connInfo;
};

class from2to1 : public XML::Serializable {
 public:
  void setAttributes(const char** atts) override;
  void write(std::ostream& out) override;

  std::string connInfo;
};

// The channel addresses of one connection on one fabric, one per direction.
class forFabric : public XML::Serializable {
 public:
  XML::Serializable* createSubentity(const char* name,
                                     const char** atts) override;
  void setAttributes(const char** atts) override;
  void write(std::ostream& out) override;

  std::string type;
  class from1to2 path1to2;
  class from2to1 path2to1;
};

// A host core (endPt1) and a processor (endPt2) with their channels.
class connection : public XML::Serializable {
 public:
  XML::Serializable* createSubentity(const char* name,
                                     const char** atts) override;
  void setAttributes(const char** atts) override;
  void write(std::ostream& out) override;

  std::string endPt1;
  std::string endPt2;
  std::vector<forFabric> forFabrics;
};

class connections : public XML::Serializable {
 public:
  XML::Serializable* createSubentity(const char* name,
                                     const char** atts) override;
  void write(std::ostream& out) override;

  std::vector<connection> connectionList;
};

class communications : public XML::Serializable {
 public:
  XML::Serializable* createSubentity(const char* name,
                                     const char** atts) override;
  void write(std::ostream& out) override;

  class fabrics fabricsSection;
  class connections connectionsSection;
};

// The root of the file. Whatever the root element is called, its attributes
// are read as these; repeated sections all feed the same embedded object.
class Norv_Topology : public XML::Serializable {
 public:
  XML::Serializable* createSubentity(const char* name,
                                     const char** atts) override;
  void setAttributes(const char** atts) override;
  void write(std::ostream& out) override;

  std::string version;
  class hardware hardwareSection;
  class processManagement processManagementSection;
  class topology topologySection;
  class communications communicationsSection;
};

#endif
