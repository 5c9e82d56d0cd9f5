#ifndef NORV_XML_LIBRARY_EXCEPTION_H
#define NORV_XML_LIBRARY_EXCEPTION_H

#include <exception>
#include <string>
#include <utility>

namespace XML {

// The one error type of the XML mapping: syntax, read and schema failures
// alike, thrown by value. A plain value, safe to copy between threads.
// Derives from std::exception so that a thread's catch-all handler for
// std::exception reports it instead of letting it end the process.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : _message(std::move(message)) {}

  // printf-style construction. The text is formatted into a 255-character
  // buffer, so anything past 254 characters is cut; a null %s argument must
  // be replaced by the caller (see nullText).
  static Exception format(const char* fmt, ...)
      __attribute__((format(printf, 1, 2)));

  const std::string& message() const { return _message; }
  const char* what() const noexcept override { return _message.c_str(); }

 private:
  std::string _message;
};

// What printf prints for a null text argument, without relying on it.
inline const char* nullText(const char* s) { return s ? s : "(null)"; }

}  // namespace XML

#endif
