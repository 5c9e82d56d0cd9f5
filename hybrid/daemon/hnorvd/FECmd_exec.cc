/*
 * Registers a launch on an element the calling client has reserved. The request is first checked:
 * the AE de_id, process handle, DML id and HE port must all be present and valid, and the topology
 * element must be reserved, online, held by the caller's pid and under its process limit. Then,
 * holding the client's HeProcess lock, it adds a DeProcess slot and sends the request, with any
 * missing launch environment entries, to the element's blade daemon. Once the blade returns the AE
 * pid, the slot is marked launching and event 2 goes to listeners. The command then waits on the
 * slot's condition until the status changes, answers from the launch outcome and DML status, and
 * sends event 3 on success.
 */
#include "hnorvd/FECmd_exec.h"

#include <syslog.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/GDSIds.h"
#include "common/Log.h"
#include "common/NORVErrors.h"
#include "common/Norv_Properties.h"
#include "common/NumberFormat.h"
#include "common/Thread.h"
#include "hnorvd/CommandSupport.h"
#include "hnorvd/DaemonTopology.h"
#include "hnorvd/FESocketConnectionServer.h"
#include "hnorvd/HeProcessTable.h"
#include "topology/Norv_Topology_Mgr.h"

namespace {

// The launch environment entries, in the order the daemon adds them; the
// last one only ever comes from the caller.
const char* const kEnvNames[] = {
    "NORV_HYBRID_INTERNAL_CHILD_DE_ID=",  "NORV_HYBRID_INTERNAL_PARENT_PID=",
    "NORV_HYBRID_INTERNAL_PARENT_DE_ID=", "NORV_HYBRID_INTERNAL_DML_ID=",
    "NORV_HYBRID_INTERNAL_HNORVD_IP=",    "NORV_HYBRID_INTERNAL_ANORVD_IP=",
    "NORV_PARENT_PORT=",
};
// Seven names, so claimed[] below has one entry per name.
constexpr size_t kEnvCount = sizeof kEnvNames / sizeof kEnvNames[0];
// Index of "NORV_PARENT_PORT=" in kEnvNames, the last entry. The default-filling loop stops before
// it, so only a caller's entry can supply it.
constexpr size_t kParentPort = 6;

std::string unsignedText(uint64_t value) { return std::to_string(value); }

// Sign-extended to 64 bits and written unsigned, as the events carry it.
std::string dmlIdText(int32_t dmlId) {
  // Worked example: dmlId -1 becomes int64 -1, which is written as 18446744073709551615. Casting
  // straight to unsigned would have given 4294967295.
  return std::to_string(static_cast<uint64_t>(static_cast<int64_t>(dmlId)));
}

}  // namespace

NORVCmdReplyPtr FECmd_exec::execute() {
  // Without a current connection server, de_id 0, pid 0 and an empty user name are used, so the
  // record lookup below gets zeros.
  FESocketConnectionServer* server = FESocketConnectionServer::current();
  const uint32_t heDeid = server != nullptr ? server->heDeid : 0;
  const int64_t hePid = server != nullptr ? server->hePid : 0;
  const std::string userName = server != nullptr ? server->userName : std::string();

  const Ptr<GDSVariable> aeVar = datastream.find(NORVD_AE_DEID);
  if (aeVar == nullptr) return failCommand(*this, LOG_ALERT, "exec: missing AE de_id", NORVD_ERR_INVALID_ARG);
  const uint32_t aeDeid = readDeid(aeVar);
  // A de_id whose bits 16 to 23 are all zero is refused. For example, 0x00010005 passes and
  // 0x00000005 fails.
  if ((aeDeid & 0x00ff0000u) == 0)
    return failCommand(*this, LOG_ERR, "exec: invalid AE de_id " + deidString(aeDeid),
                       NORVD_ERR_INVALID_DEID);
  const Ptr<GDSVariable> handleVar = datastream.find(NORVD_AE_PROCESS_HANDLE);
  if (handleVar == nullptr)
    return failCommand(*this, LOG_ALERT, "exec: missing Ae Process handle", NORVD_ERR_INVALID_ARG);
  const int32_t handle = readDecimal(handleVar);
  if (handle == 0)
    return failCommand(*this, LOG_ALERT, "exec: invalid AE Process handle", NORVD_ERR_INVALID_ARG);
  const Ptr<GDSVariable> dmlVar = datastream.find(NORVD_DMLID);
  if (dmlVar == nullptr) return failCommand(*this, LOG_ALERT, "exec: missing DML ID", NORVD_ERR_INVALID_ARG);
  const int32_t dmlId = readDecimal(dmlVar);
  if (dmlId == 0) return failCommand(*this, LOG_ALERT, "exec: invalid DML ID", NORVD_ERR_INVALID_ARG);
  const Ptr<GDSVariable> portVar = datastream.find(NORVD_HE_PORT);
  if (portVar == nullptr) return failCommand(*this, LOG_ALERT, "exec: missing HE port", NORVD_ERR_INVALID_ARG);
  const int32_t hePort = readDecimal(portVar);
  if (hePort == 0)
    return failCommand(*this, LOG_ERR, std::string("exec: invalid HE port ") + portVar->getString(),
                       NORVD_ERR_INVALID_ARG);

  Norv_Topology_Mgr* mgr = daemonTopology();
  std::string affinity;
  // A missing topology and a failed affinity lookup are both reported as an invalid AE de_id.
  if (mgr == nullptr || mgr->get_affinity(aeDeid, affinity) != 0)
    return failCommand(*this, LOG_ERR, "exec: invalid AE de_id " + deidString(aeDeid),
                       NORVD_ERR_INVALID_DEID);
  // The copy is what goes to the blade. The original datastream stays unchanged, because its first
  // variable later supplies the program path for event 2.
  GDSDatastream request = datastream;
  if (!affinity.empty()) request.push_back(new GDSVariable(NORVD_CMD_EXEC_AFFINITY, affinity.c_str()));

  // lockHeProcess returns the record already locked. The guard on the next line adopts that lock,
  // so every return below releases it.
  Ptr<HeProcess> record = heProcessTable.lockHeProcess(heDeid, hePid);
  if (record == nullptr)
    return failCommand(*this, LOG_ALERT,
                       "exec: missing HE Process Info for de_id=" + deidString(heDeid) +
                           ", pid=" + std::to_string(hePid),
                       NORVD_ERR_INVALID_ARG);
  MutexGuard recordGuard(&record->mutex, 0);  // adopts the lock lockHeProcess took

  Norv_Topology_Element* element = mgr->find_element(aeDeid);
  if (element == nullptr)
    return failCommand(*this, LOG_ERR, "exec: missing topology data for de_id=" + deidString(aeDeid),
                       NORVD_ERR_INVALID_DEID);
  // All three must hold: reserved, online, and reserved by exactly this caller's pid.
  if (!element->reserved || !element->online || element->pid != static_cast<uint64_t>(hePid))
    return failCommand(*this, LOG_ERR,
                       "exec: de_id=" + deidString(aeDeid) + " is not reserved by he_pid=" +
                           std::to_string(static_cast<uint64_t>(hePid)),
                       NORVD_ERR_INVALID_DEID);
  // For example, with maxProcesses 2 and two active processes on this element, a third exec is
  // refused.
  if (record->countActiveDeProcesses(aeDeid) >= static_cast<int>(element->maxProcesses))
    return failCommand(*this, LOG_ERR,
                       "exec: process limit exceeded for de_id=" + deidString(aeDeid),
                       NORVD_ERR_PROCESS_LIMIT);
  Ptr<GDSSocketClient> anorvd =
      server != nullptr ? server->getAnorvdClient(aeDeid) : Ptr<GDSSocketClient>();
  if (anorvd == nullptr) {
    // errno is saved at once, before the logging inside failCommand can overwrite it.
    const int err = errno;
    return failCommand(*this, LOG_ERR,
                       "exec: can't connect to norvd_be for Vorn Blade " + deidString(aeDeid), err);
  }
  const std::string hostIp = anorvd->localAddress();
  const std::string bladeIp = anorvd->peerAddress();
  record->heIpAddr = hostIp;
  record->hePort = hePort;
  request.push_back(new GDSVariable(NORVD_HE_IP, hostIp.c_str()));
  request.push_back(new GDSVariable(NORVD_USERNAME, userName.c_str()));

  // An earlier slot with the same DML id is removed by its AE process handle before the new slot
  // is added.
  const int previous = record->findDeProcessByDmlId(dmlId);
  if (previous >= 0)
    record->rmvDeProcess(record->deProcessTable[static_cast<size_t>(previous)]->aeProcessHandle);
  const int slot = record->addDeProcess(aeDeid, handle, dmlId);
  if (slot < 0)
    return failCommand(*this, LOG_ALERT,
                       "exec: addDeProcess failed for de_id=" + deidString(aeDeid) +
                           ", ae_handle=" + std::to_string(handle),
                       NORVD_ERR_INVALID_ARG);
  Ptr<DeProcess> de = record->deProcessTable[static_cast<size_t>(slot)];

  // The caller's own entries always win; the daemon only adds what is
  // missing.
  Ptr<GDSVariable> claimed[kEnvCount];
  // Index 0 is skipped. It is the command variable, whose string is used as the program path in
  // event 2.
  for (size_t i = 1; i < request.size(); ++i) {
    if (request[i]->getId() != NORVD_CMD_EXEC_ENV) continue;
    const char* text = request[i]->getString();
    for (size_t e = 0; e < kEnvCount; ++e) {
      // Names match by prefix including the "=". If the caller sends the same name twice, the
      // later entry replaces the earlier one in claimed[].
      if (std::strncmp(text, kEnvNames[e], std::strlen(kEnvNames[e])) == 0) {
        claimed[e] = request[i];
        break;
      }
    }
  }
  // The values line up with kEnvNames indices 0 to 5. The AE de_id is written as a signed 32-bit
  // number, so 0xFFFFFFFF becomes "-1".
  const std::string values[] = {
      std::to_string(static_cast<int32_t>(aeDeid)),
      unsignedText(static_cast<uint64_t>(record->hePid)),
      unsignedText(record->heDeid),
      std::to_string(dmlId),
      hostIp,
      bladeIp,
  };
  // Only indices 0 to 5 are filled in, and only where the caller sent no entry of that name.
  for (size_t e = 0; e < kParentPort; ++e) {
    if (claimed[e] == nullptr)
      request.push_back(new GDSVariable(NORVD_CMD_EXEC_ENV, (kEnvNames[e] + values[e]).c_str()));
  }

  // The blade answers synchronously on its own socket. If it refuses, its datastream is passed
  // back unchanged to this client.
  NORVCmdReplyPtr launched = NORVCmd(request, Ptr<GDSSocket>(anorvd)).execute();
  if (launched->returnCode != 0) return new NORVCmdReply(launched->datastream, socket);
  const Ptr<GDSVariable> aePidVar = launched->datastream.find(NORVD_AE_PID);
  if (aePidVar == nullptr)
    return failCommand(*this, LOG_ALERT, "exec: anorvd didn't send AE pid", NORVD_ERR_INVALID_ARG);
  const uint64_t aePid = readPid64(aePidVar);
  // From here the slot counts as launching. The wait loop below runs until its status moves on
  // from that.
  de->dePid = static_cast<int64_t>(aePid);
  de->status = DeProcess::launching;

  GDSDatastream event2;
  event2.push_back(new GDSVariable(NORVD_CMD_EVENT, nullptr));
  event2.push_back(new GDSVariable(NORVD_EVENT_ID, "2"));
  event2.push_back(new GDSVariable(NORVD_HE_DEID, unsignedText(record->heDeid).c_str()));
  event2.push_back(new GDSVariable(NORVD_HE_PID, unsignedText(static_cast<uint64_t>(record->hePid)).c_str()));
  event2.push_back(aeVar);
  event2.push_back(aePidVar);
  event2.push_back(new GDSVariable(NORVD_ANORVD_IP, bladeIp.c_str()));
  // The port comes from the caller's own entry, minus the prefix. For example,
  // "NORV_PARENT_PORT=5000" gives "5000".
  if (claimed[kParentPort] != nullptr)
    event2.push_back(new GDSVariable(NORVD_CMD_EVENT_PARENT_PORT,
                                     claimed[kParentPort]->getString() + std::strlen(kEnvNames[kParentPort])));
  event2.push_back(new GDSVariable(NORVD_CMD_EVENT_PGM_PATHNAME, datastream.front()->getString()));
  {
    // Listeners are signalled with the record lock released, and it is taken again when this scope
    // ends.
    MutexUnlock unlocked(&record->mutex);
    record->signalListeners(2, true, event2);
  }

  // A slow launch is legitimate, so the wait has no limit of its own; it
  // wakes every receive time-out only to see whether the daemon is
  // stopping, which must not wait for a blade that never reports.
  const int step = norvProperties().getInt("norvd_receive_timeout");
  Thread* self = Thread::current();
  while (de->status == DeProcess::launching) {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += step;
    // When norvd_receive_timeout is 0 or less, the wait has no deadline. It then never times out,
    // and the stop request is never checked.
    const int rc = record->mutex.wait(&de->stateChangeCondition, step > 0 ? &deadline : nullptr);
    if (rc == ETIMEDOUT) {
      // A time-out fails the command only if the slot is still launching and the thread has been
      // asked to stop. Otherwise the loop waits another step.
      if (de->status == DeProcess::launching && self != nullptr && self->isStopRequested())
        return new NORVCmdReply(*this, NORVCmdReply::kFailure, ETIMEDOUT);
      continue;
    }
    if (rc != 0)
      return failCommand(*this, LOG_ALERT,
                         std::string("exec: dml_status condition failure - ") + std::strerror(rc),
                         NORVD_ERR_INVALID_ARG);
  }

  Log::get() << LogLevel(LOG_NOTICE) << "exec: he_deid=" << deidString(record->heDeid)
             << ", he_pid=" << static_cast<uint64_t>(record->hePid)
             << ", ae_deid=" << deidString(aeDeid) << ", ae_pid=" << aePid
             << ", ae_state=" << de->status << ", dml_status=" << de->dmlStatusCode << endlog;

  NORVCmdReplyPtr answer;
  // If the launch failed, the slot is set to exited and the process's DML status code becomes the
  // error.
  if (de->status == DeProcess::launch_failed || de->launchFailed) {
    de->status = DeProcess::exited;
    answer = new NORVCmdReply(*this, NORVCmdReply::kFailure, de->dmlStatusCode);
  } else if (de->dmlStatusCode != 0) {
    const int code = de->dmlStatusCode;
    // Codes from -34999 to -34959 are passed through; any other code becomes
    // NORVD_ERR_LAUNCH_FAILED. For example, -34960 is kept and -1 is replaced.
    const bool ours = code >= -34999 && code <= -34959;
    answer = new NORVCmdReply(*this, NORVCmdReply::kFailure, ours ? code : NORVD_ERR_LAUNCH_FAILED);
  } else {
    // On success the client gets the blade's launch reply as it came.
    answer = new NORVCmdReply(launched->datastream, socket);
  }
  // Event 3 is sent only on success, and unlike event 2 it is signalled with the record lock still
  // held.
  if (answer->returnCode == 0) {
    GDSDatastream event3;
    event3.push_back(new GDSVariable(NORVD_CMD_EVENT, "0"));
    event3.push_back(new GDSVariable(NORVD_EVENT_ID, "3"));
    event3.push_back(new GDSVariable(NORVD_HE_DEID, unsignedText(record->heDeid).c_str()));
    event3.push_back(new GDSVariable(NORVD_HE_PID, unsignedText(static_cast<uint64_t>(record->hePid)).c_str()));
    event3.push_back(new GDSVariable(NORVD_MY_DEID, unsignedText(aeDeid).c_str()));
    event3.push_back(new GDSVariable(NORVD_MY_PID, unsignedText(aePid).c_str()));
    event3.push_back(new GDSVariable(NORVD_MY_DMLID, dmlIdText(dmlId).c_str()));
    record->signalListeners(3, false, event3);
  }
  return answer;
}
