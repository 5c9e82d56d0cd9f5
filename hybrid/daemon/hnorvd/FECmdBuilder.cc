#include "hnorvd/FECmdBuilder.h"

#include <cstdint>

#include "common/GDSIds.h"
#include "common/NORVCmd_unknown.h"
#include "hnorvd/FECmd_quit.h"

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
