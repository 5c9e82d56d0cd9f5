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

// The DE identifier form used in replies and log lines: "0x" and eight
// lower-case hexadecimal digits.
std::string deidString(uint32_t de_id);

#endif
