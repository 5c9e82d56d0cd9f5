#ifndef NORV_TESTS_SUPPORT_TEXTLINES_H
#define NORV_TESTS_SUPPORT_TEXTLINES_H

#include <cstddef>
#include <string>

namespace norvtest {

// How many lines of `text` (a log, say) contain `needle`.
size_t countLinesContaining(const std::string& text, const std::string& needle);

}  // namespace norvtest

#endif
