/*
 * Checks by example how GDSVariable stores and prints a typed value, how the GDS id table names
 * ids, how GDSDatastream finds and prints its variables, and how the 32-bit number readers and
 * formatters behave. Most tests are tables of cases run in a loop, and each case asserts on the
 * exact text that operator<< writes, so a change to the printed form fails as a string comparison
 * that names the case. The printing tests pin down several rules: how control bytes are escaped,
 * the cut at 256 shown characters with a byte count, the "--" form for hidden values, and
 * eight-digit hex for DE identifiers.
 */
#include "common/GDSVariable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/GDSDatastream.h"
#include "common/GDSIds.h"
#include "common/NumberFormat.h"

namespace {

// Captures what operator<< writes for one variable, so the cases can compare whole strings instead
// of inspecting a stream.
std::string printed(const GDSVariable& v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

TEST(GDSVariableTest, Construction) {
  // A null data pointer gives length 0 and null data even though 5 was asked for, yet getString
  // still returns an empty string rather than null.
  GDSVariable nullData(5, NORVD_PID, nullptr);
  EXPECT_EQ(nullData.getLength(), 0u);
  EXPECT_EQ(nullData.getData(), nullptr);
  EXPECT_STREQ(nullData.getString(), "");

  // The text constructor counts the terminating NUL, so "" has length 1 and "abc" has length 4.
  GDSVariable emptyText(NORVD_USERNAME, "");
  EXPECT_EQ(emptyText.getLength(), 1u);
  EXPECT_EQ(emptyText.getData()[0], '\0');

  GDSVariable text(NORVD_USERNAME, "abc");
  EXPECT_EQ(text.getLength(), 4u);
  EXPECT_STREQ(text.getString(), "abc");
  EXPECT_EQ(text.getReserved(), 0);

  // The cast selects the text constructor; a null text gives length 0, unlike "" above.
  GDSVariable nullText(NORVD_USERNAME, static_cast<const char*>(nullptr));
  EXPECT_EQ(nullText.getLength(), 0u);

  // Bit 31 is the wire's end flag, never part of a length.
  const char bytes[3] = {'x', 'y', 'z'};
  GDSVariable flagged(0x80000003u, NORVD_PID, bytes);
  EXPECT_EQ(flagged.getLength(), 3u);
  // Binary data without a terminator still reads safely as text.
  EXPECT_STREQ(flagged.getString(), "xyz");
}

TEST(GDSVariableTest, ReceivedVariableKeepsReservedAndIsTerminated) {
  // forReceive sizes the variable for 3 bytes that are filled later through receiveBuffer. The
  // reserved value passed in must come back unchanged, and getString must read "123" even though
  // no NUL was copied.
  Ptr<GDSVariable> v = GDSVariable::forReceive(3, NORVD_PID, 0xBEEF);
  std::memcpy(v->receiveBuffer(), "123", 3);
  EXPECT_EQ(v->getLength(), 3u);
  EXPECT_EQ(v->getReserved(), 0xBEEF);
  EXPECT_STREQ(v->getString(), "123");
}

TEST(GDSVariableTest, PrintedForm) {
  struct Case {
    uint16_t id;
    std::string value;  // bytes, NUL included where the case needs it
    bool empty;
    const char* expected;
  };
  const std::string nul(1, '\0');
  // Each value spells out its NUL where the wire would carry one, and empty marks a null data
  // pointer, which prints like an empty value. By these cases, a trailing newline is dropped. An
  // event value containing "]]>" anywhere prints as "--", and the XML debug id always does. An id
  // missing from the table prints as "Unknown GDSID". The four DE id kinds read their text as
  // decimal or 0x hex, so "0x1f" gives 31 and "255" gives 255, and unreadable or empty text prints
  // 0x00000000.
  const Case cases[] = {
      {NORVD_USERNAME, "joe\n" + nul, false, "[NORVD_USERNAME:joe]"},
      {NORVD_USERNAME, "joe" + nul, false, "[NORVD_USERNAME:joe]"},
      {NORVD_USERNAME, "joe", false, "[NORVD_USERNAME:joe]"},
      {NORVD_USERNAME, "joe\n", false, "[NORVD_USERNAME:joe]"},
      // only one newline goes, and only after the NUL
      {NORVD_USERNAME, "joe\n\n" + nul, false, "[NORVD_USERNAME:joe\n]"},
      {NORVD_USERNAME, nul, false, "[NORVD_USERNAME:]"},
      {NORVD_USERNAME, "", true, "[NORVD_USERNAME:]"},
      {NORVD_EVENT_DATA, "a]]>b" + nul, false, "[NORVD_EVENT_DATA:--]"},
      {NORVD_EVENT_DATA, "ab]]>", false, "[NORVD_EVENT_DATA:--]"},
      {NORVD_EVENT_DATA, "ab]]" + nul, false, "[NORVD_EVENT_DATA:ab]]]"},
      {NORVD_DEID, "0x1f" + nul, false, "[NORVD_DEID:0x0000001f]"},
      {NORVD_HE_DEID, "255" + nul, false, "[NORVD_HE_DEID:0x000000ff]"},
      {NORVD_AE_DEID, "0x01020300" + nul, false, "[NORVD_AE_DEID:0x01020300]"},
      {NORVD_MY_DEID, "zz" + nul, false, "[NORVD_MY_DEID:0x00000000]"},
      {NORVD_MY_DEID, "", true, "[NORVD_MY_DEID:0x00000000]"},
      // DE identifiers are 32 bits wide: wider texts saturate, a minus sign
      // wraps, and the form always has eight digits.
      {NORVD_DEID, "4294967295" + nul, false, "[NORVD_DEID:0xffffffff]"},
      {NORVD_DEID, "0x1ffffffff" + nul, false, "[NORVD_DEID:0xffffffff]"},
      {NORVD_HE_DEID, "-1" + nul, false, "[NORVD_HE_DEID:0xffffffff]"},
      {NORVD_AE_DEID, "-0x10" + nul, false, "[NORVD_AE_DEID:0xfffffff0]"},
      {NORVD_CMD_DEBUG_RSP_XML, "<x/>" + nul, false, "[NORVD_CMD_DEBUG_RSP_XML:--]"},
      {0x7777, "v" + nul, false, "[Unknown GDSID:v]"},
      {NORVD_CMD_INIT, "", true, "[NORVD_CMD_INIT:]"},
  };
  for (const Case& c : cases) {
    // The length is the string's full size, so every NUL in the case text belongs to the variable.
    GDSVariable v(static_cast<uint32_t>(c.value.size()), c.id,
                  c.empty ? nullptr : c.value.data());
    EXPECT_EQ(printed(v), c.expected) << "id " << c.id;
  }
}

// Builds expected output for cases where every shown byte turns into the same escape, as 64 copies
// of the \x01 escape.
std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(GDSVariableTest, PrintedFormEscapesControlBytes) {
  struct Case {
    uint16_t id;
    std::string value;
    std::string expected;
  };
  const std::string nul(1, '\0');
  // Control bytes, DEL and interior NULs are written as escapes (\n, \t, \r, or \x with two
  // lowercase hex digits), so a value cannot break or begin a log line; the final NUL is not
  // shown. Of the trailing newlines, the last is dropped, the one before it stays raw and any
  // earlier ones are escaped, so "joe\n\n\n" prints as joe, an escaped \n, then one raw newline.
  // The DE id case shows that reading stops at the newline.
  const Case cases[] = {
      {NORVD_USERNAME, "a\nb" + nul, "[NORVD_USERNAME:a\\nb]"},
      {NORVD_USERNAME, "\nroot" + nul, "[NORVD_USERNAME:\\nroot]"},
      {NORVD_USERNAME, "a\tb\rc" + nul, "[NORVD_USERNAME:a\\tb\\rc]"},
      {NORVD_USERNAME, "a" + nul + "b" + nul, "[NORVD_USERNAME:a\\x00b]"},
      {NORVD_USERNAME, "\x1b[31mred\x1b[0m" + nul,
       "[NORVD_USERNAME:\\x1b[31mred\\x1b[0m]"},
      {NORVD_USERNAME, "x\x7fy\x01\x1f" + nul,
       "[NORVD_USERNAME:x\\x7fy\\x01\\x1f]"},
      // A carriage return before the dropped newline is no newline.
      {NORVD_USERNAME, "joe\r\n" + nul, "[NORVD_USERNAME:joe\\r]"},
      // Only the very last newline is kept as it is.
      {NORVD_USERNAME, "joe\n\n\n" + nul, "[NORVD_USERNAME:joe\\n\n]"},
      // A value cannot make a line that looks like one of the log's own.
      {NORVD_CMD_EXEC_ARG,
       "x\nMar 05 14:03:27.000001 (A) [1] Main\tforged" + nul,
       "[NORVD_CMD_EXEC_ARG:x\\nMar 05 14:03:27.000001 (A) [1] "
       "Main\\tforged]"},
      // Backslashes and bytes above 0x7f are written as they are.
      {NORVD_CMD_EXEC_ENV, "P=C:\\x\\n" + nul, "[NORVD_CMD_EXEC_ENV:P=C:\\x\\n]"},
      {NORVD_USERNAME, "caf\xc3\xa9" + nul, "[NORVD_USERNAME:caf\xc3\xa9]"},
      {NORVD_EVENT_DATA, "a\n]]>\n" + nul, "[NORVD_EVENT_DATA:--]"},
      {NORVD_DEID, "0x1f\nzz" + nul, "[NORVD_DEID:0x0000001f]"},
  };
  for (const Case& c : cases) {
    GDSVariable v(static_cast<uint32_t>(c.value.size()), c.id, c.value.data());
    EXPECT_EQ(printed(v), c.expected) << "value " << c.value;
  }
}

TEST(GDSVariableTest, PrintedFormOfALongValueIsCutWithItsLength) {
  struct Case {
    std::string value;
    std::string expected;  // the printed value, between ":" and "]"
  };
  const std::string nul(1, '\0');
  const std::string a255(255, 'a');
  const std::string a256(256, 'a');
  // At most 256 output characters are shown, and each escape counts at its written length. A
  // longer value gets "...(N bytes)", where N is the whole length including the NUL. For example,
  // 256 a's plus "b" plus NUL is 258 bytes: the b would be character 257, so the output stops
  // after the a's and reports 258. One hundred \x01 bytes fill the bound with 64 four-character
  // escapes. A dropped newline or a final NUL never triggers the suffix.
  const Case cases[] = {
      {a256 + nul, a256},
      {a256 + "\n" + nul, a256},
      {a256 + "b" + nul, a256 + "...(258 bytes)"},
      {a256 + "b", a256 + "...(257 bytes)"},
      {std::string(16777215, 'a') + nul, a256 + "...(16777216 bytes)"},
      // An escape that would cross the bound is not split.
      {a255 + "\tb", a255 + "...(257 bytes)"},
      // The kept last newline counts as one character.
      {a255 + "\n\n" + nul, a255 + "\n"},
      {std::string(100, '\x01'), repeated("\\x01", 64) + "...(100 bytes)"},
      {std::string(300, '\n') + nul, repeated("\\n", 128) + "...(301 bytes)"},
      // The "]]>" rule looks at the whole value, not only what is shown.
      {std::string(1000, 'a') + "]]>" + nul, "--"},
  };
  for (const Case& c : cases) {
    GDSVariable v(static_cast<uint32_t>(c.value.size()), NORVD_EVENT_DATA,
                  c.value.data());
    std::ostringstream out;
    out << std::hex << v;  // a caller's hex mode does not reach the length
    EXPECT_EQ(out.str(), "[NORVD_EVENT_DATA:" + c.expected + "]")
        << "length " << c.value.size();
  }
}

// The DE id is shown in hex, yet the 255 written right after it must still come out in decimal, so
// printing a variable must leave the stream in decimal mode.
TEST(GDSVariableTest, PrintingRestoresDecimalStream) {
  std::ostringstream out;
  GDSVariable v(NORVD_DEID, "0x10");
  out << v << 255;
  EXPECT_EQ(out.str(), "[NORVD_DEID:0x00000010]255");
}

TEST(GDSIdTableTest, HasEveryNameAndUnknownLeavesItUnchanged) {
  // The table holds exactly 120 names. The count is checked again after the lookups, so looking up
  // an unknown id must not add an entry.
  EXPECT_EQ(gdsIdTableSize(), 120u);
  struct Case {
    uint16_t id;
    const char* name;
  } cases[] = {
      {0x0001, "NORVD_CMD_RSP_RETURN_CODE"},
      {0x001A, "NORVD_MY_DMLID"},
      {0x0100, "NORVD_CMD_INIT"},
      {0x8100, "NORVD_CMD_INIT_RSP"},
      {0x1A01, "NORVD_CMD_AE_VERIFY_UNAVAILABLE"},
      {0x9D03, "NORVD_CMD_GET_FABRIC_RSP_INITINFO"},
      {0x9901, "NORVD_CMD_DEBUG_RSP_XML"},
      {0x7F00, "NORVD_CMD_QUIT"},
      {0xFF00, "NORVD_CMD_QUIT_RSP"},
      {0x0000, "Unknown GDSID"},
      {0x001B, "Unknown GDSID"},
      {0x1E00, "Unknown GDSID"},
  };
  // The unknown ids include neighbours of known ones, such as 0x0000 before 0x0001 and 0x001B
  // after 0x001A, and each must map to "Unknown GDSID".
  for (const Case& c : cases) EXPECT_STREQ(gdsIdName(c.id), c.name) << c.id;
  EXPECT_EQ(gdsIdTableSize(), 120u);
}

TEST(GDSIdTableTest, ConcurrentFirstUseIsSafe) {
  std::vector<std::thread> threads;
  std::vector<std::string> seen(8);
  // Eight threads look up a name at the same moment, and each must get the full, correct name.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&seen, i] { seen[i] = gdsIdName(NORVD_CMD_EXEC_RSP); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, "NORVD_CMD_EXEC_RSP");
}

TEST(GDSDatastreamTest, FindReturnsFirstOrNull) {
  GDSDatastream ds;
  // push_back takes pointers fresh from new. find must return the earliest variable with the id,
  // here "first" and not "second", and a null Ptr when nothing matches.
  ds.push_back(new GDSVariable(NORVD_CMD_EXEC, "x"));
  ds.push_back(new GDSVariable(NORVD_CMD_EXEC_ARG, "first"));
  ds.push_back(new GDSVariable(NORVD_CMD_EXEC_ARG, "second"));
  Ptr<GDSVariable> arg = ds.find(NORVD_CMD_EXEC_ARG);
  ASSERT_FALSE(arg.isNull());
  EXPECT_STREQ(arg->getString(), "first");
  EXPECT_TRUE(ds.find(NORVD_CMD_EXEC_ENV).isNull());

  std::ostringstream out;
  out << ds;
  // A datastream prints as its variables' printed forms placed one after another with nothing
  // between them.
  EXPECT_EQ(out.str(),
            "[NORVD_CMD_EXEC:x][NORVD_CMD_EXEC_ARG:first][NORVD_CMD_EXEC_ARG:second]");
}

TEST(GDSDatastreamTest, PrintedFormShowsAtMost64Variables) {
  struct Case {
    size_t count;
    const char* tail;
  };
  // Only the first 64 variables are printed, and the rest are counted in a suffix that is singular
  // for one, so 100000 variables give 99936 more. The std::hex on the stream checks that this
  // count still comes out in decimal.
  const Case cases[] = {
      {0, ""},
      {64, ""},
      {65, "...(1 more variable)"},
      {100000, "...(99936 more variables)"},
  };
  for (const Case& c : cases) {
    GDSDatastream ds;
    std::string expected;
    for (size_t i = 0; i < c.count; ++i) {
      const std::string value = std::to_string(i);
      ds.push_back(new GDSVariable(NORVD_PID, value.c_str()));
      if (i < 64) expected += "[NORVD_PID:" + value + "]";
    }
    expected += c.tail;
    std::ostringstream out;
    out << std::hex << ds;
    EXPECT_EQ(out.str(), expected) << c.count << " variables";
  }
}

TEST(GDSDatastreamTest, CopiesShareVariables) {
  GDSDatastream ds;
  Ptr<GDSVariable> v(new GDSVariable(NORVD_PID, "1"));
  ds.push_back(v);
  GDSDatastream copy(ds);
  EXPECT_EQ(copy[0].get(), v.get());
  // The copy holds the same variable rather than a clone, and the count of 3 is one each for v, ds
  // and copy.
  EXPECT_EQ(v->copyCount(), 3);
}

TEST(NumberFormatTest, Formats) {
  EXPECT_EQ(toString(-34966L), "-34966");
  EXPECT_EQ(toString(4294967295UL), "4294967295");
  EXPECT_EQ(toString(-5), "-5");
  // The hex form is uppercase and padded to at least eight digits; a value wider than 32 bits,
  // such as 0x123456789, keeps all nine digits.
  EXPECT_EQ(toHexString(0x1f), "0000001F");
  EXPECT_EQ(toHexString(0x123456789UL), "123456789");
  EXPECT_EQ(deidString(0x01020300), "0x01020300");
}

TEST(NumberFormatTest, ReadingIsThirtyTwoBitsWide) {
  struct Case {
    const char* text;
    int base;
    uint32_t asUnsigned;
    int32_t asSigned;
  };
  // Base 0 reads decimal, octal after a leading 0 ("0755" is 493) or hex after 0x, while base 10
  // stops at the x, so "0x1F" reads as 0. Leading spaces are skipped, reading stops at the first
  // non-digit, and text without an optional sign and then a digit reads as 0. Results beyond 32
  // bits saturate, to 0xFFFFFFFF or to INT32_MAX or INT32_MIN. For the unsigned reader a minus
  // sign wraps modulo 2^32, so "-1" gives 0xFFFFFFFF and "-4294967295" gives 1, but "-4294967296"
  // is out of range and saturates.
  const Case cases[] = {
      {"0", 0, 0u, 0},
      {"", 0, 0u, 0},
      {"zz", 0, 0u, 0},
      {"  12abc", 10, 12u, 12},
      {"0755", 0, 493u, 493},
      {"0x1F", 0, 31u, 31},
      {"0x1F", 10, 0u, 0},
      {"4294967295", 10, 0xFFFFFFFFu, INT32_MAX},
      {"4294967296", 10, 0xFFFFFFFFu, INT32_MAX},
      {"0x123456789", 0, 0xFFFFFFFFu, INT32_MAX},
      {"2147483648", 10, 0x80000000u, INT32_MAX},
      {"-1", 10, 0xFFFFFFFFu, -1},
      {"-4294967295", 10, 1u, INT32_MIN},
      {"-4294967296", 10, 0xFFFFFFFFu, INT32_MIN},
      {"-2147483648", 10, 0x80000000u, INT32_MIN},
      {"+7", 10, 7u, 7},
      {"--7", 10, 0u, 0},
      {"- 7", 10, 0u, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readUnsigned32(c.text, c.base), c.asUnsigned) << c.text;
    EXPECT_EQ(readSigned32(c.text, c.base), c.asSigned) << c.text;
  }
}

}  // namespace
