#ifndef NORV_HNORVD_HNORVDOPTIONS_H
#define NORV_HNORVD_HNORVDOPTIONS_H

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// The daemon's command line, parsed before anything else is set up. Plain
// value; used by the main thread only.
struct HnorvdOptions {
  std::string serverIp;                   // empty: any local address
  std::optional<std::string> hnorvdPort;  // overrides the configuration default
  std::optional<std::string> anorvdPort;
  std::string logPath = "/var/log/norvd.log";
  int logLevel = 5;                       // 5 normal, 7 debug
  std::optional<std::string> configPath;  // sets norvd_conf
  std::optional<std::string> pidFile;
  bool daemonMode = true;

  // Parses argv[1..]. Returns -1 when the daemon should go on, otherwise the
  // exit status, after the messages and the usage text went to `err`.
  int parse(const std::vector<std::string>& args, std::ostream& err);

  static void printUsage(std::ostream& err);
};

#endif
