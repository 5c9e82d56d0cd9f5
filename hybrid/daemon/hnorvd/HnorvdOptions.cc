/*
 * Parses the daemon's options into HnorvdOptions and prints the usage text. Every known option
 * takes exactly one value, so the parser steps over arguments in pairs. It marks a bad one and
 * carries on, except for a non-option argument or --help, which end parsing at once.
 */
#include "hnorvd/HnorvdOptions.h"

#include <ostream>

namespace {

const char kProgram[] = "hnorvd";

bool takesValue(const std::string& a) {
  return a == "--serverip" || a == "--hnorvd_port" || a == "--anorvd_port" ||
         a == "--log" || a == "--config" || a == "--pidfile" || a == "--daemon" ||
         a == "--loglevel";
}

}  // namespace

void HnorvdOptions::printUsage(std::ostream& err) {
  err << "usage:   " << kProgram << " [options]\n"
      << "options:\n"
      << "\t--serverip       <ip address>    TCP/IP address from which connections "
         "will be accepted, defaults to INADDR_ANY\n"
      << "\t--hnorvd_port    <portnumber>    TCP/IP port for accepting connections, "
         "defaults to /etc/services portnumber\n"
      << "\t--anorvd_port    <portnumber>    TCP/IP port for connecting to anorvd, "
         "defaults to /etc/services portnumber\n"
      << "\t--log            <pathname>      Output file for logging, defaults to "
         "/var/log/norvd.log\n"
      << "\t--loglevel       [debug|normal]  Initial logging level. Default is normal\n"
      << "\t--pidfile        <pathname>      Output file for writing process pid for "
         "use with init scripts\n"
      << "\t--config         <pathname>      Configuration file, defaults to "
         "/etc/norvd.conf\n"
      << "\t--daemon         [y|n]           If y, run as an autonomous background "
         "process. Default is y\n";
  err.flush();
}

int HnorvdOptions::parse(const std::vector<std::string>& args, std::ostream& err) {
  bool bad = false;
  for (size_t i = 0; i < args.size();) {
    const std::string& a = args[i];
    if (a.empty() || a[0] != '-') {
      // A non-option argument ends parsing, and it and every argument after it are reported.
      // Example: "--foo bar" reports --foo as unknown, skips only it, then reports bar here and
      // returns 1.
      for (size_t j = i; j < args.size(); ++j)
        err << "Unrecognized argument: " << args[j] << "\n";
      printUsage(err);
      return 1;
    }
    if (a == "--help") {
      printUsage(err);
      return 1;
    }
    // An unknown option, or a known one in last place with no value, is skipped alone; the next
    // argument is then read as an option.
    if (!takesValue(a) || i + 1 >= args.size()) {
      err << "Unrecognized argument: " << a << "\n";
      bad = true;
      ++i;
      continue;
    }
    const std::string& value = args[i + 1];
    if (a == "--daemon") {
      // Any value starting with y turns daemon mode on: "yes" does, while "n" or an empty value
      // turns it off.
      daemonMode = !value.empty() && value[0] == 'y';
    } else if (a == "--serverip") {
      serverIp = value;
    } else if (a == "--hnorvd_port") {
      hnorvdPort = value;
    } else if (a == "--anorvd_port") {
      anorvdPort = value;
    } else if (a == "--log") {
      logPath = value;
    } else if (a == "--config") {
      configPath = value;
    } else if (a == "--pidfile") {
      pidFile = value;
    } else if (a == "--loglevel") {
      if (value == "debug") {
        logLevel = 7;
      } else if (value == "normal") {
        logLevel = 5;
      } else {
        err << "Unrecognized loglevel: " << value << "\n";
        bad = true;
      }
    }
    i += 2;
  }
  // Bad arguments print the usage once, after all messages, and give exit status 1.
  if (bad) {
    printUsage(err);
    return 1;
  }
  return -1;
}
