#ifndef NORV_COMMON_NORVASSERT_H
#define NORV_COMMON_NORVASSERT_H

#include <cassert>

// glibc's report-and-abort routine; <cassert> hides it under NDEBUG.
extern "C" void __assert_fail(const char* assertion, const char* file,
                              unsigned int line, const char* function) noexcept
    __attribute__((__noreturn__));

// Broken invariants abort the process with the platform's assertion report
// (expression text, file, line, function). Unlike assert() this stays active
// in release builds: the checks guard reference counts, empty pointers and
// mutex calls, whose failure means memory is already being misused.
#define NORV_ASSERT(expr)                                                   \
  (static_cast<bool>(expr)                                                  \
       ? void(0)                                                            \
       : __assert_fail(#expr, __FILE__, __LINE__, __PRETTY_FUNCTION__))

// The same, reporting `text` in place of the expression: for checks whose
// code reads differently from the invariant it states.
#define NORV_ASSERT_TEXT(expr, text)                                        \
  (static_cast<bool>(expr)                                                  \
       ? void(0)                                                            \
       : __assert_fail(text, __FILE__, __LINE__, __PRETTY_FUNCTION__))

#endif
