#include "hnorvd/CommandSupport.h"

#include <cstdio>

#include "common/GDSIds.h"
#include "common/Log.h"
#include "common/NumberFormat.h"

NORVCmdReplyPtr failCommand(const NORVCmd& cmd, int level, const std::string& message,
                            int errNo) {
  Log::get() << LogLevel(level) << message << endlog;
  return NORVCmdReplyPtr(new NORVCmdReply(cmd, NORVCmdReply::kFailure, errNo));
}

NORVCmdReplyPtr succeedCommand(const NORVCmd& cmd) {
  return NORVCmdReplyPtr(new NORVCmdReply(cmd, NORVCmdReply::kSuccess, 0));
}

uint32_t readDeid(const Ptr<GDSVariable>& v) { return readUnsigned32(v->getString(), 0); }

int32_t readDecimal(const Ptr<GDSVariable>& v) { return readSigned32(v->getString(), 10); }

std::vector<uint32_t> collectAeDeids(const GDSDatastream& ds) {
  std::vector<uint32_t> ids;
  for (size_t i = 1; i < ds.size(); ++i)
    if (ds[i]->getId() == NORVD_AE_DEID) ids.push_back(readDeid(ds[i]));
  return ids;
}

std::string hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}
