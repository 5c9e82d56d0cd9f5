#ifndef NORV_HNORVD_DUMPLOGS_H
#define NORV_HNORVD_DUMPLOGS_H

#include <ostream>
#include <string>

// Appends to `out`, as <log_file> elements (Log::logXML), every file of
// `dir` whose name starts with `prefix` and is longer than it, in ascending
// byte order of the names, each named dir + "/" + name. Only regular files
// are written and symbolic links are never followed: the directory may be
// one any local user can plant names in ("/tmp"), and the dump goes to
// whoever asks for it. A directory that cannot be opened is logged and
// adds nothing. Stateless; safe from any thread.
void dump_logs(std::ostream& out, const std::string& dir, const std::string& prefix);

#endif
