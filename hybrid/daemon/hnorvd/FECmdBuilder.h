#ifndef NORV_HNORVD_FECMDBUILDER_H
#define NORV_HNORVD_FECMDBUILDER_H

#include "common/NORVCmdBuilderBase.h"

// Turns a received request into the command that answers it, chosen by the
// GDS ID of its first variable; IDs without a command class (and an empty
// datastream) give NORVCmd_unknown. Holds no state; each connection server
// keeps its own.
class FECmdBuilder : public NORVCmdBuilderBase {
 public:
  // Never returns null. The datastream is copied (sharing its variables).
  Ptr<NORVCmdBase> build(GDSDatastream& ds, Ptr<GDSSocket>& socket) override;
};

#endif
