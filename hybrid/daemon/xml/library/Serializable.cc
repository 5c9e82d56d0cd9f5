/*
 * Default behaviour for element classes: any child tag or any attribute is a schema error, and
 * writing outputs nothing.
 */
#include "xml/library/Serializable.h"

#include "xml/library/Exception.h"

namespace XML {

Serializable* Serializable::createSubentity(const char*, const char**) {
  throw Exception("XML: object does not allow subentities\n");
}

void Serializable::setAttributes(const char** atts) {
  if (atts != nullptr && atts[0] != nullptr)
    throw Exception("XML: object does not allow attributes\n");
}

void Serializable::write(std::ostream&) {}

}  // namespace XML
