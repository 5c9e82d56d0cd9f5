// anorvd-sim: a simulated blade daemon, so that hnorvd and its clients can
// run on one machine without accelerator blades. Serves hnorvd's requests on
// the blade's management address, runs launched programs as local processes
// and reports on them from that address, until SIGTERM or SIGINT.

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "bladesim/BladeSimOptions.h"
#include "bladesim/BladeSimulator.h"
#include "bladesim/StopSignals.h"
#include "common/Log.h"

namespace {

const char kProgram[] = "anorvd-sim";

// Descriptors 0 to 2 must be taken before anything else is opened: a
// socket that landed on one of them would be handed to every program the
// simulator starts.
void keepStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) {
      const int opened = open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) close(opened);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  keepStandardDescriptors();
  BladeSimOptions options;
  const int parsed =
      options.parse(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
  if (parsed >= 0) return parsed;

  // Exits with status 1 and a message when the file cannot be opened.
  auto* mainLog = new Log(nullptr, options.logPath.c_str());
  mainLog->makeCurrent();
  Log::setSyslogThreshold(-1);
  Log::setMask((1 << (options.logLevel + 1)) - 1);
  *mainLog << LogThreadName(kProgram);
  Log::get() << LogLevel(LOG_NOTICE) << kProgram << " starting, pid " << static_cast<long>(getpid())
             << endlog;

  // Before any thread exists, so every thread inherits the mask.
  blockAllSignals();

  int status = 0;
  {
    BladeSimulator sim(options);
    std::string error;
    if (!sim.start(&error)) {
      std::cerr << kProgram << ": " << error << std::endl;
      Log::get() << LogLevel(LOG_CRIT) << error << endlog;
      status = 1;
    } else {
      const int sig = waitForStopSignal();
      Log::get() << LogLevel(LOG_NOTICE) << "stopping on signal " << sig << endlog;
    }
    sim.stop();
  }
  Log::get() << LogLevel(LOG_NOTICE) << kProgram << " stopped" << endlog;
  delete mainLog;
  return status;
}
