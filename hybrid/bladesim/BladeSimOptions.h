#ifndef NORV_BLADESIM_BLADESIMOPTIONS_H
#define NORV_BLADESIM_BLADESIMOPTIONS_H

#include <iosfwd>
#include <string>
#include <vector>

#include "bladesim/BladeFaults.h"

// The simulator's command line. Plain value, parsed by main before anything
// else is set up and constant afterwards.
struct BladeSimOptions {
  static constexpr int kDefaultPort = 55001;
  static constexpr int kDefaultHnorvdPort = 55000;
  static constexpr int kDefaultTermGraceMs = 2000;

  // The blade's management address: listened on, and the local address of
  // every connection the simulator opens to hnorvd.
  std::string address;
  int port = kDefaultPort;
  // Where reports go. Empty address: the one the request names (the
  // daemon's address on its connection to this blade).
  std::string hnorvdAddress;
  int hnorvdPort = kDefaultHnorvdPort;
  std::string workDir;  // default: $TMPDIR/anorvd-sim-<address>
  std::string logPath;  // default: anorvd-sim-<address>.log
  int logLevel = 5;     // 5 normal, 7 debug
  // How long a process has between SIGTERM and SIGKILL when nothing else
  // says so (terminate without a time-out, exit, the simulator stopping).
  int termGraceMs = kDefaultTermGraceMs;
  // Archiver command lines: the one hnorvd is asked to run on the host, and
  // the one that extracts the stream here.
  std::string heTarCommand = "/bin/tar cf -";
  std::string aeTarCommand = "/bin/tar xf -";
  // exec answers and reports at once, without starting a process.
  bool benchmark = false;
  BladeFaults faults;

  // Parses argv[1..]. Returns -1 when the simulator should go on, otherwise
  // the exit status: 0 after --help (usage on `out`), 1 after the messages
  // and the usage text went to `err`.
  int parse(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

  static void printUsage(std::ostream& os);
};

#endif
