// bench-expat-count <file>
//
// The baseline of the validator benchmark: parses a file with expat alone
// and counts its elements, nothing more.

#include <expat.h>

#include <cstdio>

namespace {

// Streams the file through expat in 16 KiB chunks. The start-element handler adds one to the
// unsigned long passed as user data, and the end handler does nothing. The program then prints
// that count.
void XMLCALL onStart(void* data, const XML_Char*, const XML_Char**) {
  ++*static_cast<unsigned long*>(data);
}

void XMLCALL onEnd(void*, const XML_Char*) {}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <file>\n", argv[0]);
    return 1;
  }
  std::FILE* f = std::fopen(argv[1], "rb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  unsigned long elements = 0;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &elements);
  XML_SetElementHandler(parser, onStart, onEnd);
  static char buf[16384];
  int rc = 0;
  for (;;) {
    size_t n = std::fread(buf, 1, sizeof buf, f);
    // A short read marks the final chunk, including n == 0 at end of file, so XML_Parse gets its
    // final flag and can report an unclosed document. A read error ends the parse the same way.
    bool last = n < sizeof buf;
    if (XML_Parse(parser, buf, static_cast<int>(n), last) != XML_STATUS_OK) {
      std::fprintf(stderr, "%s\n", XML_ErrorString(XML_GetErrorCode(parser)));
      rc = 1;
      break;
    }
    if (last) break;
  }
  XML_ParserFree(parser);
  std::fclose(f);
  // Printed even after a parse error, when it counts only the elements seen before it.
  std::printf("%lu elements\n", elements);
  return rc;
}
