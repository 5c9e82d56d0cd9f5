#ifndef NORV_COMMON_TRACEVALUE_H
#define NORV_COMMON_TRACEVALUE_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>

// How a value received from a peer appears inside a log line. The bytes are
// the peer's choice, and the line goes to the log file and the system log
// while the log lock is held, so the form is one bounded line:
//  - a byte below 0x20, or 0x7f, is written escaped: "\n", "\t", "\r", or
//    "\x" and two lower-case hex digits (an interior NUL is "\x00"), so a
//    value can neither end the line and forge the next one nor send
//    terminal controls. A newline that is the value's very last byte is the
//    one exception and stays as it is: the printed form of a variable has
//    always kept it, and the next line it opens starts with the "]" that
//    closes the variable, which no line of the log starts with.
//  - a backslash is written as it is: plain values keep their form, and the
//    one ambiguity left (a value holding a literal "\n" looks like one
//    holding a newline) cannot make a line look like another.
//  - at most kTraceValueLimit characters of that text are written, never
//    splitting an escape; a value cut there is followed by "...(" its full
//    length in bytes " bytes)".
// Stateless; safe from any thread.
constexpr size_t kTraceValueLimit = 256;

// Writes the `length` bytes at `data` in that form; `fullLength` is the
// length the cut marker reports (the whole value's, which may include bytes
// the caller chose to leave out of `length`).
void writeTraceValue(std::ostream& out, const char* data, size_t length,
                     uint64_t fullLength);

#endif
