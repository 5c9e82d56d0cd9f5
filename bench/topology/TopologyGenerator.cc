/*
 * Writes a topology document to the stream in one pass. It has a host of s.cores cores, s.blades
 * blades of s.processorsPerBlade processors each, one management entry per blade, a reservation of
 * every blade by every core, and s.fabrics fabrics. Each core connects to each processor, with one
 * address pair per fabric, so output grows with cores × blades × processors × fabrics.
 */
#include "TopologyGenerator.h"

#include <string>

namespace {

// Fabric 0 is IP, matching the fabrics default and the management fabric; the rest are F1, F2 and
// so on.
std::string fabricName(int f) { return f == 0 ? "IP" : "F" + std::to_string(f); }

}  // namespace

void generateTopology(std::ostream& out, const TopologyShape& s) {
  out << "<?xml version='1.0'?>\n<Norv_Topology version='2.0'>\n<hardware>\n"
      << "  <de name='host' type='NORV_DE_KALVEX' numProcess='64'>\n";
  for (int c = 1; c <= s.cores; ++c)
    out << "    <de name='core" << c << "' type='NORV_DE_KALVEX_CORE'/>\n";
  out << "  </de>\n";
  for (int b = 1; b <= s.blades; ++b) {
    out << "  <de name='blade" << b << "' type='NORV_DE_VORNBLADE' numProcess='16'>\n";
    // The one-bit affinity mask repeats every 32 processors: p = 1 gives 0x1, p = 5 gives 0x10,
    // and p = 33 gives 0x1 again. std::dec restores decimal output for the numbers written after
    // it.
    for (int p = 1; p <= s.processorsPerBlade; ++p)
      out << "    <de name='b" << b << "p" << p
          << "' type='NORV_DE_OMX' numProcess='4' affinity='0x" << std::hex
          << (1u << ((p - 1) % 32)) << std::dec << "'/>\n";
    out << "  </de>\n";
  }
  out << "</hardware>\n<processManagement>\n"
      << "  <mgtDe deName='host' fabric='IP' connInfo='127.0.0.1'/>\n";
  for (int b = 1; b <= s.blades; ++b)
    out << "  <mgtDe deName='blade" << b << "' fabric='IP' connInfo='127.0."
        << (b + 1) / 256 << '.' << (b + 1) % 256 << "'/>\n";
  out << "</processManagement>\n<topology>\n";
  for (int c = 1; c <= s.cores; ++c)
    for (int b = 1; b <= s.blades; ++b)
      out << "  <canReserve he='core" << c << "' ae='blade" << b << "'/>\n";
  out << "</topology>\n<communications>\n  <fabrics default='IP'>\n";
  for (int f = 0; f < s.fabrics; ++f)
    out << "    <fabric type='" << fabricName(f) << "' device='"
        << (f == 0 ? "TCP" : "DM") << "' initInfo='generated'/>\n";
  out << "  </fabrics>\n  <connections>\n";
  for (int c = 1; c <= s.cores; ++c) {
    for (int b = 1; b <= s.blades; ++b) {
      for (int p = 1; p <= s.processorsPerBlade; ++p) {
        out << "    <connection endPt1='core" << c << "' endPt2='b" << b << "p" << p
            << "'>\n";
        for (int f = 0; f < s.fabrics; ++f)
          out << "      <forFabric type='" << fabricName(f) << "'>"
              << "<from1to2 connInfo='10." << b << '.' << p << '.' << f << "'/>"
              << "<from2to1 connInfo='10.0." << c << '.' << f << "'/></forFabric>\n";
        out << "    </connection>\n";
      }
    }
  }
  out << "  </connections>\n</communications>\n</Norv_Topology>\n";
}
