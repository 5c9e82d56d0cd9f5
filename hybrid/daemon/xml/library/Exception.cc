/*
 * Builds an Exception from printf-style arguments; a failed format leaves an empty message instead
 * of whatever the buffer held.
 */
#include "xml/library/Exception.h"

#include <cstdarg>
#include <cstdio>

namespace XML {

namespace {
constexpr int kMessageBufferSize = 255;
}

Exception Exception::format(const char* fmt, ...) {
  char buf[kMessageBufferSize];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) buf[0] = '\0';
  return Exception(buf);
}

}  // namespace XML
