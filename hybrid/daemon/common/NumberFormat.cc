/*
 * Formats integers as text through fixed buffers, and reads 32-bit values back with strtoull or
 * strtoll, restoring errno afterwards.
 */
#include "common/NumberFormat.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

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
  // Sixteen bytes hold "0x", eight digits and the terminator.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(de_id));
  return buf;
}

uint32_t readUnsigned32(const char* text, int base) {
  const int savedErrno = errno;
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // Only one sign: strtoull would accept another one (and blanks) here.
  if (*p == '+' || *p == '-' || std::isspace(static_cast<unsigned char>(*p))) {
    return 0;
  }
  errno = 0;
  const unsigned long long magnitude = std::strtoull(p, nullptr, base);
  // Besides ERANGE, a magnitude wider than 32 bits saturates: "4294967296" gives 0xFFFFFFFF.
  const bool overflow = errno == ERANGE || magnitude > 0xFFFFFFFFull;
  errno = savedErrno;
  if (overflow) return 0xFFFFFFFFu;
  const uint32_t value = static_cast<uint32_t>(magnitude);
  // Negation modulo 2^32: "-1" gives 0xFFFFFFFF and "-5" gives 0xFFFFFFFB.
  return negative ? 0u - value : value;
}

int32_t readSigned32(const char* text, int base) {
  const int savedErrno = errno;
  const long long value = std::strtoll(text, nullptr, base);
  errno = savedErrno;
  // Clamps the 64-bit reading: "3000000000" gives INT32_MAX.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}
