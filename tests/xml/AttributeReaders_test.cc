/*
 * Tests the attribute readers. Each reader first checks that the name received at this position is
 * the expected attribute and that it has a value, then converts the value. Failures throw
 * XML::Exception with the element name after "XML". errorOf turns each call into a message string,
 * so every table case compares one expected text, with "" meaning success.
 */
#include "xml/library/AttributeReaders.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "xml/library/Exception.h"

namespace {

// The text of the XML::Exception thrown by f, or "" when none was thrown.
std::string errorOf(const std::function<void()>& f) {
  // Only XML::Exception is caught; any other exception escapes errorOf and fails the surrounding
  // test.
  try {
    f();
  } catch (const XML::Exception& e) {
    return e.message();
  }
  return "";
}

// Each case is the name and value received where "version" is expected. The name match is case
// sensitive, so "Version" fails. A null name prints as "(null)", and a matching name with a null
// value gets the missing-value message instead.
TEST(AttributeReadersTest, PositionChecks) {
  struct Case {
    const char* name;
    const char* value;
    const char* expected;
  } cases[] = {
      {"version", "2.0", ""},
      {"Version", "2.0",
       "XML root: expecting attribute version, received attribute Version"},
      {"type", "x",
       "XML root: expecting attribute version, received attribute type"},
      {nullptr, nullptr,
       "XML root: expecting attribute version, received attribute (null)"},
      {"version", nullptr, "XML root: missing value for version"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf([&] {
                XML::verify_attr("root", "version", c.name, c.value);
              }),
              c.expected)
        << (c.name ? c.name : "(null)");
    // Every reader starts with the same check.
    EXPECT_EQ(errorOf([&] {
                XML::get_string("root", "version", c.name, c.value);
              }),
              c.expected);
  }
  // A null next name ends the attribute list and passes; any leftover name is reported as extra.
  EXPECT_EQ(errorOf([] { XML::verify_no_more_attrs("de", nullptr); }), "");
  EXPECT_EQ(errorOf([] { XML::verify_no_more_attrs("de", "numProcess"); }),
            "XML de: extra attribute numProcess at the end of attribute list");
}

TEST(AttributeReadersTest, NullAttributeNameIsABrokenInvariant) {
  // A null expected name is not reported as an XML::Exception: the process dies with a message
  // containing "attrName != 0".
  EXPECT_DEATH(XML::verify_attr("de", nullptr, "name", "x"), "attrName != 0");
}

// Only "0", "1" and "true"/"false" in any letter case are accepted. Surrounding spaces, "01",
// "yes" and the empty string are refused, and the message ends with ") ".
TEST(AttributeReadersTest, Booleans) {
  struct Case {
    const char* value;
    bool result;
    bool fails;
  } cases[] = {
      {"0", false, false},    {"false", false, false}, {"FALSE", false, false},
      {"fAlSe", false, false}, {"1", true, false},     {"true", true, false},
      {"TRUE", true, false},  {"yes", false, true},    {" 1", false, true},
      {"01", false, true},    {"", false, true},       {"true ", false, true},
  };
  for (const Case& c : cases) {
    // Starting from the opposite of the expected value proves that get_bool really assigned the
    // result.
    bool result = !c.result;
    std::string err =
        errorOf([&] { result = XML::get_bool("canReserve", "only", "only", c.value); });
    if (c.fails) {
      EXPECT_EQ(err, std::string("XML canReserve: invalid bool in attribute only (") +
                         c.value + ") ")
          << c.value;
    } else {
      EXPECT_EQ(err, "") << c.value;
      EXPECT_EQ(result, c.result) << c.value;
    }
  }
}

TEST(AttributeReadersTest, StringsAndCopies) {
  EXPECT_EQ(XML::get_string("e", "a", "a", ""), "");
  const char* v = "text";
  // EXPECT_EQ on two const char* compares pointers, so get_cstr must hand back the very pointer it
  // was given.
  EXPECT_EQ(XML::get_cstr("e", "a", "a", v), v);

  // Five bytes hold "abcd" and its terminator; "abcde" needs six, so copy_str refuses it and
  // leaves the earlier contents in place.
  char buf[5];
  EXPECT_EQ(errorOf([&] { XML::copy_str("e", "a", "a", "abcd", buf, sizeof buf); }), "");
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(errorOf([&] { XML::copy_str("e", "a", "a", "abcde", buf, sizeof buf); }),
            "XML e: not enough space to copy attribute a ");
  EXPECT_STREQ(buf, "abcd");
}

TEST(AttributeReadersTest, Numbers) {
  EXPECT_EQ(XML::get_int("e", "a", "a", "-42"), -42);
  EXPECT_EQ(XML::get_uint("e", "a", "a", "4294967295"), 4294967295u);
  // Parsing stops at the first non-digit without error: "12abc" gives 12, and "abc" gives 0.
  EXPECT_EQ(XML::get_uint("e", "a", "a", "12abc"), 12u);
  EXPECT_EQ(XML::get_uint("e", "a", "a", "abc"), 0u);
  EXPECT_EQ(XML::get_uint_hex("e", "a", "a", "ff"), 255u);
  EXPECT_EQ(XML::get_uint_hex("e", "a", "a", "0x10"), 16u);
  EXPECT_EQ(XML::get_ulonglong("e", "a", "a", "18446744073709551615"),
            18446744073709551615ull);
  EXPECT_EQ(XML::get_ulonglong_hex("e", "a", "a", "123456789abcdef0"),
            0x123456789abcdef0ull);
  // 2.5 is exact in binary, so comparing the long double for equality is sound.
  EXPECT_EQ(XML::get_double("e", "a", "a", "2.5"), 2.5L);
}

// get_uchar parses as unsigned and then checks the limit of 255. "99999999999" saturates to
// 4294967295 before that check, as the message shows. The hex readers stop at ff and ffff, and
// their messages use different wording with a trailing space.
TEST(AttributeReadersTest, NarrowNumbersCheckTheirRange) {
  struct Case {
    const char* reader;
    const char* value;
    unsigned result;
    const char* expected;
  } cases[] = {
      {"uchar", "255", 255, ""},
      {"uchar", "256", 0, "XML e: invalid unsigned char in attribute a (256)"},
      {"uchar", "99999999999", 0,
       "XML e: invalid unsigned char in attribute a (4294967295)"},
      {"char_hex", "ff", 255, ""},
      {"char_hex", "100", 0, "XML e: attribute a too big for char (100) "},
      {"ushort_hex", "ffff", 65535, ""},
      {"ushort_hex", "10000", 0, "XML e: attribute a too big for short (10000) "},
  };
  for (const Case& c : cases) {
    unsigned result = 0;
    std::string reader = c.reader;
    std::string err = errorOf([&] {
      // The char_hex result is cast to unsigned char so that 0xff compares as 255 even where char
      // is signed.
      if (reader == "uchar")
        result = XML::get_uchar("e", "a", "a", c.value);
      else if (reader == "char_hex")
        result = static_cast<unsigned char>(XML::get_char_hex("e", "a", "a", c.value));
      else
        result = XML::get_ushort_hex("e", "a", "a", c.value);
    });
    EXPECT_EQ(err, c.expected) << c.reader << " " << c.value;
    // Failing readers leave result at 0, so the value is only compared when no error is expected.
    if (*c.expected == '\0') {
      EXPECT_EQ(result, c.result) << c.reader << " " << c.value;
    }
  }
}

}  // namespace
