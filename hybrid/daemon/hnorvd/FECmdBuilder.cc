/*
 * Maps a request to its command class. A fixed table pairs each GDS ID with a factory that
 * constructs that class from the datastream and socket, and build() scans the table for the ID of
 * the request's first variable. The first matching row wins; an empty datastream or an ID with no
 * row gives NORVCmd_unknown. Neither the table nor the factories hold state.
 */
#include "hnorvd/FECmdBuilder.h"

#include <cstdint>

#include "common/GDSIds.h"
#include "common/NORVCmd_unknown.h"
#include "hnorvd/FECmd_AeVerify.h"
#include "hnorvd/FECmd_begin_xfer.h"
#include "hnorvd/FECmd_deid_to_dmlid.h"
#include "hnorvd/FECmd_debug.h"
#include "hnorvd/FECmd_dml_ready.h"
#include "hnorvd/FECmd_dmlid_to_deid.h"
#include "hnorvd/FECmd_exec.h"
#include "hnorvd/FECmd_exit.h"
#include "hnorvd/FECmd_get_fabric.h"
#include "hnorvd/FECmd_get_fabrics.h"
#include "hnorvd/FECmd_get_netaddr.h"
#include "hnorvd/FECmd_init.h"
#include "hnorvd/FECmd_query_reserve.h"
#include "hnorvd/FECmd_query_supported_processes.h"
#include "hnorvd/FECmd_quit.h"
#include "hnorvd/FECmd_register_listener.h"
#include "hnorvd/FECmd_registry_get.h"
#include "hnorvd/FECmd_registry_set.h"
#include "hnorvd/FECmd_release.h"
#include "hnorvd/FECmd_reserve.h"
#include "hnorvd/FECmd_sigchld.h"
#include "hnorvd/FECmd_sigevt.h"
#include "hnorvd/FECmd_terminate.h"
#include "hnorvd/FECmd_xfer.h"

namespace {

using Factory = NORVCmd* (*)(const GDSDatastream&, const Ptr<GDSSocket>&);

// One instantiation per command class gives every row the same function-pointer type, Factory; C
// must be constructible from a datastream and a socket.
template <class C>
NORVCmd* make(const GDSDatastream& ds, const Ptr<GDSSocket>& socket) {
  return new C(ds, socket);
}

// One row per request the daemon serves.
const struct {
  // Compared with the ID of the request's first variable.
  uint16_t id;
  Factory factory;
} kCommandTable[] = {
    {NORVD_CMD_INIT, make<FECmd_init>},
    {NORVD_CMD_EXIT, make<FECmd_exit>},
    {NORVD_CMD_RESERVE, make<FECmd_reserve>},
    {NORVD_CMD_RELEASE, make<FECmd_release>},
    {NORVD_CMD_EXEC, make<FECmd_exec>},
    {NORVD_CMD_TERMINATE, make<FECmd_terminate>},
    {NORVD_CMD_DML_STATUS, make<FECmd_dml_ready>},
    {NORVD_CMD_SIGCHLD, make<FECmd_sigchld>},
    {NORVD_CMD_REGISTER_LISTENER, make<FECmd_register_listener>},
    {NORVD_CMD_SIGEVT, make<FECmd_sigevt>},
    {NORVD_CMD_QUERY_RESERVE, make<FECmd_query_reserve>},
    {NORVD_CMD_AE_VERIFY, make<FECmd_AeVerify>},
    {NORVD_CMD_QUIT, make<FECmd_quit>},
    {NORVD_CMD_REGISTRY_SET, make<FECmd_registry_set>},
    {NORVD_CMD_REGISTRY_GET, make<FECmd_registry_get>},
    {NORVD_CMD_DMLID_TO_DEID, make<FECmd_dmlid_to_deid>},
    {NORVD_CMD_DEID_TO_DMLID, make<FECmd_deid_to_dmlid>},
    {NORVD_CMD_GET_NETWORK_ADDR, make<FECmd_get_netaddr>},
    {NORVD_CMD_QUERY_SUPPORTED_PROCESSES, make<FECmd_query_supported_processes>},
    {NORVD_CMD_GET_FABRICS, make<FECmd_get_fabrics>},
    {NORVD_CMD_GET_FABRIC, make<FECmd_get_fabric>},
    {NORVD_CMD_DEBUG, make<FECmd_debug>},
    {NORVD_CMD_XFER, make<FECmd_xfer>},
    {NORVD_CMD_BEGIN_XFER, make<FECmd_begin_xfer>},
};

}  // namespace

Ptr<NORVCmdBase> FECmdBuilder::build(GDSDatastream& ds, Ptr<GDSSocket>& socket) {
  // Checked first because an empty datastream has no front variable to read an ID from.
  if (!ds.empty()) {
    const uint16_t id = ds.front()->getId();
    // A linear search over the 24 rows; if an ID appeared twice, only its first row would ever be
    // reached.
    for (const auto& row : kCommandTable)
      if (row.id == id) return Ptr<NORVCmdBase>(row.factory(ds, socket));
  }
  // Reached both for an empty datastream and for an ID that no row lists, such as an ID defined in
  // GDSIds but given no table row.
  return Ptr<NORVCmdBase>(new NORVCmd_unknown(ds, socket));
}
