#include "common/GDSDatastream.h"

#include <algorithm>
#include <ostream>
#include <string>

Ptr<GDSVariable> GDSDatastream::find(uint16_t id) const {
  for (const Ptr<GDSVariable>& v : *this)
    if (v->getId() == id) return v;
  return Ptr<GDSVariable>();
}

std::ostream& operator<<(std::ostream& out, const GDSDatastream& ds) {
  const size_t shown = std::min(ds.size(), kTracedVariables);
  for (size_t i = 0; i < shown; ++i) out << *ds[i];
  if (shown < ds.size()) {
    const size_t rest = ds.size() - shown;
    // Formatted here: the stream may have been left in hex by the caller.
    out << "...(" << std::to_string(rest)
        << (rest == 1 ? " more variable)" : " more variables)");
  }
  return out;
}
