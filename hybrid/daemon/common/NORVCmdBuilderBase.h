#ifndef NORV_COMMON_NORVCMDBUILDERBASE_H
#define NORV_COMMON_NORVCMDBUILDERBASE_H

#include "common/GDSDatastream.h"
#include "common/GDSSocket.h"
#include "common/NORVCmdBase.h"
#include "common/Ptr.h"

// Makes the command object for a received request datastream. One builder
// per connection-serving loop, used by that loop's thread.
class NORVCmdBuilderBase {
 public:
  virtual ~NORVCmdBuilderBase() = default;
  virtual Ptr<NORVCmdBase> build(GDSDatastream& ds,
                                 Ptr<GDSSocket>& socket) = 0;
};

#endif
