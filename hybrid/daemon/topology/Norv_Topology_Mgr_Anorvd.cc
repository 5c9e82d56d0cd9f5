// Connections from the daemon to the accelerator-side daemon of a blade.
#include <syslog.h>

#include <cerrno>
#include <cstdint>
#include <string>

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
  // Read 32 bits wide: a wider reading cut down to an int would turn a
  // mistyped 4295001863 into port 34567, a connection to the wrong service.
  const std::string portText = norvProperties().get("anorvd_port");
  const int32_t port = readSigned32(portText.c_str(), 10);
  if (port < 1 || port > 65535) {
    Log::get() << LogLevel(LOG_ERR) << "connect_anorvd: invalid anorvd_port " << portText
               << endlog;
    errno = EINVAL;
    return Ptr<GDSSocketClient>();
  }
  // Processors and cores carry their blade's or host's management address,
  // so this reaches the anorvd of the element's blade.
  try {
    return Ptr<GDSSocketClient>(new GDSSocketClient(element->mgmt_ip.c_str(), port));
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
