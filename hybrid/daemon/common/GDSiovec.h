#ifndef NORV_COMMON_GDSIOVEC_H
#define NORV_COMMON_GDSIOVEC_H

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "common/GDSDatastream.h"

// The gather list that writes one datastream with a single call: for each
// variable its encoded 8-byte header and, when it has a value, the value
// buffer itself (never copied). Up to kInlineVariables variables need no heap
// allocation. Lives on the sending thread's stack; the datastream must
// outlive it.
class GDSiovec {
 public:
  static constexpr size_t kInlineVariables = 10;

  // Encodes the headers; the last variable carries the end-of-datastream flag
  // when `last`. An empty datastream aborts.
  GDSiovec(const GDSDatastream& ds, bool last);
  ~GDSiovec();
  GDSiovec(const GDSiovec&) = delete;
  GDSiovec& operator=(const GDSiovec&) = delete;

  struct iovec* entries() { return _entries; }
  size_t count() const { return _count; }
  size_t totalBytes() const { return _total; }
  bool onHeap() const { return _entries != _inlineEntries; }

  // Encodes one header into 8 bytes of `out`.
  static void encodeHeader(uint8_t* out, uint32_t length, uint16_t id,
                           uint16_t reserved, bool flagged);

 private:
  struct Header {
    uint8_t bytes[8];
  };

  Header _inlineHeaders[kInlineVariables];
  struct iovec _inlineEntries[2 * kInlineVariables];
  Header* _headers;
  struct iovec* _entries;
  size_t _count;
  size_t _total;
};

#endif
