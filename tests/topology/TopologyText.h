#ifndef NORV_TESTS_TOPOLOGY_TOPOLOGYTEXT_H
#define NORV_TESTS_TOPOLOGY_TOPOLOGYTEXT_H

#include <string>
#include <utility>
#include <vector>

// Topology file texts for tests: connection sections and whole generated
// files. Text only, so that tests of the validator process can use it too.

namespace norvtest {

// One channel pair of a connection: core, processor, fabric.
struct Channel {
  std::string core;
  std::string omx;
  std::string fabric;
};

// Connection elements for the given pairs. Addresses name their direction:
// from1to2 is "to-<omx>-from-<core>-<fabric>", from2to1 the reverse.
inline std::string connectionsXml(const std::vector<Channel>& channels) {
  std::string xml = "<connections>";
  for (const Channel& c : channels) {
    xml += "<connection endPt1='" + c.core + "' endPt2='" + c.omx +
           "'><forFabric type='" + c.fabric + "'><from1to2 connInfo='to-" +
           c.omx + "-from-" + c.core + "-" + c.fabric +
           "'/><from2to1 connInfo='to-" + c.core + "-from-" + c.omx + "-" +
           c.fabric + "'/></forFabric></connection>";
  }
  return xml + "</connections>";
}

// Every fabric for every (core, processor) pair.
inline std::vector<Channel> allFabrics(
    const std::vector<std::pair<std::string, std::string>>& pairs,
    const std::vector<std::string>& fabrics) {
  std::vector<Channel> out;
  for (const auto& p : pairs)
    for (const std::string& f : fabrics) out.push_back({p.first, p.second, f});
  return out;
}

// Shape of a generated file: host h with cores c1..cN; blades b1..bM, each
// with processors p<blade>_1..p<blade>_K; fabrics f1..fF (default f1); every
// core may reserve every blade. Every core has channels on every fabric to
// the first `connectedProcessors` processors of each blade, none to the rest.
struct TopologyShape {
  int cores = 1;
  int blades = 1;
  int processorsPerBlade = 1;
  int fabrics = 1;
  int connectedProcessors = 0;
};

inline std::string processorName(int blade, int processor) {
  return "p" + std::to_string(blade) + "_" + std::to_string(processor);
}

// A valid file of that shape (it has coverage warnings unless every
// processor is connected).
inline std::string generatedTopology(const TopologyShape& shape) {
  std::string xml = "<Norv_Topology version='2.0'>\n<hardware>\n"
                    "<de name='h' type='NORV_DE_KALVEX'>";
  for (int c = 1; c <= shape.cores; ++c)
    xml += "<de name='c" + std::to_string(c) + "' type='NORV_DE_KALVEX_CORE'/>";
  xml += "</de>\n";
  for (int b = 1; b <= shape.blades; ++b) {
    xml += "<de name='b" + std::to_string(b) + "' type='NORV_DE_VORNBLADE'>";
    for (int p = 1; p <= shape.processorsPerBlade; ++p)
      xml += "<de name='" + processorName(b, p) + "' type='NORV_DE_OMX'/>";
    xml += "</de>\n";
  }
  xml += "</hardware>\n<processManagement>"
         "<mgtDe deName='h' fabric='IP' connInfo='127.0.0.1'/>";
  for (int b = 1; b <= shape.blades; ++b)
    xml += "<mgtDe deName='b" + std::to_string(b) +
           "' fabric='IP' connInfo='127.0.1." + std::to_string(b) + "'/>";
  xml += "</processManagement>\n<topology>";
  for (int c = 1; c <= shape.cores; ++c)
    for (int b = 1; b <= shape.blades; ++b)
      xml += "<canReserve he='c" + std::to_string(c) + "' ae='b" +
             std::to_string(b) + "'/>";
  xml += "</topology>\n<communications><fabrics default='f1'>";
  std::vector<std::string> fabricNames;
  for (int f = 1; f <= shape.fabrics; ++f) {
    fabricNames.push_back("f" + std::to_string(f));
    xml += "<fabric type='" + fabricNames.back() + "' device='TCP'/>";
  }
  xml += "</fabrics>\n";
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int c = 1; c <= shape.cores; ++c)
    for (int b = 1; b <= shape.blades; ++b)
      for (int p = 1; p <= shape.connectedProcessors; ++p)
        pairs.emplace_back("c" + std::to_string(c), processorName(b, p));
  xml += connectionsXml(allFabrics(pairs, fabricNames));
  return xml + "</communications>\n</Norv_Topology>\n";
}

}  // namespace norvtest

#endif
