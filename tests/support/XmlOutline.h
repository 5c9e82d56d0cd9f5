#ifndef NORV_TESTS_SUPPORT_XMLOUTLINE_H
#define NORV_TESTS_SUPPORT_XMLOUTLINE_H

// A plain expat parse of a whole document for tests that check a document
// the daemon writes by hand: is it well-formed, and which elements does it
// hold in which order. Header only, so that only the test programs that use
// it (which link expat through the XML library) need expat.

#include <expat.h>

#include <string>
#include <utility>
#include <vector>

namespace norvtest {

struct XmlElement {
  int depth;   // 0 for the root
  int parent;  // index of the parent in XmlOutline::elements; -1 for the root
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;

  // The attribute's value; empty when the element has none of that name.
  std::string attribute(const std::string& key) const {
    for (const auto& a : attributes)
      if (a.first == key) return a.second;
    return std::string();
  }
};

struct XmlOutline {
  bool wellFormed = false;
  std::string error;                 // expat's message and line when not
  std::vector<XmlElement> elements;  // every element, in document order

  // The names of the elements at `depth`, in document order.
  std::vector<std::string> names(int depth) const {
    std::vector<std::string> out;
    for (const XmlElement& e : elements)
      if (e.depth == depth) out.push_back(e.name);
    return out;
  }
  // The names of the children of the first element called `parent`, in
  // document order; empty when there is no such element.
  std::vector<std::string> childrenOf(const std::string& parent) const {
    std::vector<std::string> out;
    int index = -1;
    for (size_t i = 0; i < elements.size() && index < 0; ++i)
      if (elements[i].name == parent) index = static_cast<int>(i);
    if (index < 0) return out;
    for (const XmlElement& e : elements)
      if (e.parent == index) out.push_back(e.name);
    return out;
  }
  // The elements called `name`, in document order.
  std::vector<XmlElement> all(const std::string& name) const {
    std::vector<XmlElement> out;
    for (const XmlElement& e : elements)
      if (e.name == name) out.push_back(e);
    return out;
  }
};

namespace xmloutline_detail {

struct State {
  XmlOutline* outline;
  std::vector<int> open;  // indices of the elements not yet closed
};

inline void XMLCALL start(void* data, const XML_Char* name, const XML_Char** attrs) {
  State* s = static_cast<State*>(data);
  XmlElement e{static_cast<int>(s->open.size()), s->open.empty() ? -1 : s->open.back(), name,
               {}};
  for (int i = 0; attrs[i] != nullptr; i += 2) e.attributes.emplace_back(attrs[i], attrs[i + 1]);
  s->open.push_back(static_cast<int>(s->outline->elements.size()));
  s->outline->elements.push_back(e);
}

inline void XMLCALL end(void* data, const XML_Char*) { static_cast<State*>(data)->open.pop_back(); }

}  // namespace xmloutline_detail

inline XmlOutline parseXmlOutline(const std::string& text) {
  XmlOutline outline;
  xmloutline_detail::State state{&outline, {}};
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, xmloutline_detail::start, xmloutline_detail::end);
  if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK) {
    outline.wellFormed = true;
  } else {
    outline.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                    std::to_string(XML_GetCurrentLineNumber(parser));
  }
  XML_ParserFree(parser);
  return outline;
}

}  // namespace norvtest

#endif
