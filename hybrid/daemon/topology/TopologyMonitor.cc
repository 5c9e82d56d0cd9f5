// The blade monitor, "BladeMon": pings the anorvd of every blade at the
// configured interval and keeps the online state of the blades and their
// processors, telling the operator once per change.
//
// Cancellation. The manager's destructor stops this thread with a join and a
// cancel. A cancel that lands while the thread holds the manager's lock or
// the log lock, or while a socket is half built, would leave them held or
// leaked, so cancellation stays disabled for the whole of run() and is
// enabled only inside the short sleeps, where nothing is held but objects
// that unwinding releases. Those sleeps also look at the stop request every
// step, so a join alone ends the thread within a step and the cancel is only
// a backstop. A ping that is under way when the stop comes runs to its end,
// which the request's receive time-out bounds.

#include <pthread.h>
#include <syslog.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "common/GDSDatastream.h"
#include "common/GDSIds.h"
#include "common/GDSSocketClient.h"
#include "common/GDSVariable.h"
#include "common/Log.h"
#include "common/MonotonicClock.h"
#include "common/NORVCmd.h"
#include "common/NORVCmdReply.h"
#include "common/NORVErrors.h"
#include "common/NorvAssert.h"
#include "common/Norv_Properties.h"
#include "common/NumberFormat.h"
#include "topology/Norv_Topology_Mgr.h"

namespace {

const char kThreadName[] = "BladeMon";
const char kProtocolVersion[] = "2.0";
// How long an interval of 0 parks the thread before it looks again.
constexpr int64_t kDisabledParkMs = 60 * 1000;
// The longest the thread sleeps without looking at its stop request.
constexpr int64_t kSleepStepMs = 200;

// Lets a pending cancel act for the life of the object, and only then.
// REQUIRES: nothing held that unwinding would not release.
class CancelWindow {
 public:
  CancelWindow() { pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr); }
  ~CancelWindow() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr); }
  CancelWindow(const CancelWindow&) = delete;
  CancelWindow& operator=(const CancelWindow&) = delete;
};

// Keeps cancellation off for the life of the object, restoring the state it
// found afterwards.
class NoCancel {
 public:
  NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &_old); }
  ~NoCancel() { pthread_setcancelstate(_old, nullptr); }
  NoCancel(const NoCancel&) = delete;
  NoCancel& operator=(const NoCancel&) = delete;

 private:
  int _old = PTHREAD_CANCEL_ENABLE;
};

void sleepMs(int64_t ms) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ms / 1000);
  ts.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  CancelWindow window;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void markBlade(Norv_Topology_VornBlade& blade, bool online) {
  blade.online = online;
  for (Norv_Topology_Omx& omx : blade.processors) omx.online = online;
}

// The operator's line for a ping that anorvd refused or that failed.
void logRefusal(Log& log, const Norv_Topology_VornBlade& blade, const NORVCmdReply& reply) {
  const std::string id = deidString(blade.id);
  if (reply.errNo == NORVD_ERR_VERSION_MISMATCH) {
    log << LogLevel(LOG_ALERT) << "Norv daemon incompatible version with Vorn Blade " << id
        << endlog;
  } else if (reply.errNo == NORVD_ERR_OWNED_BY_OTHER) {
    const Ptr<GDSVariable> owner = reply.datastream.find(NORVD_HNORVD_IP);
    if (owner.isNull()) {
      log << LogLevel(LOG_ALERT) << "Vorn Blade " << id << " is owned by another hnorvd" << endlog;
    } else {
      log << LogLevel(LOG_ALERT) << "Vorn Blade " << id
          << " is owned by another hnorvd at IP address " << owner->getString() << endlog;
    }
  } else {
    log << LogLevel(LOG_ALERT) << "ping: anorvd on vorn blade " << id << " returned error "
        << static_cast<long>(reply.errNo) << endlog;
  }
}

}  // namespace

Norv_Topology_Mgr::TopologyMonitor::~TopologyMonitor() {
  // run() reads the manager through `mgr`: the thread must be gone before
  // this object is.
  stop(THREAD_JOIN);
}

int Norv_Topology_Mgr::TopologyMonitor::run() {
  NORV_ASSERT(mgr != nullptr);
  NoCancel noCancel;
  Log log(nullptr, 1);
  log.makeCurrent();
  log << LogThreadName(getName().empty() ? kThreadName : getName());
  log << LogLevel(LOG_DEBUG) << "Norv Topology Monitor started" << endlog;

  std::vector<Norv_Topology_VornBlade>& blades = mgr->blades;
  // A connection is kept from pass to pass while its pings succeed.
  std::vector<Ptr<GDSSocketClient>> clients(blades.size());
  // Set once a blade's loss has been told, cleared once its return has.
  std::vector<bool> reported(blades.size(), false);
  // There is one monitor per process, started once: this counts the
  // process's pings.
  uint32_t sequence = 0;
  bool disabledLogged = false;

  const auto stopRequested = [this] { return getState() == kStopRequested; };
  // Sleeps up to `ms` in steps, returning early on a stop request or when
  // `done` says so.
  const auto sleepFor = [&](int64_t ms, auto done) {
    const int64_t deadline = monotonicMs() + ms;
    for (;;) {
      if (stopRequested() || done()) return;
      const int64_t left = deadline - monotonicMs();
      if (left <= 0) return;
      sleepMs(std::min(left, kSleepStepMs));
    }
  };
  // A negative interval has no meaning: it is taken as "monitoring off",
  // so that a mistyped value never makes the thread spin.
  const auto readInterval = [] {
    const int32_t seconds =
        readSigned32(norvProperties().get("blade_monitor_interval").c_str(), 10);
    return std::max<int32_t>(seconds, 0);
  };

  for (;;) {
    if (stopRequested()) break;

    const int32_t interval = readInterval();
    if (interval == 0) {
      if (!disabledLogged) {
        log << LogLevel(LOG_WARNING) << "Norv Topology Monitor is disabled" << endlog;
        disabledLogged = true;
      }
      // The park ends as soon as monitoring is switched back on.
      sleepFor(kDisabledParkMs, [&] { return readInterval() != 0; });
      continue;
    }
    if (disabledLogged) {
      log << LogLevel(LOG_NOTICE) << "Vorn Blade monitoring is enabled" << endlog;
      disabledLogged = false;
    }

    sleepFor(static_cast<int64_t>(interval) * 1000, [] { return false; });

    for (size_t i = 0; i < blades.size() && !stopRequested(); ++i) {
      Norv_Topology_VornBlade& blade = blades[i];
      // Connecting may take up to the receive time-out; reservations need
      // not wait for it.
      if (clients[i].isNull()) clients[i] = mgr->connect_anorvd(blade.id);

      MutexGuard guard(&mgr->lock);
      if (clients[i].isNull()) {
        if (!reported[i]) {
          log << LogLevel(LOG_CRIT) << "Vorn Blade " << deidString(blade.id)
              << " is no longer online" << endlog;
          reported[i] = true;
        }
        markBlade(blade, false);
        continue;
      }

      // Held over the ping: a reservation waits for the blade's verdict
      // rather than taking a blade that is about to be marked offline.
      const Ptr<GDSSocket> socket = clients[i];
      GDSDatastream request;
      request.push_back(new GDSVariable(NORVD_CMD_PING, nullptr));
      request.push_back(new GDSVariable(NORVD_CMD_PING_SEQNBR, toString(++sequence).c_str()));
      request.push_back(new GDSVariable(NORVD_VERSION_ID, kProtocolVersion));
      request.push_back(new GDSVariable(NORVD_HNORVD_IP, socket->localAddress().c_str()));
      NORVCmd ping(request, socket);
      const NORVCmdReplyPtr reply = ping.execute();

      if (reply->returnCode == NORVCmdReply::kSuccess) {
        if (reported[i]) {
          log << LogLevel(LOG_CRIT) << "Vorn Blade " << deidString(blade.id) << " is now online"
              << endlog;
          reported[i] = false;
        }
        markBlade(blade, true);
        continue;
      }
      if (!reported[i]) {
        logRefusal(log, blade, *reply);
        reported[i] = true;
      }
      markBlade(blade, false);
      // Whatever went wrong, the next pass starts on a fresh connection.
      clients[i] = Ptr<GDSSocketClient>();
    }
  }

  log << LogLevel(LOG_DEBUG) << "Norv Topology Monitor ending" << endlog;
  return 0;
}
