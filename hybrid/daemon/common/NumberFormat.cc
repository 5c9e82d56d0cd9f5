#include "common/NumberFormat.h"

#include <cstdio>

std::string toString(long value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld", value);
  return buf;
}

std::string toString(unsigned long value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lu", value);
  return buf;
}

std::string toHexString(unsigned long value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%08lX", value);
  return buf;
}

std::string deidString(uint32_t de_id) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(de_id));
  return buf;
}
