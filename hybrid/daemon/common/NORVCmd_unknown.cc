/*
 * Logs the whole unrecognised request at alert level, then answers with a failure carrying
 * NORVD_ERR_INVALID_ARG.
 */
#include "common/NORVCmd_unknown.h"

#include "common/Log.h"
#include "common/NORVCmdReply.h"
#include "common/NORVErrors.h"

NORVCmdReplyPtr NORVCmd_unknown::execute() {
  Log::get() << LogLevel(LOG_ALERT) << "Unknown command: " << datastream
             << endlog;
  return new NORVCmdReply(*this, NORVCmdReply::kFailure, NORVD_ERR_INVALID_ARG);
}
