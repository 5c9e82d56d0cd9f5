#ifndef NORV_COMMON_GDSDATASTREAM_H
#define NORV_COMMON_GDSDATASTREAM_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "common/GDSVariable.h"
#include "common/Ptr.h"

// One message: variables in the order they are sent. IDs may repeat (a list
// is sent as several variables with one ID). Holds references to its
// variables. Used by one thread at a time.
class GDSDatastream : public std::vector<Ptr<GDSVariable>> {
 public:
  GDSDatastream() = default;
  virtual ~GDSDatastream() = default;
  GDSDatastream(const GDSDatastream&) = default;
  GDSDatastream& operator=(const GDSDatastream&) = default;
  GDSDatastream(GDSDatastream&&) = default;
  GDSDatastream& operator=(GDSDatastream&&) = default;

  // The first variable with `id`, or an empty Ptr. Elements must not be null.
  Ptr<GDSVariable> find(uint16_t id) const;
};

// The first kTracedVariables variables in their trace form, with nothing
// between them; a longer datastream is followed by "...(N more variables)"
// ("variable" when N is 1), N being the number left out, since a peer can
// send any number of tiny ones and the trace is written while the log lock
// is held.
constexpr size_t kTracedVariables = 64;
std::ostream& operator<<(std::ostream& out, const GDSDatastream& ds);

#endif
