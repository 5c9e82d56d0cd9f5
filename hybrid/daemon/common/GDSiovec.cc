/*
 * Builds the writev gather list for one datastream. encodeHeader() packs the length word (bit 31
 * is the end flag), the ID and the reserved field into 8 bytes in network byte order. The
 * constructor points one entry at each header and one at each non-empty value.
 */
#include "common/GDSiovec.h"

#include <arpa/inet.h>

#include <cstring>

#include "common/NorvAssert.h"

void GDSiovec::encodeHeader(uint8_t* out, uint32_t length, uint16_t id,
                            uint16_t reserved, bool flagged) {
  uint32_t word0 = length & GDSVariable::kLengthMask;
  if (flagged) word0 |= 0x80000000u;
  const uint32_t w = htonl(word0);
  const uint16_t i = htons(id);
  const uint16_t r = htons(reserved);
  std::memcpy(out, &w, 4);
  std::memcpy(out + 4, &i, 2);
  std::memcpy(out + 6, &r, 2);
}

GDSiovec::GDSiovec(const GDSDatastream& ds, bool last)
    : _headers(_inlineHeaders), _entries(_inlineEntries), _count(0), _total(0) {
  const size_t ds_size = ds.size();
  NORV_ASSERT(ds_size > 0);
  // Each variable needs up to two entries, so the heap arrays are sized for twice the variable
  // count.
  if (ds_size > kInlineVariables) {
    _headers = new Header[ds_size];
    try {
      _entries = new struct iovec[2 * ds_size];
    } catch (...) {
      delete[] _headers;
      throw;
    }
  }
  for (size_t i = 0; i < ds_size; ++i) {
    const GDSVariable& v = *ds[i];
    const uint32_t length = v.getLength();
    encodeHeader(_headers[i].bytes, length, v.getId(), v.getReserved(),
                 last && i + 1 == ds_size);
    _entries[_count++] = {_headers[i].bytes, sizeof(Header)};
    _total += sizeof(Header);
    // Empty values get no entry. For example, three variables with one empty value give 5 entries,
    // and the total is 24 bytes plus the value lengths.
    if (length > 0) {
      _entries[_count++] = {const_cast<char*>(v.getData()), length};
      _total += length;
    }
  }
}

GDSiovec::~GDSiovec() {
  if (_headers != _inlineHeaders) delete[] _headers;
  if (_entries != _inlineEntries) delete[] _entries;
}
