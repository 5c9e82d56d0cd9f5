#include "hnorvd/FECmdBuilder.h"

#include <cstdint>

#include "common/GDSIds.h"
#include "common/NORVCmd_unknown.h"
#include "hnorvd/FECmd_exit.h"
#include "hnorvd/FECmd_init.h"
#include "hnorvd/FECmd_query_reserve.h"
#include "hnorvd/FECmd_quit.h"
#include "hnorvd/FECmd_release.h"
#include "hnorvd/FECmd_reserve.h"

namespace {

using Factory = NORVCmd* (*)(const GDSDatastream&, const Ptr<GDSSocket>&);

template <class C>
NORVCmd* make(const GDSDatastream& ds, const Ptr<GDSSocket>& socket) {
  return new C(ds, socket);
}

// One row per request the daemon serves.
const struct {
  uint16_t id;
  Factory factory;
} kCommandTable[] = {
    {NORVD_CMD_INIT, make<FECmd_init>},
    {NORVD_CMD_EXIT, make<FECmd_exit>},
    {NORVD_CMD_RESERVE, make<FECmd_reserve>},
    {NORVD_CMD_RELEASE, make<FECmd_release>},
    {NORVD_CMD_QUERY_RESERVE, make<FECmd_query_reserve>},
    {NORVD_CMD_QUIT, make<FECmd_quit>},
};

}  // namespace

Ptr<NORVCmdBase> FECmdBuilder::build(GDSDatastream& ds, Ptr<GDSSocket>& socket) {
  if (!ds.empty()) {
    const uint16_t id = ds.front()->getId();
    for (const auto& row : kCommandTable)
      if (row.id == id) return Ptr<NORVCmdBase>(row.factory(ds, socket));
  }
  return Ptr<NORVCmdBase>(new NORVCmd_unknown(ds, socket));
}
