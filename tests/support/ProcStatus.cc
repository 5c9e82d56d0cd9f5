/*
 * Reads a process's Linux /proc entries by pid. Each reader opens the file afresh and returns -1
 * or an empty string when the process or the field is not there.
 */
#include "support/ProcStatus.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace norvtest {

long long procStatusBytes(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon must come right after the name, so "Vm" does not match a "VmRSS:" line.
    if (line.compare(0, field.size() + 1, field + ":") != 0) continue;
    std::istringstream fields(line.substr(field.size() + 1));
    long long kb = -1;
    fields >> kb;
    // "VmRSS:   1234 kB" gives 1234 * 1024 = 1263616 bytes.
    return kb < 0 ? -1 : kb * 1024;
  }
  return -1;
}

std::string procStatusField(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, field.size() + 1, field + ":") != 0) continue;
    const size_t start = line.find_first_not_of(" \t", field.size() + 1);
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return std::string();
}

int procOpenDescriptors(pid_t pid) {
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (struct dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

long long procCpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold blanks and parentheses; fields follow the last ")".
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  // Skips the eleven fields from state to cmajflt, so utime and stime come next.
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  long long utime = -1, stime = -1;
  fields >> utime >> stime;
  if (utime < 0 || stime < 0) return -1;
  // Converts clock ticks to milliseconds: 150 + 50 ticks at 100 ticks per second gives 2000.
  return (utime + stime) * 1000 / sysconf(_SC_CLK_TCK);
}

}  // namespace norvtest
