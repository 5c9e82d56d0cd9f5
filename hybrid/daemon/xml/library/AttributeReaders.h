#ifndef NORV_XML_LIBRARY_ATTRIBUTEREADERS_H
#define NORV_XML_LIBRARY_ATTRIBUTEREADERS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace XML {

// Positional attribute readers. Every reader takes the element name (for
// messages), the attribute name expected at the current position, and the
// name and value actually found there (null once the list has ended); it
// checks the position with verify_attr and then converts the value, throwing
// XML::Exception with a precise message. Schemas read required attributes in
// order, test an optional attribute's name before reading it, and finish with
// verify_no_more_attrs. Stateless; safe from several threads.

void verify_attr(const char* entity, const char* attrName, const char* name,
                 const char* value);
void verify_no_more_attrs(const char* entity, const char* name);

bool get_bool(const char* entity, const char* attrName, const char* name,
              const char* value);
std::string get_string(const char* entity, const char* attrName,
                       const char* name, const char* value);
const char* get_cstr(const char* entity, const char* attrName,
                     const char* name, const char* value);
void copy_str(const char* entity, const char* attrName, const char* name,
              const char* value, char* buf, size_t n);

// The numeric readers use standard stream extraction. Text that is not a
// number does not raise an error: they then return 0 (the type's limit for a
// number out of range). Schemas that need a strict number check the text
// themselves.
int get_int(const char* entity, const char* attrName, const char* name,
            const char* value);
uint32_t get_uint(const char* entity, const char* attrName, const char* name,
                  const char* value);
uint32_t get_uint_hex(const char* entity, const char* attrName,
                      const char* name, const char* value);
uint64_t get_ulonglong(const char* entity, const char* attrName,
                       const char* name, const char* value);
uint64_t get_ulonglong_hex(const char* entity, const char* attrName,
                           const char* name, const char* value);
long double get_double(const char* entity, const char* attrName,
                       const char* name, const char* value);
uint8_t get_uchar(const char* entity, const char* attrName, const char* name,
                  const char* value);
char get_char_hex(const char* entity, const char* attrName, const char* name,
                  const char* value);
uint16_t get_ushort_hex(const char* entity, const char* attrName,
                        const char* name, const char* value);

}  // namespace XML

#endif
