/*
 * Builds the identity of the client a launch belongs to, either from the request's own variables
 * or from the launch's environment entries, keeping the received text beside its parsed numbers.
 */
#include "bladesim/HeIdentity.h"

#include <cstring>

#include "common/GDSIds.h"
#include "common/NumberFormat.h"

namespace {

bool make(const char* deid, const char* pid, HeIdentity* out) {
  // Either value missing leaves *out untouched.
  if (deid == nullptr || pid == nullptr) return false;
  out->deidText = deid;
  out->pidText = pid;
  out->deid = readUnsigned32(deid, 0);
  out->pid = readUnsigned32(pid, 0);
  return true;
}

}  // namespace

std::string HeIdentity::describe() const {
  return "he_deid=" + deidString(deid) + " he_pid=" + std::to_string(pid);
}

bool heIdentityFromVariables(const GDSDatastream& request, HeIdentity* out) {
  const Ptr<GDSVariable> deid = request.find(NORVD_HE_DEID);
  const Ptr<GDSVariable> pid = request.find(NORVD_HE_PID);
  if (deid.isNull() || pid.isNull()) return false;
  return make(deid->getString(), pid->getString(), out);
}

bool heIdentityFromLaunchEnvironment(const GDSDatastream& request, HeIdentity* out) {
  return make(launchEnvironmentValue(request, "NORV_HYBRID_INTERNAL_PARENT_DE_ID="),
              launchEnvironmentValue(request, "NORV_HYBRID_INTERNAL_PARENT_PID="), out);
}

const char* launchEnvironmentValue(const GDSDatastream& request, const char* name) {
  const size_t n = std::strlen(name);
  for (const Ptr<GDSVariable>& v : request) {
    if (v->getId() != NORVD_CMD_EXEC_ENV) continue;
    const char* text = v->getString();
    // Only a prefix match; the first matching entry wins and later ones with the same name are
    // ignored.
    if (std::strncmp(text, name, n) == 0) return text + n;
  }
  return nullptr;
}
