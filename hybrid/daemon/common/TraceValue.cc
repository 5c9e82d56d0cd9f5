/*
 * Renders a peer's bytes for a log line by measuring each byte's printed width first, so the limit
 * check can stop before an escape would be split, then appending the byte raw or escaped; the
 * finished text reaches the stream in one write.
 */
#include "common/TraceValue.h"

#include <ostream>
#include <string>

namespace {

// Bytes 0x80 and above are not control bytes here, so they are written unchanged.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Appends the printed form of one byte.
void appendEscaped(std::string& text, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\n': text += "\\n"; return;
    case '\t': text += "\\t"; return;
    case '\r': text += "\\r"; return;
    // Reached only for control bytes other than the three named ones, since every other byte has
    // width 1; for example 0x1b becomes "\x1b" from its high nibble 1 and low nibble b.
    default:
      text += "\\x";
      text += kHex[c >> 4];
      text += kHex[c & 0xf];
  }
}

size_t escapedWidth(unsigned char c) {
  if (!isControl(c)) return 1;
  return (c == '\n' || c == '\t' || c == '\r') ? 2 : 4;
}

}  // namespace

void writeTraceValue(std::ostream& out, const char* data, size_t length,
                     uint64_t fullLength) {
  std::string text;
  text.reserve(kTraceValueLimit);
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    // A trailing newline gets width 1, so it takes the raw branch below and stays a real newline.
    const bool lastNewline = c == '\n' && i + 1 == length;
    const size_t width = lastNewline ? 1 : escapedWidth(c);
    // Example: with 254 characters written, an ESC byte (width 4) would reach 258 > 256, so the
    // loop stops before it; the marker itself goes past the limit.
    if (text.size() + width > kTraceValueLimit) {
      // Formatted here: the stream may have been left in hex by the caller.
      text += "...(" + std::to_string(fullLength) + " bytes)";
      break;
    }
    if (width == 1) {
      text += static_cast<char>(c);
    } else {
      appendEscaped(text, c);
    }
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}
