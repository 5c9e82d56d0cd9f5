/*
 * Writes single-quoted XML attributes onto a stream. Every public writer starts with the same `
 * name='` prefix, writes its value and closes the quote itself. Text goes byte by byte through
 * escapeChar, which turns the five markup characters into entities and throws on anything outside
 * printable ASCII. The hex writers share putHex, which sets decimal output and blank fill back
 * when it is done.
 */
#include "xml/library/AttributeWriters.h"

#include <iomanip>

#include "xml/library/Exception.h"

namespace XML {

namespace {

void open(std::ostream& out, const char* attrName) {
  out << ' ' << attrName << "='";
}

// A byte becomes one of five entities, is written as is if it is printable ASCII, or raises an
// error. The error prints the byte as a signed char, so byte 0xC3 shows as -61.
void escapeChar(std::ostream& out, const char* entity, const char* attrName,
                char c) {
  switch (c) {
    case '<': out << "&lt;"; return;
    case '&': out << "&amp;"; return;
    case '>': out << "&gt;"; return;
    case '"': out << "&quot;"; return;
    case '\'': out << "&apos;"; return;
    default: break;
  }
  if (c >= ' ' && c <= '~') {
    out << c;
    return;
  }
  throw Exception::format(
      "XML %s: invalid character in text stream in attribute %s (%d)\n",
      nullText(entity), nullText(attrName), static_cast<int>(static_cast<signed char>(c)));
}

// setw applies only to the value, so 0xab with 4 digits becomes 0x00ab. Going back to decimal and
// blank fill keeps later writers on this stream from picking up the hex settings.
void putHex(std::ostream& out, const char* attrName, unsigned long long value,
            int digits) {
  open(out, attrName);
  out << "0x" << std::hex << std::setfill('0') << std::setw(digits) << value
      << std::dec << std::setfill(' ') << '\'';
}

}  // namespace

void put_attr(std::ostream& out, const char*, const char* attrName,
              bool value) {
  open(out, attrName);
  out << (value ? "true" : "false") << '\'';
}

void put_attr(std::ostream& out, const char* entity, const char* attrName,
              const std::string& value) {
  open(out, attrName);
  for (char c : value) {
    // An embedded NUL byte, which escapeChar would reject, is written as the four letters NULL.
    if (c == '\0')
      out << "NULL";
    else
      escapeChar(out, entity, attrName, c);
  }
  out << '\'';
}

void put_attr(std::ostream& out, const char* entity, const char* attrName,
              const char* value) {
  open(out, attrName);
  // A null pointer writes an empty value, ''.
  for (const char* p = value; p != nullptr && *p != '\0'; ++p)
    escapeChar(out, entity, attrName, *p);
  out << '\'';
}

void put_attr(std::ostream& out, const char*, const char* attrName,
              unsigned char value) {
  open(out, attrName);
  out << static_cast<unsigned>(value) << '\'';
}

void put_attr(std::ostream& out, const char*, const char* attrName,
              unsigned value) {
  open(out, attrName);
  out << value << '\'';
}

void put_attr(std::ostream& out, const char*, const char* attrName,
              unsigned long long value) {
  open(out, attrName);
  out << value << '\'';
}

void put_attr(std::ostream& out, const char*, const char* attrName,
              int value) {
  open(out, attrName);
  out << value << '\'';
}

void put_attr(std::ostream& out, const char*, const char* attrName,
              long double value) {
  open(out, attrName);
  // std::fixed uses the stream's precision, 6 by default, so 1.5 is written as 1.500000. The saved
  // flags are put back so the setting does not stick.
  std::ios_base::fmtflags saved = out.flags();
  out << std::fixed << value;
  out.flags(saved);
  out << '\'';
}

void put_attr_hex(std::ostream& out, const char*, const char* attrName,
                  unsigned char value) {
  putHex(out, attrName, value, 2);
}

void put_attr_hex(std::ostream& out, const char*, const char* attrName,
                  char value) {
  // Goes through unsigned char, so -1 is written as 0xff and not as a sign-extended value.
  putHex(out, attrName, static_cast<unsigned char>(value), 2);
}

void put_attr_hex(std::ostream& out, const char*, const char* attrName,
                  unsigned short value) {
  putHex(out, attrName, value, 4);
}

void put_attr_hex(std::ostream& out, const char*, const char* attrName,
                  unsigned value) {
  putHex(out, attrName, value, 8);
}

void put_attr_hex(std::ostream& out, const char*, const char* attrName,
                  unsigned long long value) {
  putHex(out, attrName, value, 16);
}

}  // namespace XML
