#ifndef NORV_COMMON_COMMANDLINEWORDS_H
#define NORV_COMMON_COMMANDLINEWORDS_H

#include <string>
#include <vector>

// The words of an archiver command line as both ends of a file transfer read
// it: split at blanks, tabs, double and single quotes, which only separate
// (nothing is unquoted, so a quoted name with a blank becomes two words),
// empty words dropped. The first word is the program's path. Pure function.
std::vector<std::string> splitCommandLine(const std::string& line);

#endif
