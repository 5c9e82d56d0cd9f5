/*
 * Counts the lines of a text that contain a substring, splitting on newlines.
 */
#include "support/TextLines.h"

namespace norvtest {

size_t countLinesContaining(const std::string& text, const std::string& needle) {
  size_t count = 0;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    // A last line without a newline still counts, and a trailing newline adds no empty line:
    // "a\nb\n" is two lines.
    if (end == std::string::npos) end = text.size();
    if (text.substr(begin, end - begin).find(needle) != std::string::npos) ++count;
    begin = end + 1;
  }
  return count;
}

}  // namespace norvtest
