#ifndef NORV_COMMON_GDSVARIABLE_H
#define NORV_COMMON_GDSVARIABLE_H

#include <cstdint>
#include <iosfwd>
#include <memory>

#include "common/Ptr.h"

// One datastream element: a 16-bit GDS ID and an uninterpreted byte value.
// Immutable once built (a received variable is filled once by the socket
// layer before anyone else sees it), so it is shared read-only between
// threads through Ptr<GDSVariable> without locking.
class GDSVariable : public Obj {
 public:
  // Bit 31 of the wire length word is the end-of-datastream flag, never part
  // of a length.
  static constexpr uint32_t kLengthMask = 0x7FFFFFFFu;

  // Copies `length` bytes of `data`; a null `data` makes an empty variable
  // whatever `length` says.
  GDSVariable(uint32_t length, uint16_t id, const void* data);
  // A text value including its terminating NUL; a null `text` is empty.
  GDSVariable(uint16_t id, const char* text);

  // Value storage from malloc, so that a value being received can grow with
  // realloc as its bytes arrive instead of being allocated at the length a
  // peer merely announced.
  struct FreeDeleter {
    void operator()(char* p) const noexcept;
  };
  using Buffer = std::unique_ptr<char, FreeDeleter>;

  // A variable whose `length` value bytes the socket layer is about to read
  // into receiveBuffer(). The buffer has one more byte, a NUL after the
  // value, so that getString() never runs past it.
  static Ptr<GDSVariable> forReceive(uint32_t length, uint16_t id, uint16_t reserved);
  char* receiveBuffer() { return _data.get(); }
  // A received variable that takes over `data`, which holds the `length`
  // value bytes and room for one more; the NUL guard is written here.
  // An empty `data` is allowed only for length 0.
  static Ptr<GDSVariable> adoptReceived(uint32_t length, uint16_t id,
                                        uint16_t reserved, Buffer data);
  // malloc that throws std::bad_alloc instead of returning null.
  static Buffer allocate(size_t bytes);

  uint16_t getId() const { return _id; }
  uint32_t getLength() const { return _length; }
  uint16_t getReserved() const { return _reserved; }
  const char* getData() const { return _data.get(); }
  // The value as NUL-terminated text ("" for an empty variable).
  const char* getString() const { return _data ? _data.get() : ""; }

 private:
  GDSVariable(uint32_t length, uint16_t id, uint16_t reserved);
  GDSVariable(uint32_t length, uint16_t id, uint16_t reserved, Buffer data);

  uint32_t _length;
  uint16_t _id;
  uint16_t _reserved;
  // _length bytes plus a NUL guard byte; null when empty.
  Buffer _data;
};

// The one-line trace form of a variable: "[" name ":" value "]", with DE
// identifiers in hex, the XML dump and any value holding "]]>" shown as "--",
// and one trailing NUL and then one newline left out. Other values are
// written with control bytes escaped and cut after a bounded length, as
// writeTraceValue() describes (common/TraceValue.h).
std::ostream& operator<<(std::ostream& out, const GDSVariable& v);
std::ostream& operator<<(std::ostream& out, const Ptr<GDSVariable>& v);

#endif
