#ifndef NORV_COMMON_NORVCMDREPLY_H
#define NORV_COMMON_NORVCMDREPLY_H

#include <cstdint>

#include "common/NORVCmd.h"
#include "common/NORVCmdBase.h"

// A reply: a status variable (the command's first ID with bit 0x8000; value
// "1" success, "0" failure, " " not set), then the error number variable
// (ID 2) when there is one, then the command's own result variables. Used by
// one thread.
class NORVCmdReply : public NORVCmdBase {
 public:
  static constexpr int kSuccess = 0;
  static constexpr int kFailure = -1;
  static constexpr int kNotSet = 1;

  // The reply to `cmd`: return code 0 or -1 with an error number (0: none).
  // A command with no first variable aborts.
  NORVCmdReply(const NORVCmd& cmd, int returnCode, int errNo);
  NORVCmdReply(const Ptr<NORVCmd>& cmd, int returnCode, int errNo);
  // The reply to the command with ID `commandId`, sent on `socket`.
  NORVCmdReply(unsigned short commandId, int returnCode,
               const Ptr<GDSSocket>& socket, int errNo);
  // Wraps a peer's reply, taking the return code and error number from it.
  NORVCmdReply(const GDSDatastream& received, const Ptr<GDSSocket>& socket);

  // 0: success ("1"); positive: not set (" "); -1: failure ("0"); other
  // negative values change nothing. With an empty datastream only
  // returnCode changes.
  void setReturnCode(int rc);

  // Returns this reply.
  NORVCmdReplyPtr execute() override;

  int32_t returnCode = kNotSet;  // 0, -1 or 1, nothing else
  int32_t errNo = 0;             // a system errno or a NORVErrors.h number

 private:
  void build(uint16_t commandId, int returnCode, int errNo);
};

#endif
