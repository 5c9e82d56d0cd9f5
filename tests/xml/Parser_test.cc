#include "xml/library/Parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "support/ParseText.h"
#include "xml/library/Exception.h"

namespace {

using norvtest::parseText;

// A schema for the tests: "node" elements nest freely, take any attributes
// and record them; a "boom" element raises a schema error of its own.
class Node : public XML::Serializable {
 public:
  XML::Serializable* createSubentity(const char* name,
                                     const char** atts) override {
    if (std::strcmp(name, "boom") == 0) throw XML::Exception("schema says no");
    children.push_back(std::make_unique<Node>());
    children.back()->name = name;
    children.back()->setAttributes(atts);
    return children.back().get();
  }
  void setAttributes(const char** atts) override {
    for (size_t i = 0; atts[i] != nullptr; i += 2)
      attrs.push_back(std::string(atts[i]) + "=" + atts[i + 1]);
  }
  // Element names in document order, with their depth.
  void walk(std::string& out, int depth = 0) const {
    for (const auto& c : children) {
      out += std::string(depth, '.') + c->name + ";";
      c->walk(out, depth + 1);
    }
  }
  // Levels of elements below this one.
  size_t depth() const {
    size_t deepest = 0;
    for (const auto& c : children) deepest = std::max(deepest, 1 + c->depth());
    return deepest;
  }
  std::string name;
  std::vector<std::string> attrs;
  std::vector<std::unique_ptr<Node>> children;
};

TEST(ParserTest, DefaultSerializableOutcomes) {
  struct Case {
    const char* doc;
    const char* expected;
  } cases[] = {
      {"<root/>", ""},
      {"<root></root>", ""},
      {"<root a='1'/>", "XML: object does not allow attributes\n"},
      {"<root><child/></root>", "XML: object does not allow subentities\n"},
      // Comments, text and processing instructions are not elements.
      {"<?xml version='1.0'?><!-- c --><root> text <!-- c --></root>", ""},
  };
  for (const Case& c : cases) {
    XML::Serializable root;
    EXPECT_EQ(parseText(c.doc, &root), c.expected) << c.doc;
  }
}

TEST(ParserTest, ExpatAndStreamFailures) {
  struct Case {
    const char* doc;
    const char* expected;
  } cases[] = {
      {"", "XML unexpected EOF at: (null) at line 1, col 0"},
      {"<root><node>", "XML unexpected EOF at: (null) at line 1, col 12"},
      {"<root>\n<node></other></root>",
       "XML syntax error: mismatched tag at line 2, col 8"},
      {"<root><node a='1' a='2'/></root>",
       "XML syntax error: duplicate attribute at line 1, col 18"},
      {"junk <root/>", "XML syntax error: syntax error at line 1, col 0"},
      // Expat is never told the input is complete: a half-read token is EOF.
      {"junk", "XML unexpected EOF at: (null) at line 1, col 0"},
  };
  for (const Case& c : cases) {
    Node root;
    EXPECT_EQ(parseText(c.doc, &root), c.expected) << c.doc;
  }
}

TEST(ParserTest, BuildsTheTreeFromTheRootDown) {
  Node root;
  ASSERT_EQ(parseText("<top v='2.0'><node x='1'><leaf/></node>"
                      "<node y='2'/></top>",
                      &root),
            "");
  // The root element reads its attributes and is not pushed a second time:
  // the first inner tag is a child of the root object.
  EXPECT_EQ(root.attrs, std::vector<std::string>{"v=2.0"});
  std::string tree;
  root.walk(tree);
  EXPECT_EQ(tree, "node;.leaf;node;");
  EXPECT_EQ(root.children[1]->attrs, std::vector<std::string>{"y=2"});
}

TEST(ParserTest, NothingAfterTheRootEndTagIsRead) {
  Node root;
  std::istringstream in("<root><node/></root><<< not xml &&");
  XML::Parser parser;
  EXPECT_NO_THROW(parser.parse(in, &root));
  EXPECT_EQ(root.children.size(), 1u);
}

TEST(ParserTest, SchemaExceptionsPassThroughUnchanged) {
  Node root;
  EXPECT_EQ(parseText("<root><node><boom/></node></root>", &root),
            "schema says no");
}

TEST(ParserTest, DocumentsLargerThanTheReadBufferSpanSeveralPieces) {
  std::string doc = "<root>";
  for (int i = 0; i < 5000; ++i) doc += "<node n='" + std::to_string(i) + "'/>";
  doc += "</root>";
  ASSERT_GT(doc.size(), 3u * 16384);
  Node root;
  ASSERT_EQ(parseText(doc, &root), "");
  ASSERT_EQ(root.children.size(), 5000u);
  EXPECT_EQ(root.children[4999]->attrs, std::vector<std::string>{"n=4999"});
}

// "<root>" and `levels` - 1 nested "<n>" start tags, closed when `closed`.
std::string nested(size_t levels, bool closed) {
  std::string doc = "<root>";
  for (size_t i = 1; i < levels; ++i) doc += "<n>";
  if (closed) {
    for (size_t i = 1; i < levels; ++i) doc += "</n>";
    doc += "</root>";
  }
  return doc;
}

TEST(ParserTest, NestingIsBoundedAt64Levels) {
  // The refused tag is the 64th "<n>": column 6 + 63 * 3.
  const std::string refused =
      "XML n: elements nested deeper than 64 levels at line 1, col 195";
  struct Case {
    size_t levels;
    bool closed;
    std::string expected;
    size_t treeDepth;  // element levels below the root object afterwards
  } cases[] = {
      {4, true, "", 3},
      {64, true, "", 63},
      {65, true, refused, 63},
      // A hostile document is refused at the same tag, long before its end,
      // and what was built of it stays shallow enough to destroy.
      {300000, false, refused, 63},
      {300000, true, refused, 63},
  };
  for (const Case& c : cases) {
    Node root;
    EXPECT_EQ(parseText(nested(c.levels, c.closed), &root), c.expected)
        << c.levels;
    EXPECT_EQ(root.depth(), c.treeDepth) << c.levels;
  }
}

// A buffer that claims more characters than it can deliver, as a file that
// shrinks or a device that fails mid-read would.
class LyingBuf : public std::streambuf {
 protected:
  std::streamsize showmanyc() override { return 100; }
  int_type underflow() override { return traits_type::eof(); }
};

TEST(ParserTest, AShortReadIsAReadError) {
  LyingBuf buf;
  std::istream in(&buf);
  Node root;
  XML::Parser parser;
  try {
    parser.parse(in, &root);
    FAIL() << "no exception";
  } catch (const XML::Exception& e) {
    EXPECT_EQ(e.message(), "XML read error at: (null) at line 1, col 0");
  }
}

TEST(ExceptionTest, IsCaughtAsStdExceptionWithItsText) {
  struct Case {
    XML::Exception thrown;
  } cases[] = {
      {XML::Exception("schema says no")},
      {XML::Exception::format("XML %s: invalid subentity %s", "de", "x")},
      {XML::Exception("")},
  };
  for (const Case& c : cases) {
    try {
      throw c.thrown;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.thrown.message().c_str());
      continue;
    } catch (...) {
    }
    ADD_FAILURE() << "not caught as std::exception: " << c.thrown.message();
  }
  // Through the parser as well: a schema error reaches a std::exception
  // handler unchanged.
  Node root;
  std::istringstream in("<root><boom/></root>");
  XML::Parser parser;
  try {
    parser.parse(in, &root);
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "schema says no");
  } catch (...) {
    ADD_FAILURE() << "not caught as std::exception";
  }
}

TEST(ExceptionTest, FormattedMessagesAreCutAt254Characters) {
  std::string longText(400, 'x');
  XML::Exception e = XML::Exception::format("XML %s: end", longText.c_str());
  EXPECT_EQ(e.message().size(), 254u);
  EXPECT_EQ(e.message(), "XML " + std::string(250, 'x'));
  EXPECT_EQ(XML::Exception::format("XML %s: %u", "e", 7u).message(),
            "XML e: 7");
}

}  // namespace
