#ifndef NORV_XML_LIBRARY_PARSER_H
#define NORV_XML_LIBRARY_PARSER_H

#include <expat.h>

#include <cstddef>
#include <exception>
#include <istream>
#include <vector>

#include "xml/library/Exception.h"
#include "xml/library/Serializable.h"

namespace XML {

// Walks one XML document with expat and builds it into a tree of
// Serializable objects: the root reads the first tag's attributes, every
// later start tag is handed to the innermost open object. The parser owns
// none of the objects. One Parser parses one document; used by one thread.
class Parser {
 public:
  // Deepest element nesting accepted, the root being level 1. Real documents
  // nest a handful of levels; the bound keeps a hostile document from
  // building a tree whose recursive destruction or writing overflows the
  // stack. A deeper start tag is refused with "XML <name>: elements nested
  // deeper than 64 levels at line L, col C".
  static constexpr size_t kMaxDepth = 64;

  Parser();
  virtual ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Reads `in` into the tree rooted at `root` and returns once the root
  // element has been closed; nothing after that end tag is read or checked.
  // Throws XML::Exception on a syntax error, a read error, input that ends
  // before the root is closed, nesting beyond kMaxDepth, or a schema error
  // raised by the objects.
  void parse(std::istream& in, Serializable* root);

 private:
  static constexpr int kReadBufferSize = 16384;

  static void XMLCALL _startXML(void* userData, const XML_Char* name,
                                const XML_Char** atts);
  static void XMLCALL _endXML(void* userData, const XML_Char* name);
  void startElement(const char* name, const char** atts);
  void endElement();
  // Expat is C: nothing may unwind through it. A handler's exception is kept
  // here, the parser stopped, and the exception rethrown by parse().
  void stopWith(std::exception_ptr e);
  Exception positioned(const char* what) const;

  bool _firstTagHandled;
  Serializable* _root;
  std::vector<Serializable*> _xmlstack;  // bottom is the root
  XML_Parser _parser;
  std::exception_ptr _pending;
  char _buffer[kReadBufferSize];
};

}  // namespace XML

#endif
