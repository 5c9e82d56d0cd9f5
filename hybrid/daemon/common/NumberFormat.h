#ifndef NORV_COMMON_NUMBERFORMAT_H
#define NORV_COMMON_NUMBERFORMAT_H

#include <cstdint>
#include <string>

// Numbers travel in datastreams as text. These format through a 32-byte
// buffer: signed as "%ld", unsigned as "%lu", hex as eight upper-case digits
// ("%08X"). The int-sized overloads exist only so that plain ints pick a
// formatter without ambiguity.
std::string toString(long value);
std::string toString(unsigned long value);
std::string toHexString(unsigned long value);

inline std::string toString(int value) { return toString(static_cast<long>(value)); }
inline std::string toString(unsigned value) {
  return toString(static_cast<unsigned long>(value));
}
inline std::string toString(long long value) { return toString(static_cast<long>(value)); }
inline std::string toString(unsigned long long value) {
  return toString(static_cast<unsigned long>(value));
}

// Numbers read from datastreams and the configuration, the way the daemon's
// 32-bit host reads them with strtoul/strtol: leading white space and one
// sign, the base taken from the text when `base` is 0, reading stops at the
// first character that does not fit, no digits give 0. Values that need more
// than 32 bits saturate (0xFFFFFFFF; INT32_MIN or INT32_MAX), and the
// unsigned reading of "-n" is n negated modulo 2^32. A 64-bit strtoul would
// let wider values through: DE identifiers printed with more than eight
// digits, a port 2^32 + 1 read as port 1. errno is left as it was.
uint32_t readUnsigned32(const char* text, int base);
int32_t readSigned32(const char* text, int base);

// The DE identifier form used in replies and log lines: "0x" and eight
// lower-case hexadecimal digits.
std::string deidString(uint32_t de_id);

#endif
