/*
 * Turns the command-line arguments into the options and faults of one simulator run, and prints
 * the usage text. Arguments are read left to right: a flag sets its field, and a valued option
 * takes the next argument. Each problem is written to the error stream while reading goes on, so
 * one run lists every mistake. Checks that span several options, and the defaults built from the
 * address, come after the loop; parse then returns whether to go on, or which status to exit with.
 */
#include "bladesim/BladeSimOptions.h"

#include <arpa/inet.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ostream>

#include "bladesim/BladeCommandTable.h"
#include "bladesim/BladeSimulator.h"
#include "common/NORVErrors.h"

namespace {

const char kProgram[] = "anorvd-sim";

// inet_pton with AF_INET accepts only the full four-part dotted decimal form, so "10.1" or a host
// name is rejected.
bool isIPv4(const std::string& text) {
  struct in_addr a;
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// A whole decimal number within [low, high].
bool readNumber(const std::string& text, long low, long high, int* out) {
  // Checked first because strtol reads "" as 0 with end already at the terminator, which would
  // pass every test below as a valid 0.
  if (text.empty()) return false;
  // strtol reports overflow only by setting ERANGE and never clears errno, so a leftover value
  // would otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // end must reach the terminator, so "12ms" or "3.5" fails, while strtol still takes leading
  // spaces and a sign (" +8" reads as 8). The range test comes before the cast, so the int always
  // holds v exactly.
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *out = static_cast<int>(v);
  return true;
}

// Options without a value.
bool isFlag(const std::string& a) {
  // Must match the flag branches in parse; a name listed here without a branch there is accepted
  // and silently ignored.
  return a == "--refuse-connections" || a == "--close-connections" ||
         a == "--version-mismatch" || a == "--launch-failure" || a == "--no-dml-status" ||
         a == "--no-sigchld" || a == "--no-xfer-callback" ||
         a == "--exit-before-report" || a == "--benchmark";
}

bool takesValue(const std::string& a) {
  // Names whose next argument is their value; each needs a branch in parse, or its value is
  // consumed and dropped.
  return a == "--address" || a == "--port" || a == "--hnorvd_address" ||
         a == "--hnorvd_port" || a == "--workdir" || a == "--log" || a == "--loglevel" ||
         a == "--term-grace-ms" || a == "--he-tar-command" || a == "--ae-tar-command" ||
         a == "--close-on" || a == "--no-answer" || a == "--delay-ms" || a == "--owned-by" ||
         a == "--dml-status";
}

}  // namespace

void BladeSimOptions::printUsage(std::ostream& os) {
  os << "usage:   " << kProgram << " --address <ip address> [options]\n"
     << "Stands in for the daemon of one accelerator blade: answers hnorvd's requests,\n"
     << "runs the programs it launches as local processes and reports on them.\n"
     << "options:\n"
     << "\t--address        <ip address>    management address of the blade: listened on,\n"
     << "\t                                 and the source of every connection to hnorvd\n"
     << "\t--port           <portnumber>    port to listen on, defaults to "
     << kDefaultPort << "\n"
     << "\t--hnorvd_address <ip address>    where reports go, defaults to the address\n"
     << "\t                                 the launch request names\n"
     << "\t--hnorvd_port    <portnumber>    hnorvd's port for reports, defaults to "
     << kDefaultHnorvdPort << "\n"
     << "\t--workdir        <pathname>      directory for the working directories,\n"
     << "\t                                 defaults to $TMPDIR/anorvd-sim-<address>\n"
     << "\t--log            <pathname>      log file, defaults to anorvd-sim-<address>.log\n"
     << "\t--loglevel       [debug|normal]  initial logging level, default normal\n"
     << "\t--term-grace-ms  <ms>            time between SIGTERM and SIGKILL when a\n"
     << "\t                                 terminate names none, default "
     << kDefaultTermGraceMs << "\n"
     << "\t--he-tar-command <command line>  archiver hnorvd runs for a transfer,\n"
     << "\t                                 default \"/bin/tar cf -\"\n"
     << "\t--ae-tar-command <command line>  archiver that extracts it here,\n"
     << "\t                                 default \"/bin/tar xf -\"\n"
     << "\t--benchmark                      answer exec and report its DML status at\n"
     << "\t                                 once, without starting a process\n"
     << "faults:\n"
     << "\t--refuse-connections             do not listen at all\n"
     << "\t--close-connections              accept connections and close them at once\n"
     << "\t--close-on       <command>       close the connection when this request comes\n"
     << "\t--no-answer      <command>       never answer this request\n"
     << "\t                                 (<command>: " << bladeCommandNames()
     << "; both may be repeated)\n"
     << "\t--delay-ms       <ms>            wait this long before every answer\n"
     << "\t--version-mismatch               refuse pings as an incompatible version\n"
     << "\t--owned-by       <ip address>    refuse pings as owned by the hnorvd there\n"
     << "\t--dml-status     <code>          DML status code reported for a launch, default 0\n"
     << "\t--launch-failure                 report every launch as failed (code "
     << NORVD_ERR_LAUNCH_FAILED << " unless\n"
     << "\t                                 --dml-status says otherwise), then kill it\n"
     << "\t--no-dml-status                  never report a DML status\n"
     << "\t--no-sigchld                     never report that a process ended\n"
     << "\t--no-xfer-callback               accept transfers but never fetch the files\n"
     << "\t--exit-before-report             exit with status " << BladeSimulator::kCrashExitStatus
     << " instead of sending the first report\n"
     << "working directories: one per client under --workdir, he-<de_id>-<pid> (de_id as\n"
     << "0x and 8 hex digits), shared by its launches and the files transferred to it;\n"
     << "files for a connection whose client is not known yet go to conn-<n>, which the\n"
     << "client's first launch on that connection adopts. A client's exit removes its\n"
     << "directory unless it asks to keep it.\n"
     << "terminate: NORVD_CMD_TERMINATE_TIMEOUT n > 0 sends SIGTERM and SIGKILL n seconds\n"
     << "later, 0 sends SIGKILL at once. Exit statuses are reported as the exit code, or\n"
     << "128 + the signal number for a process ended by a signal.\n"
     << "Stop it with SIGTERM or SIGINT.\n";
  // Flushed so the text is written out at once, even on a buffered stream.
  os.flush();
}

int BladeSimOptions::parse(const std::vector<std::string>& args, std::ostream& out,
                           std::ostream& err) {
  bool bad = false;
  bool dmlStatusGiven = false;
  // Records the problem and keeps reading, so every bad argument gets its own message before the
  // usage text.
  auto complain = [&](const std::string& text) {
    err << kProgram << ": " << text << "\n";
    bad = true;
  };
  for (size_t i = 0; i < args.size();) {
    const std::string& a = args[i];
    // Help wins wherever it stands: later arguments are not read and the result is 0, even after
    // complaints about earlier ones were written.
    if (a == "--help" || a == "-h") {
      printUsage(out);
      return 0;
    }
    if (isFlag(a)) {
      if (a == "--refuse-connections") faults.refuseConnections = true;
      if (a == "--close-connections") faults.closeConnections = true;
      if (a == "--version-mismatch") faults.versionMismatch = true;
      if (a == "--launch-failure") faults.launchFailure = true;
      if (a == "--no-dml-status") faults.noDmlStatus = true;
      if (a == "--no-sigchld") faults.noSigchld = true;
      if (a == "--no-xfer-callback") faults.noXferCallback = true;
      if (a == "--exit-before-report") faults.exitBeforeReport = true;
      if (a == "--benchmark") benchmark = true;
      ++i;
      continue;
    }
    // An unknown argument is skipped on its own, so a value that followed it is read next as an
    // argument in its own right.
    if (!takesValue(a)) {
      complain("unrecognized argument: " + a);
      ++i;
      continue;
    }
    // A valued option with nothing after it: no arguments remain, so the loop ends here.
    if (i + 1 >= args.size()) {
      complain("missing value for " + a);
      break;
    }
    const std::string& value = args[i + 1];
    // The value is consumed before it is checked, so "--port x --benchmark" reports the port and
    // still sets benchmark. A value is never taken as an option: "--workdir --benchmark" makes the
    // directory "--benchmark".
    i += 2;
    if (a == "--address") {
      // A repeated option overwrites the earlier value; an invalid one leaves the previous value
      // in place.
      if (isIPv4(value)) address = value;
      else complain("--address needs a dotted IPv4 address, not \"" + value + "\"");
    } else if (a == "--port") {
      if (!readNumber(value, 1, 65535, &port)) complain("invalid --port " + value);
    } else if (a == "--hnorvd_address") {
      if (isIPv4(value)) hnorvdAddress = value;
      else complain("--hnorvd_address needs a dotted IPv4 address, not \"" + value + "\"");
    } else if (a == "--hnorvd_port") {
      if (!readNumber(value, 1, 65535, &hnorvdPort)) complain("invalid --hnorvd_port " + value);
    } else if (a == "--workdir") {
      if (value.empty()) complain("--workdir needs a path");
      // Stored even when empty; the complaint makes parse return 1, so the empty path is never
      // used.
      workDir = value;
    } else if (a == "--log") {
      if (value.empty()) complain("--log needs a path");
      logPath = value;
    } else if (a == "--loglevel") {
      if (value == "debug") logLevel = 7;
      else if (value == "normal") logLevel = 5;
      else complain("unrecognized loglevel: " + value);
    } else if (a == "--term-grace-ms") {
      // 0 is allowed and leaves no grace at all: terminate then sends SIGKILL at once.
      if (!readNumber(value, 0, INT_MAX, &termGraceMs)) complain("invalid --term-grace-ms " + value);
    } else if (a == "--he-tar-command") {
      heTarCommand = value;
    } else if (a == "--ae-tar-command") {
      aeTarCommand = value;
    } else if (a == "--close-on" || a == "--no-answer") {
      // The name is looked up in the blade command table and its request ID stored; repeats add to
      // the set, and a duplicate ID becomes one entry.
      const BladeCommand* c = findBladeCommandByName(value);
      if (c == nullptr) {
        complain("unknown command for " + a + ": " + value + " (one of " + bladeCommandNames() +
                 ")");
      } else {
        (a == "--close-on" ? faults.closeOn : faults.noAnswer).insert(c->id);
      }
    } else if (a == "--delay-ms") {
      if (!readNumber(value, 0, INT_MAX, &faults.delayMs)) complain("invalid --delay-ms " + value);
    } else if (a == "--owned-by") {
      if (isIPv4(value)) faults.ownedBy = value;
      else complain("--owned-by needs a dotted IPv4 address, not \"" + value + "\"");
    } else if (a == "--dml-status") {
      // Any int, negative included. dmlStatusGiven keeps the launch-failure default from
      // overriding an explicit code: "--launch-failure --dml-status 0" reports 0 in either order,
      // because the default is applied only after the loop.
      if (readNumber(value, INT_MIN, INT_MAX, &faults.dmlStatusCode)) dmlStatusGiven = true;
      else complain("invalid --dml-status " + value);
    }
  }
  // These checks run only when nothing else was wrong: "--address 1.2" gets its own complaint and
  // leaves address empty, without also being told that --address is required.
  if (!bad && address.empty()) complain("--address is required");
  if (!bad && faults.versionMismatch && !faults.ownedBy.empty())
    complain("--version-mismatch and --owned-by exclude each other");
  if (!bad && faults.refuseConnections && faults.closeConnections)
    complain("--refuse-connections and --close-connections exclude each other");
  // find_first_not_of gives npos both for an empty string and for one of only spaces and tabs, so
  // "  " is rejected as well as "".
  if (!bad && (heTarCommand.find_first_not_of(" \t") == std::string::npos ||
               aeTarCommand.find_first_not_of(" \t") == std::string::npos))
    complain("an archiver command line must not be empty");
  if (bad) {
    printUsage(err);
    return 1;
  }
  // A launch failure needs a code the daemon can pass on as the reason.
  if (faults.launchFailure && !dmlStatusGiven) faults.dmlStatusCode = NORVD_ERR_LAUNCH_FAILED;
  if (workDir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    workDir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/anorvd-sim-" + address;
  }
  // A relative path, so the log is created in the current directory, e.g. anorvd-sim-10.0.0.5.log.
  if (logPath.empty()) logPath = "anorvd-sim-" + address + ".log";
  return -1;
}
