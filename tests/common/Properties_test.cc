/*
 * Tests the generic key=value store: how load parses each line, which lines it skips, how later
 * values and write order interact, how getInt reads numbers, and how writeProperties prints. Lines
 * longer than Properties::kMaxLineLength are dropped with one log message while reading continues.
 * A failed open throws and leaves earlier values in place. A concurrent test checks that a reader
 * never sees a load half applied.
 */
#include "common/Properties.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

using norvtest::LogCapture;
using norvtest::TempDir;

// Each test gets a fresh temporary directory and an empty store; loadText rewrites the same
// test.conf each time.
class PropertiesTest : public testing::Test {
 protected:
  // Loads `content` as a properties file into `props`.
  void loadText(const std::string& content) {
    props.load(dir.write("test.conf", content));
  }
  TempDir dir;
  Properties props;
};

TEST_F(PropertiesTest, LineSyntax) {
  struct Case {
    const char* line;  // one line, newline added
    const char* name;
    const char* value;  // expected value of `name`
  };
  // Whitespace, tabs and a trailing CR are trimmed around the name and the value, and the line
  // splits at the first '='. One matching pair of outer quotes is removed while the spaces inside
  // it are kept. A lone, unbalanced or mixed quote stays in the value. A '#' after leading
  // whitespace does not start a comment.
  const Case cases[] = {
      {"  key1  =   ' quoted value '   ", "key1", " quoted value "},
      {"key2=\"double\"", "key2", "double"},
      {"key3='unbalanced", "key3", "'unbalanced"},
      {"key4='mixed\"", "key4", "'mixed\""},
      {"key5=a=b=c", "key5", "a=b=c"},
      {"\tkey6\t=\tv 6\r", "key6", "v 6"},
      {"key7=", "key7", ""},
      {"key8=''", "key8", ""},
      {"key9='", "key9", "'"},
      {"key10 = it's = fine", "key10", "it's = fine"},
      {"  # not a comment = yes", "# not a comment", "yes"},
      {" = nameless", "", "nameless"},
  };
  std::string content;
  for (const Case& c : cases) content += std::string(c.line) + "\n";
  loadText(content);
  for (const Case& c : cases) {
    EXPECT_EQ(props.get(c.name), c.value) << "line: " << c.line;
  }
}

TEST_F(PropertiesTest, SkippedLines) {
  loadText(
      "#comment=1\n"
      "no equals sign here\n"
      "\n"
      "kept=yes\n"
      "last=lost");  // no newline at the end: not used
  // Only `kept` survives: the '#' line, the line without '=', the blank line and the final line
  // lacking a newline all set nothing.
  std::ostringstream out;
  props.writeProperties(out);
  EXPECT_EQ(out.str(), "<property name='kept' value='yes' />\n");
}

TEST_F(PropertiesTest, LaterLineWinsAndOrderIsFirstSet) {
  props.set("b", "0");
  // `b` keeps the first position because it was set before the load, and the second `a=3` replaces
  // `a=1` without moving it.
  loadText("a=1\nb=2\na=3\n");
  std::ostringstream out;
  props.writeProperties(out);
  EXPECT_EQ(out.str(),
            "<property name='b' value='2' />\n"
            "<property name='a' value='3' />\n");
}

TEST_F(PropertiesTest, OverLongLineIsSkippedAndReadingGoesOn) {
  LogCapture capture;
  const std::string longest(Properties::kMaxLineLength - 2, 'x');
  const std::string tooLong(Properties::kMaxLineLength + 500, 'y');
  // "max=" plus kMaxLineLength-4 characters makes a line of exactly kMaxLineLength, the longest
  // that is kept.
  loadText("before=1\n"
           "max=" + longest.substr(2) + "\n" +  // exactly 1023 characters
           "long=" + tooLong + "\n" +
           "after=2\n");
  EXPECT_EQ(props.get("before"), "1");
  EXPECT_EQ(props.get("max"), longest.substr(2));
  EXPECT_EQ(props.get("long"), "");
  EXPECT_EQ(props.get("after"), "2");
  std::ostringstream out;
  props.writeProperties(out);
  // The part of the long line beyond the read limit must not be parsed as a line of its own.
  EXPECT_EQ(out.str().find("yyy"), std::string::npos)
      << "no part of the long line becomes a property";
  // Exactly one message is logged, naming the file and the 1-based number of the dropped line.
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>{"Properties: " + dir.file("test.conf") +
                                     " line 3 is longer than 1023 "
                                     "characters, ignored"});
}

TEST_F(PropertiesTest, OverLongLineAtEndWithoutNewlineEndsReading) {
  // An overlong last line with no newline just ends the read, and `a` is still kept.
  loadText("a=1\nb=" + std::string(5000, 'q'));
  EXPECT_EQ(props.get("a"), "1");
  EXPECT_EQ(props.get("b"), "");
}

TEST_F(PropertiesTest, LineOf1024CharactersIsTooLong) {
  LogCapture capture;
  // "k=" plus kMaxLineLength-1 characters gives kMaxLineLength+1, one more than allowed.
  loadText("k=" + std::string(Properties::kMaxLineLength - 1, 'v') + "\nz=1\n");
  EXPECT_EQ(props.get("k"), "");
  EXPECT_EQ(props.get("z"), "1");
}

TEST_F(PropertiesTest, MissingFileThrowsAndChangesNothing) {
  props.set("a", "1");
  const std::string path = dir.file("absent.conf");
  try {
    props.load(path);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    // The message carries the path, and the earlier value of `a` survives the failed load.
    EXPECT_EQ(std::string(e.what()), "Can't open properties file: " + path);
  }
  EXPECT_EQ(props.get("a"), "1");
}

TEST_F(PropertiesTest, GetIntTakesBaseFromText) {
  struct Case {
    const char* text;
    int expected;
  };
  // Worked values: 0755 is octal, 7·64+5·8+5 = 493; -4294967295 negated modulo 2^32 is 1;
  // 2147483648 read back as a 32-bit int is INT32_MIN.
  const Case cases[] = {
      {"0755", 493}, {"0x10", 16}, {"12abc", 12}, {"", 0},
      {"abc", 0},    {"-1", -1},   {" 42", 42},   {"4194304", 4194304},
      // Read as a 32-bit unsigned long: wider values saturate.
      {"4294967295", -1}, {"4294967296", -1}, {"0x100000010", -1},
      {"-4294967295", 1}, {"2147483648", INT32_MIN},
  };
  for (const Case& c : cases) {
    props.set("k", c.text);
    EXPECT_EQ(props.getInt("k"), c.expected) << c.text;
  }
  EXPECT_EQ(props.getInt("missing"), 0);
  EXPECT_EQ(props.get("missing"), "");
}

TEST_F(PropertiesTest, SetIntWritesDecimal) {
  // setInt replaces the earlier value in place, so only one `n` entry is written, in decimal.
  props.setInt("n", -34966);
  props.setInt("n", 17);
  EXPECT_EQ(props.get("n"), "17");
  std::ostringstream out;
  props.writeProperties(out);
  EXPECT_EQ(out.str(), "<property name='n' value='17' />\n");
}

TEST_F(PropertiesTest, WrittenFormIsNotEscaped) {
  props.set("a'b", "<x & y>");
  std::ostringstream out;
  // writeProperties returns the stream it was given, which lets calls be chained.
  EXPECT_EQ(&props.writeProperties(out), &out);
  EXPECT_EQ(out.str(), "<property name='a'b' value='<x & y>' />\n");
}

TEST_F(PropertiesTest, ReadersSeeWholeLoads) {
  // Each file sets both keys to the same value; a reader holding no lock of
  // its own may see either file but never a missing key.
  const std::string one = dir.write("one.conf", "a=1\nb=1\n");
  const std::string two = dir.write("two.conf", "a=2\nb=2\n");
  props.set("a", "0");
  props.set("b", "0");
  std::thread loader([&] {
    // i runs to 199, which is odd, so one.conf is the last file loaded and the final values are 1.
    for (int i = 0; i < 200; ++i) props.load(i % 2 ? one : two);
  });
  for (int i = 0; i < 2000; ++i) {
    const std::string a = props.get("a");
    ASSERT_TRUE(a == "0" || a == "1" || a == "2") << a;
  }
  loader.join();
  EXPECT_EQ(props.get("a"), "1");
  EXPECT_EQ(props.get("b"), "1");
}

}  // namespace
