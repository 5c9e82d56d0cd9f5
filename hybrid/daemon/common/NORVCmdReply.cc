/*
 * Builds outgoing replies and reads incoming ones. Outgoing constructors start from an empty
 * datastream. build() puts the status variable first with the placeholder " ", and setReturnCode()
 * then replaces it. An error-number variable follows only when the error is non-zero. The
 * received-reply constructor reads the status and the error number back from the peer's
 * datastream.
 */
#include "common/NORVCmdReply.h"

#include <cstdlib>
#include <cstring>

#include "common/GDSIds.h"
#include "common/NumberFormat.h"

namespace {

// Marks the status variable's ID as a reply: command 0x0012 is answered with ID 0x8012.
constexpr uint16_t kReplyBit = 0x8000;

// The ID of a command's first variable; a command without one is a
// programming error and aborts in the pointer check.
uint16_t firstId(const GDSDatastream& ds) {
  Ptr<GDSVariable> first = ds.empty() ? Ptr<GDSVariable>() : ds[0];
  return first->getId();
}

}  // namespace

NORVCmdReply::NORVCmdReply(const NORVCmd& cmd, int rc, int err)
    : NORVCmdBase(GDSDatastream(), cmd.socket) {
  build(firstId(cmd.datastream), rc, err);
}

NORVCmdReply::NORVCmdReply(const Ptr<NORVCmd>& cmd, int rc, int err)
    : NORVCmdReply(*cmd, rc, err) {}

NORVCmdReply::NORVCmdReply(unsigned short commandId, int rc,
                           const Ptr<GDSSocket>& socket, int err)
    : NORVCmdBase(GDSDatastream(), socket) {
  build(commandId, rc, err);
}

NORVCmdReply::NORVCmdReply(const GDSDatastream& received,
                           const Ptr<GDSSocket>& socket)
    : NORVCmdBase(received, socket) {
  if (!datastream.empty()) {
    const GDSVariable& status = *datastream[0];
    if ((status.getId() & kReplyBit) != 0 && status.getLength() == 2) {
      // Compares two bytes, so the value must be "1" or "0" with its terminating zero byte;
      // anything else leaves returnCode at kNotSet.
      if (std::memcmp(status.getData(), "1", 2) == 0) returnCode = kSuccess;
      else if (std::memcmp(status.getData(), "0", 2) == 0) returnCode = kFailure;
    }
  }
  Ptr<GDSVariable> err = datastream.find(NORVD_CMD_RSP_ERRNO);
  if (!err.isNull()) {
    errNo = readSigned32(err->getString(), 10);
  }
}

void NORVCmdReply::build(uint16_t commandId, int rc, int err) {
  datastream.push_back(
      new GDSVariable(static_cast<uint16_t>(commandId | kReplyBit), " "));
  // An rc below -1 returns early here, so the status keeps " " and returnCode keeps its default
  // kNotSet.
  setReturnCode(rc);
  errNo = err;
  if (err != 0) {
    datastream.push_back(
        new GDSVariable(NORVD_CMD_RSP_ERRNO, toString(static_cast<long>(err)).c_str()));
  }
}

void NORVCmdReply::setReturnCode(int rc) {
  const char* status;
  if (rc == 0) {
    returnCode = kSuccess;
    status = "1";
  } else if (rc > 0) {
    returnCode = kNotSet;
    status = " ";
  } else if (rc == -1) {
    returnCode = kFailure;
    status = "0";
  } else {
    return;
  }
  if (!datastream.empty()) {
    // Variables are immutable: the status variable is replaced.
    datastream[0] = new GDSVariable(datastream[0]->getId(), status);
  }
}

NORVCmdReplyPtr NORVCmdReply::execute() { return NORVCmdReplyPtr(this); }
