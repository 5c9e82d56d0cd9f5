#include "hnorvd/FakeBlades.h"

#include <stdexcept>

#include "common/GDSSocket.h"

namespace norvtest {

const char* const kFakeBladeAddresses[2] = {"127.0.0.2", "127.0.0.3"};

std::string twoBladeTopology() {
  std::string t =
      "<Norv_Topology version='2.0'><hardware>"
      "<de name='h' type='NORV_DE_KALVEX'><de name='c1' type='NORV_DE_KALVEX_CORE'/></de>"
      "<de name='b1' type='NORV_DE_VORNBLADE'><de name='p1' type='NORV_DE_OMX'/></de>"
      "<de name='b2' type='NORV_DE_VORNBLADE'><de name='p2' type='NORV_DE_OMX'/></de>"
      "</hardware><processManagement><mgtDe deName='h' fabric='IP' connInfo='127.0.0.1'/>";
  t += std::string("<mgtDe deName='b1' fabric='IP' connInfo='") + kFakeBladeAddresses[0] + "'/>";
  t += std::string("<mgtDe deName='b2' fabric='IP' connInfo='") + kFakeBladeAddresses[1] + "'/>";
  t += "</processManagement>"
       "<topology><canReserve he='c1' ae='b1'/><canReserve he='c1' ae='b2'/></topology>"
       "<communications><fabrics default='IP'><fabric type='IP' device='TCP'/></fabrics>"
       "<connections>";
  for (const char* p : {"p1", "p2"}) {
    t += std::string("<connection endPt1='c1' endPt2='") + p +
         "'><forFabric type='IP'><from1to2 connInfo='10.0.0.2'/>"
         "<from2to1 connInfo='10.0.0.1'/></forFabric></connection>";
  }
  return t + "</connections></communications></Norv_Topology>\n";
}

FakeBlades::FakeBlades(const std::vector<AnswerFn>& answers) {
  // The first service picks a free port; the others need the same one on
  // their own address, which something else may hold: then start over.
  for (int attempt = 0; attempt < 20; ++attempt) {
    _services.clear();
    _port = 0;
    try {
      for (size_t i = 0; i < answers.size() && i < 2; ++i) {
        if (!answers[i]) continue;
        _services.emplace_back(new EchoService(answers[i], kFakeBladeAddresses[i], _port));
        _port = _services.back()->port();
      }
    } catch (const GDSSocket::Error&) {
      continue;
    }
    // With no blade listening any unused port will do; the listener's own
    // is as good as any.
    if (_port == 0) _port = EchoService().port();
    _portSetting.reset(new PropertyOverride("anorvd_port", std::to_string(_port)));
    return;
  }
  throw std::runtime_error("no port free on every fake blade address");
}

}  // namespace norvtest
