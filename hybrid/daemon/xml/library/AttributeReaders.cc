/*
 * Turns one XML attribute at a time into a checked value while an element is parsed. Every getter
 * first calls verify_attr, so an unexpected attribute name or a missing value throws an Exception
 * naming the entity before any conversion happens. Numbers are read through an istringstream in
 * decimal or hex. The narrow types are range-checked afterwards, and verify_no_more_attrs is meant
 * to follow the last expected attribute.
 */
#include "xml/library/AttributeReaders.h"

#include <strings.h>

#include <cstring>
#include <ios>
#include <sstream>

#include "common/NorvAssert.h"
#include "xml/library/Exception.h"

namespace XML {

namespace {

// Standard extraction into T with the given base: 0 when the text is not a
// number, the type's limit when it is out of range.
template <class T>
T extract(const char* value, std::ios_base& (*base)(std::ios_base&)) {
  std::istringstream in(value);
  T result{};
  in >> base >> result;
  return result;
}

}  // namespace

void verify_attr(const char* entity, const char* attrName, const char* name,
                 const char* value) {
  // Only attrName is asserted; a null entity or name is printed through nullText.
  NORV_ASSERT_TEXT(attrName != nullptr, "attrName != 0");
  // The name comparison is exact and case-sensitive. A null name means the attribute list ended
  // early and is reported as such.
  if (name == nullptr || std::strcmp(name, attrName) != 0)
    throw Exception::format(
        "XML %s: expecting attribute %s, received attribute %s",
        nullText(entity), attrName, nullText(name));
  if (value == nullptr)
    throw Exception::format("XML %s: missing value for %s", nullText(entity),
                            attrName);
}

void verify_no_more_attrs(const char* entity, const char* name) {
  // Any name still present after the expected attributes counts as surplus.
  if (name != nullptr)
    throw Exception::format(
        "XML %s: extra attribute %s at the end of attribute list",
        nullText(entity), name);
}

bool get_bool(const char* entity, const char* attrName, const char* name,
              const char* value) {
  verify_attr(entity, attrName, name, value);
  // Only 0, 1, true and false are accepted, and case matters only for the words. Values such as
  // "yes" or " 1" throw.
  if (std::strcmp(value, "0") == 0 || strcasecmp(value, "false") == 0)
    return false;
  if (std::strcmp(value, "1") == 0 || strcasecmp(value, "true") == 0)
    return true;
  throw Exception::format("XML %s: invalid bool in attribute %s (%s) ",
                          nullText(entity), attrName, value);
}

std::string get_string(const char* entity, const char* attrName,
                       const char* name, const char* value) {
  verify_attr(entity, attrName, name, value);
  return value;
}

// Returns the caller's own pointer, so the result lives only as long as value does.
const char* get_cstr(const char* entity, const char* attrName,
                     const char* name, const char* value) {
  verify_attr(entity, attrName, name, value);
  return value;
}

void copy_str(const char* entity, const char* attrName, const char* name,
              const char* value, char* buf, size_t n) {
  verify_attr(entity, attrName, name, value);
  size_t len = std::strlen(value);
  // The n == 0 test stops n - 1 from wrapping around. With n = 8, a 7-character value fits
  // together with its terminator, while an 8-character value throws.
  if (n == 0 || len > n - 1)
    throw Exception::format("XML %s: not enough space to copy attribute %s ",
                            nullText(entity), attrName);
  // len + 1 copies the terminator as well.
  std::memcpy(buf, value, len + 1);
}

int get_int(const char* entity, const char* attrName, const char* name,
            const char* value) {
  verify_attr(entity, attrName, name, value);
  // Extraction stops at the first character that cannot be part of the number, so "12abc" yields
  // 12.
  return extract<int>(value, std::dec);
}

uint32_t get_uint(const char* entity, const char* attrName, const char* name,
                  const char* value) {
  verify_attr(entity, attrName, name, value);
  return extract<uint32_t>(value, std::dec);
}

uint32_t get_uint_hex(const char* entity, const char* attrName,
                      const char* name, const char* value) {
  verify_attr(entity, attrName, name, value);
  return extract<uint32_t>(value, std::hex);
}

uint64_t get_ulonglong(const char* entity, const char* attrName,
                       const char* name, const char* value) {
  verify_attr(entity, attrName, name, value);
  return extract<uint64_t>(value, std::dec);
}

uint64_t get_ulonglong_hex(const char* entity, const char* attrName,
                           const char* name, const char* value) {
  verify_attr(entity, attrName, name, value);
  return extract<uint64_t>(value, std::hex);
}

long double get_double(const char* entity, const char* attrName,
                       const char* name, const char* value) {
  verify_attr(entity, attrName, name, value);
  return extract<long double>(value, std::dec);
}

uint8_t get_uchar(const char* entity, const char* attrName, const char* name,
                  const char* value) {
  verify_attr(entity, attrName, name, value);
  uint32_t v = extract<uint32_t>(value, std::dec);
  // The value is read as 32 bits so that out-of-range text is detected: "300" throws, while "255"
  // is returned.
  if (v > 255)
    throw Exception::format("XML %s: invalid unsigned char in attribute %s (%u)",
                            nullText(entity), attrName, v);
  return static_cast<uint8_t>(v);
}

char get_char_hex(const char* entity, const char* attrName, const char* name,
                  const char* value) {
  verify_attr(entity, attrName, name, value);
  uint32_t v = extract<uint32_t>(value, std::hex);
  // "ff" is accepted and "100" (256) throws. Where char is signed, 255 comes back as a negative
  // char.
  if (v >= 256)
    throw Exception::format("XML %s: attribute %s too big for char (%x) ",
                            nullText(entity), attrName, v);
  return static_cast<char>(v);
}

uint16_t get_ushort_hex(const char* entity, const char* attrName,
                        const char* name, const char* value) {
  verify_attr(entity, attrName, name, value);
  uint32_t v = extract<uint32_t>(value, std::hex);
  // "ffff" is accepted and "10000" throws. Text too large for 32 bits extracts as the type's
  // limit, so it throws here too.
  if (v >= 65536)
    throw Exception::format("XML %s: attribute %s too big for short (%x) ",
                            nullText(entity), attrName, v);
  return static_cast<uint16_t>(v);
}

}  // namespace XML
