#ifndef NORV_XML_LIBRARY_ATTRIBUTEWRITERS_H
#define NORV_XML_LIBRARY_ATTRIBUTEWRITERS_H

#include <cstdint>
#include <ostream>
#include <string>

namespace XML {

// Attribute writers: each writes a blank, the attribute name, "='", the value
// and "'", so consecutive calls form a blank-separated attribute list. Text
// values are escaped; a byte that has no place in an attribute (control
// characters, bytes above 0x7E) throws XML::Exception, leaving what was
// already written in `out`. Stateless; safe from several threads on
// different streams.

void put_attr(std::ostream& out, const char* entity, const char* attrName,
              bool value);
void put_attr(std::ostream& out, const char* entity, const char* attrName,
              const std::string& value);
void put_attr(std::ostream& out, const char* entity, const char* attrName,
              const char* value);
void put_attr(std::ostream& out, const char* entity, const char* attrName,
              unsigned char value);
void put_attr(std::ostream& out, const char* entity, const char* attrName,
              unsigned value);
void put_attr(std::ostream& out, const char* entity, const char* attrName,
              unsigned long long value);
void put_attr(std::ostream& out, const char* entity, const char* attrName,
              int value);
void put_attr(std::ostream& out, const char* entity, const char* attrName,
              long double value);

// "0x" and a zero-filled, lower-case, fixed number of digits (2, 4, 8 or 16
// by the type's width); the stream is left in decimal with a blank fill.
void put_attr_hex(std::ostream& out, const char* entity, const char* attrName,
                  unsigned char value);
void put_attr_hex(std::ostream& out, const char* entity, const char* attrName,
                  char value);
void put_attr_hex(std::ostream& out, const char* entity, const char* attrName,
                  unsigned short value);
void put_attr_hex(std::ostream& out, const char* entity, const char* attrName,
                  unsigned value);
void put_attr_hex(std::ostream& out, const char* entity, const char* attrName,
                  unsigned long long value);

}  // namespace XML

#endif
