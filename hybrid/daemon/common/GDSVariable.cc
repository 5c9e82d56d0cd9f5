/*
 * Holds one datastream element: an ID, a length with bit 31 masked off, and a malloc'd value
 * buffer. The buffer always carries one NUL byte after the value, so the value can be read as
 * text. Received variables are either allocated for the socket layer to fill (forReceive) or built
 * around a buffer it already filled (adoptReceived). The stream operators print the one-line trace
 * form.
 */
#include "common/GDSVariable.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <utility>

#include "common/GDSIds.h"
#include "common/NorvAssert.h"
#include "common/NumberFormat.h"
#include "common/TraceValue.h"

void GDSVariable::FreeDeleter::operator()(char* p) const noexcept { std::free(p); }

GDSVariable::Buffer GDSVariable::allocate(size_t bytes) {
  // With malloc(0) a null return would be legal; asking for at least one byte makes null mean only
  // failure.
  Buffer buffer(static_cast<char*>(std::malloc(bytes == 0 ? 1 : bytes)));
  if (!buffer) throw std::bad_alloc();
  return buffer;
}

GDSVariable::GDSVariable(uint32_t length, uint16_t id, uint16_t reserved)
    : _length(length & kLengthMask), _id(id), _reserved(reserved) {
  _data = allocate(static_cast<size_t>(_length) + 1);
  _data.get()[_length] = '\0';
}

GDSVariable::GDSVariable(uint32_t length, uint16_t id, uint16_t reserved, Buffer data)
    : _length(length & kLengthMask), _id(id), _reserved(reserved), _data(std::move(data)) {
  // A null buffer is allowed only for length 0; one byte then holds the guard at index 0.
  if (!_data) _data = allocate(1);
  _data.get()[_length] = '\0';
}

GDSVariable::GDSVariable(uint32_t length, uint16_t id, const void* data)
    : _length(0), _id(id), _reserved(0) {
  // With null data, the length stays 0 and _data stays null, so getString() gives "".
  if (data == nullptr) return;
  _length = length & kLengthMask;
  _data = allocate(static_cast<size_t>(_length) + 1);
  std::memcpy(_data.get(), data, _length);
  _data.get()[_length] = '\0';
}

// The length counts the terminating NUL, e.g. "ab" gives length 3, and the NUL is copied with the
// text.
GDSVariable::GDSVariable(uint16_t id, const char* text)
    : GDSVariable(text ? static_cast<uint32_t>(std::strlen(text) + 1) : 0, id,
                  static_cast<const void*>(text)) {}

Ptr<GDSVariable> GDSVariable::forReceive(uint32_t length, uint16_t id,
                                         uint16_t reserved) {
  return Ptr<GDSVariable>(new GDSVariable(length, id, reserved));
}

Ptr<GDSVariable> GDSVariable::adoptReceived(uint32_t length, uint16_t id,
                                            uint16_t reserved, Buffer data) {
  NORV_ASSERT_TEXT(data || (length & kLengthMask) == 0, "value buffer for a non-empty value");
  return Ptr<GDSVariable>(new GDSVariable(length, id, reserved, std::move(data)));
}

namespace {

bool isDeidField(uint16_t id) {
  return id == NORVD_HE_DEID || id == NORVD_AE_DEID || id == NORVD_DEID ||
         id == NORVD_MY_DEID;
}

bool containsCdataEnd(const char* data, uint32_t length) {
  static const char kEnd[] = "]]>";
  // For length n, start offsets 0 to n-3 are tested; length 5 checks offsets 0, 1 and 2.
  if (length < 3) return false;
  for (uint32_t i = 0; i + 3 <= length; ++i)
    if (std::memcmp(data + i, kEnd, 3) == 0) return true;
  return false;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const GDSVariable& v) {
  out << '[' << gdsIdName(v.getId()) << ':';
  if (isDeidField(v.getId())) {
    const uint32_t n = readUnsigned32(v.getString(), 0);
    out << "0x";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(n));
    out << buf;
  } else if (v.getId() == NORVD_CMD_DEBUG_RSP_XML) {
    out << "--";
  } else if (v.getLength() > 0) {
    const char* data = v.getData();
    uint32_t n = v.getLength();
    // E.g. "ok\n\0" with length 4 trims to n = 2: the NUL goes first, then the newline.
    if (data[n - 1] == '\0') --n;
    if (n > 0 && data[n - 1] == '\n') --n;
    // Trace lines end up inside CDATA sections of the diagnostic dump, which
    // "]]>" would close early.
    if (containsCdataEnd(data, v.getLength()))
      out << "--";
    else
      writeTraceValue(out, data, n, v.getLength());
  }
  return out << ']';
}

std::ostream& operator<<(std::ostream& out, const Ptr<GDSVariable>& v) {
  return out << *v;
}
