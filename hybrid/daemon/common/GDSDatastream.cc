#include "common/GDSDatastream.h"

#include <ostream>

Ptr<GDSVariable> GDSDatastream::find(uint16_t id) const {
  for (const Ptr<GDSVariable>& v : *this)
    if (v->getId() == id) return v;
  return Ptr<GDSVariable>();
}

std::ostream& operator<<(std::ostream& out, const GDSDatastream& ds) {
  for (const Ptr<GDSVariable>& v : ds) out << *v;
  return out;
}
