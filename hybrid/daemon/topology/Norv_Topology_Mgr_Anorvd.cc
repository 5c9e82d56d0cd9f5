// Connections from the daemon to the accelerator-side daemon of a blade.
#include <syslog.h>

#include <cerrno>
#include <cstdlib>

#include "common/GDSSocketClient.h"
#include "common/Log.h"
#include "common/NORVErrors.h"
#include "common/Norv_Properties.h"
#include "common/NumberFormat.h"
#include "topology/Norv_Topology_Mgr.h"

Ptr<GDSSocketClient> Norv_Topology_Mgr::connect_anorvd(uint32_t de_id) {
  Norv_Topology_Element* element = find_element(de_id);
  if (element == nullptr) {
    Log::get() << LogLevel(LOG_ALERT) << "Component not found for de_id " << deidString(de_id)
               << endlog;
    errno = NORVD_ERR_INVALID_ARG;
    return Ptr<GDSSocketClient>();
  }
  // Processors and cores carry their blade's or host's management address,
  // so this reaches the anorvd of the element's blade.
  const long port = std::strtol(norvProperties().get("anorvd_port").c_str(), nullptr, 10);
  try {
    return Ptr<GDSSocketClient>(
        new GDSSocketClient(element->mgmt_ip.c_str(), static_cast<int>(port)));
  } catch (const GDSSocket::Error& e) {
    errno = e.getErrno();
    return Ptr<GDSSocketClient>();
  }
}

std::vector<Ptr<GDSSocketClient>> Norv_Topology_Mgr::connect_blades() {
  std::vector<Ptr<GDSSocketClient>> clients;
  for (const Norv_Topology_VornBlade& blade : blades) {
    Ptr<GDSSocketClient> client = connect_anorvd(blade.id);
    if (!client.isNull()) clients.push_back(client);
  }
  return clients;
}
