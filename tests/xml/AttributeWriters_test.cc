/*
 * Tests the attribute writers. Each call appends a space, the name and a single-quoted value to
 * the stream. Values are written as true/false for booleans and in decimal for integers, while
 * put_attr_hex writes "0x" plus zero-padded digits sized to the type. The stream's own formatting
 * must come back unchanged afterwards.
 */
#include "xml/library/AttributeWriters.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "xml/library/Exception.h"

namespace {

TEST(AttributeWritersTest, ValuesOfEveryType) {
  std::ostringstream out;
  XML::put_attr(out, "e", "b", true);
  XML::put_attr(out, "e", "f", false);
  XML::put_attr(out, "e", "s", std::string("plain text"));
  XML::put_attr(out, "e", "c", "c-string");
  XML::put_attr(out, "e", "uc", static_cast<unsigned char>(200));
  XML::put_attr(out, "e", "u", 4000000000u);
  XML::put_attr(out, "e", "ull", 18446744073709551615ull);
  XML::put_attr(out, "e", "i", -7);
  XML::put_attr(out, "e", "empty", std::string());
  EXPECT_EQ(out.str(),
            " b='true' f='false' s='plain text' c='c-string' uc='200'"
            " u='4000000000' ull='18446744073709551615' i='-7' empty=''");
}

TEST(AttributeWritersTest, LongDoubleIsFixedPointAndLeavesTheStreamAlone) {
  std::ostringstream out;
  // The long double is written in fixed point using the stream's precision, so 1234.5678 rounds to
  // 1234.57. The following 0.5 printing as "0.5" shows the fixed flag was restored.
  out.precision(2);
  XML::put_attr(out, "e", "d", 1234.5678L);
  out << ' ' << 0.5;
  EXPECT_EQ(out.str(), " d='1234.57' 0.5");
}

// Digit counts follow the type: 2 for char types, 4 for short, 8 for unsigned and 16 for unsigned
// long long. A char of -1 prints as ff.
TEST(AttributeWritersTest, HexWidthsAndStreamReset) {
  std::ostringstream out;
  XML::put_attr_hex(out, "e", "uc", static_cast<unsigned char>(0xA));
  XML::put_attr_hex(out, "e", "c", static_cast<char>(-1));
  XML::put_attr_hex(out, "e", "us", static_cast<unsigned short>(0xBEEF));
  XML::put_attr_hex(out, "e", "u", 0x10000u);
  XML::put_attr_hex(out, "e", "ull", 0x1ABull);
  // Back to decimal with a blank fill.
  out << ' ' << 255 << '|';
  out.width(4);
  out << 7;
  EXPECT_EQ(out.str(),
            " uc='0x0a' c='0xff' us='0xbeef' u='0x00010000'"
            " ull='0x00000000000001ab' 255|   7");
}

// The markup characters become entities, NUL is written as the text NULL, and printable ASCII
// passes. Newline, tab, DEL and bytes above 127 throw, with the byte reported as a signed number,
// so 0xC3 shows as -61.
TEST(AttributeWritersTest, Escaping) {
  struct Case {
    std::string value;
    std::string written;
    std::string error;
  } cases[] = {
      {"a<b&c>d", " n='a&lt;b&amp;c&gt;d'", ""},
      {"\"q\" 'a'", " n='&quot;q&quot; &apos;a&apos;'", ""},
      {" ~", " n=' ~'", ""},
      {std::string("a\0b", 3), " n='aNULLb'", ""},
      {"ab\ncd", " n='ab",
       "XML de: invalid character in text stream in attribute n (10)\n"},
      {"tab\t", " n='tab",
       "XML de: invalid character in text stream in attribute n (9)\n"},
      {"\x7f", " n='",
       "XML de: invalid character in text stream in attribute n (127)\n"},
      {"caf\xc3\xa9", " n='caf",
       "XML de: invalid character in text stream in attribute n (-61)\n"},
  };
  for (const Case& c : cases) {
    // Both the std::string and the C-string overloads must give identical output and errors.
    for (bool asString : {true, false}) {
      // A NUL cannot be inside a C string.
      if (!asString && c.value.find('\0') != std::string::npos) continue;
      std::ostringstream out;
      std::string error;
      try {
        if (asString)
          XML::put_attr(out, "de", "n", c.value);
        else
          XML::put_attr(out, "de", "n", c.value.c_str());
      } catch (const XML::Exception& e) {
        error = e.message();
      }
      EXPECT_EQ(error, c.error) << c.value;
      // What was written before a bad byte stays written.
      EXPECT_EQ(out.str(), c.written) << c.value;
    }
  }
}

}  // namespace
