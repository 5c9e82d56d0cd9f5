/*
 * Drives expat over a stream in pieces of at most 16384 bytes and turns element events into calls
 * on Serializable objects kept on a stack whose bottom is the root. A start tag creates a child
 * through the innermost object, and an end tag pops it. The last pop stops expat so that parse
 * returns. Exceptions from handlers never cross expat: they are stored, expat is stopped, and
 * parse rethrows them once XML_Parse comes back.
 */
#include "xml/library/Parser.h"

#include <algorithm>

#include "common/NorvAssert.h"
#include "xml/library/Exception.h"

namespace XML {

Parser::Parser()
    : _firstTagHandled(false),
      _root(nullptr),
      _parser(XML_ParserCreate(nullptr)),
      _buffer() {
  NORV_ASSERT(_parser != nullptr);
  XML_SetUserData(_parser, this);
  XML_SetElementHandler(_parser, &Parser::_startXML, &Parser::_endXML);
}

Parser::~Parser() { XML_ParserFree(_parser); }

// The text comes from expat's own error code and current position, so it describes the last
// failure expat recorded.
Exception Parser::positioned(const char* what) const {
  const char* text = XML_ErrorString(XML_GetErrorCode(_parser));
  return Exception::format(
      "%s: %s at line %lu, col %lu", what, nullText(text),
      static_cast<unsigned long>(XML_GetCurrentLineNumber(_parser)),
      static_cast<unsigned long>(XML_GetCurrentColumnNumber(_parser)));
}

void Parser::parse(std::istream& in, Serializable* root) {
  _root = root;
  _xmlstack.push_back(root);
  for (;;) {
    std::streambuf* sb = in.rdbuf();
    std::streamsize n = sb != nullptr ? sb->in_avail() : 0;
    if (n <= 0) {
      // Nothing buffered: either the input is over or more is on its way.
      if (sb == nullptr || in.eof() || in.fail() ||
          in.peek() == std::istream::traits_type::eof())
        throw positioned("XML unexpected EOF at");
      // peek has refilled the stream buffer, so the next in_avail sees the data.
      continue;
    }
    n = std::min<std::streamsize>(n, kReadBufferSize);
    in.read(_buffer, n);
    if (in.fail() || in.bad()) throw positioned("XML read error at");
    XML_Status status =
        XML_Parse(_parser, _buffer, static_cast<int>(in.gcount()), XML_FALSE);
    // Checked before the status: a handler's stop makes XML_Parse report failure, and the stored
    // exception is the real cause.
    if (_pending) std::rethrow_exception(_pending);
    // The end handler stops expat once the root is closed, so trailing text
    // in the same piece is never looked at.
    if (_xmlstack.empty()) return;
    if (status != XML_STATUS_OK) throw positioned("XML syntax error");
  }
}

void Parser::stopWith(std::exception_ptr e) {
  _pending = e;
  XML_StopParser(_parser, XML_FALSE);
}

void XMLCALL Parser::_startXML(void* userData, const XML_Char* name,
                               const XML_Char** atts) {
  Parser* parser = static_cast<Parser*>(userData);
  NORV_ASSERT_TEXT(parser != nullptr, "parser != __null");
  // Once a failure is stored, later events are ignored, so only the first exception survives.
  if (parser->_pending) return;
  try {
    parser->startElement(name, atts);
  } catch (...) {
    parser->stopWith(std::current_exception());
  }
}

void XMLCALL Parser::_endXML(void* userData, const XML_Char*) {
  Parser* parser = static_cast<Parser*>(userData);
  NORV_ASSERT_TEXT(parser != nullptr && parser->_xmlstack.size() > 0,
                   "parser != __null && parser->_xmlstack.size() > 0");
  if (parser->_pending) return;
  parser->endElement();
}

void Parser::startElement(const char* name, const char** atts) {
  // parse already pushed the root, so the root's start tag only reads attributes and pushes
  // nothing; its end tag is what pops it.
  if (!_firstTagHandled) {
    // The root element's name is not compared with anything.
    _root->setAttributes(atts);
    _firstTagHandled = true;
    return;
  }
  Serializable* curr = _xmlstack.empty() ? nullptr : _xmlstack.back();
  NORV_ASSERT_TEXT(curr != nullptr, "curr != __null");
  // Refused before the object exists, so the partly built tree that the
  // caller destroys is never deeper than the bound either.
  if (_xmlstack.size() >= kMaxDepth) {
    // With the root and 63 descendants open the stack holds 64 entries, so an element at a 65th
    // level is refused.
    throw Exception::format(
        "XML %s: elements nested deeper than %zu levels at line %lu, col %lu",
        nullText(name), kMaxDepth,
        static_cast<unsigned long>(XML_GetCurrentLineNumber(_parser)),
        static_cast<unsigned long>(XML_GetCurrentColumnNumber(_parser)));
  }
  Serializable* newobject = curr->createSubentity(name, atts);
  NORV_ASSERT_TEXT(newobject != nullptr, "newobject != __null");
  _xmlstack.push_back(newobject);
}

void Parser::endElement() {
  _xmlstack.pop_back();
  if (_xmlstack.empty()) XML_StopParser(_parser, XML_FALSE);
}

}  // namespace XML
