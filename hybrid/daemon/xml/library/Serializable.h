#ifndef NORV_XML_LIBRARY_SERIALIZABLE_H
#define NORV_XML_LIBRARY_SERIALIZABLE_H

#include <ostream>

namespace XML {

// Base of every element class of a schema. The parser calls setAttributes on
// the root and createSubentity on the innermost open object; each class
// decides which children and attributes it accepts. The defaults accept
// neither children nor attributes and write nothing.
// Objects of a tree are used by one thread at a time.
class Serializable {
 public:
  virtual ~Serializable() = default;

  // Creates and attaches the child for a start tag inside this element and
  // returns it; the child belongs to this object, never to the parser.
  virtual Serializable* createSubentity(const char* name, const char** atts);

  // Reads this element's own attribute list (expat's null-terminated
  // name/value array).
  virtual void setAttributes(const char** atts);

  virtual void write(std::ostream& out);
};

}  // namespace XML

#endif
