#ifndef NORV_TESTS_SUPPORT_PARSETEXT_H
#define NORV_TESTS_SUPPORT_PARSETEXT_H

#include <sstream>
#include <string>

#include "xml/library/Exception.h"
#include "xml/library/Parser.h"
#include "xml/library/Serializable.h"

namespace norvtest {

// Parses an inline XML text into `root`; returns the XML::Exception text, or
// the empty string when the document loaded.
inline std::string parseText(const std::string& text, XML::Serializable* root) {
  std::istringstream in(text);
  XML::Parser parser;
  try {
    parser.parse(in, root);
  } catch (const XML::Exception& e) {
    return e.message();
  }
  return "";
}

}  // namespace norvtest

#endif
