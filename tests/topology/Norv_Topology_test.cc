/*
 * Tests loading Norv_Topology documents through parseText, which returns an error string that is
 * empty on success, and writing the loaded tree back out with write. One test table checks the
 * exact error text for malformed input. Other tests check the defaults of optional attributes and
 * how repeated sections and elements combine. The last test checks that written output loads again
 * and writes out the same text. Each parse goes into a freshly built Norv_Topology.
 */
#include "topology/Norv_Topology.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/ParseText.h"

namespace {

using norvtest::parseText;

// Wraps body in a root element carrying a version.
std::string doc(const std::string& body) {
  // Every case that needs a valid root goes through this, so its error can only come from the
  // body.
  return "<Norv_Topology version='2.0'>" + body + "</Norv_Topology>";
}

// The expected texts show that attributes are matched in a fixed order. A required attribute that
// is missing or out of place is reported as expected versus received, with "(null)" when nothing
// is left, and an unknown trailing one is reported as extra. Unsigned attributes reject letters, a
// minus sign and 4294967296, which is one past the largest 32-bit value.
TEST(NorvTopologyTest, SyntacticErrors) {
  struct Case {
    std::string text;
    // The comparison is exact, including the trailing space or newline that some messages carry.
    const char* expected;
  } cases[] = {
      {"<Norv_Topology/>",
       "XML Norv_Topology: expecting attribute version, received attribute (null)"},
      {"<Norv_Topology version='2' x='1'/>",
       "XML Norv_Topology: extra attribute x at the end of attribute list"},
      {doc("<hardware><de name='a'/></hardware>"),
       "XML de: expecting attribute type, received attribute (null)"},
      {doc("<hardware><de type='t' name='a'/></hardware>"),
       "XML de: expecting attribute name, received attribute type"},
      {doc("<hardware><de name='a' type='t' affinity='1' numProcess='2'/></hardware>"),
       "XML de: extra attribute numProcess at the end of attribute list"},
      {doc("<hardware><de name='a' type='t' numProcess='abc'/></hardware>"),
       "XML de: invalid unsigned number in attribute numProcess (abc) "},
      {doc("<hardware><de name='a' type='t' numProcess='-1'/></hardware>"),
       "XML de: invalid unsigned number in attribute numProcess (-1) "},
      {doc("<hardware><de name='a' type='t' numProcess='4294967296'/></hardware>"),
       "XML de: invalid unsigned number in attribute numProcess (4294967296) "},
      {doc("<hardware><de name='a' type='t'><cpu/></de></hardware>"),
       "XML de: invalid subentity cpu"},
      {doc("<hardware x='1'/>"), "XML: object does not allow attributes\n"},
      {doc("<hardware><mgtDe/></hardware>"), "XML hardware: invalid subentity mgtDe"},
      {doc("<gadgets/>"), "XML Norv_Topology: invalid subentity gadgets"},
      {doc("<processManagement><mgtDe deName='h' fabric='IP'/></processManagement>"),
       "XML mgtDe: expecting attribute connInfo, received attribute (null)"},
      {doc("<processManagement><mgtDe deName='h' fabric='IP' connInfo='1.2.3.4'>"
           "<x/></mgtDe></processManagement>"),
       "XML: object does not allow subentities\n"},
      {doc("<topology><canReserve he='c' ae='b' only='yes'/></topology>"),
       "XML canReserve: invalid bool in attribute only (yes) "},
      {doc("<topology><reserve he='c' ae='b'/></topology>"),
       "XML topology: invalid subentity reserve"},
      {doc("<communications><fabrics/></communications>"),
       "XML fabrics: expecting attribute default, received attribute (null)"},
      {doc("<communications><connections x='1'/></communications>"),
       "XML: object does not allow attributes\n"},
      {doc("<communications><fabrics default='IP'><fabric type='IP' device='TCP'>"
           "<x/></fabric></fabrics></communications>"),
       "XML: object does not allow subentities\n"},
      {doc("<communications><fabrics default='IP'><fabric type='IP'/></fabrics>"
           "</communications>"),
       "XML fabric: expecting attribute device, received attribute (null)"},
      {doc("<communications><connections><connection endPt2='p' endPt1='c'/>"
           "</connections></communications>"),
       "XML connection: expecting attribute endPt1, received attribute endPt2"},
      {doc("<communications><connections><connection endPt1='c' endPt2='p'>"
           "<forFabric type='IP'><from3to1 connInfo='x'/></forFabric>"
           "</connection></connections></communications>"),
       "XML forFabric: invalid subentity from3to1"},
      {doc("<communications><connections><connection endPt1='c' endPt2='p'>"
           "<forFabric type='IP'><from2to1/></forFabric>"
           "</connection></connections></communications>"),
       "XML from2to1: expecting attribute connInfo, received attribute (null)"},
  };
  for (const Case& c : cases) {
    // A new tree for each case, so no partly loaded state carries over from the previous case.
    Norv_Topology t;
    // Streaming the input text names the failing case in the test output.
    EXPECT_EQ(parseText(c.text, &t), c.expected) << c.text;
  }
}

TEST(NorvTopologyTest, OptionalAttributesAndDefaults) {
  Norv_Topology t;
  // Three `de` elements give an affinity alone, a numProcess alone, and both. The three canReserve
  // elements leave out only, give 'TRUE' and give '0'. The mgtDe has an empty connInfo, which must
  // still load.
  ASSERT_EQ(parseText(doc("<hardware>"
                          "<de name='a' type='t' affinity='0x4'/>"
                          "<de name='b' type='t' numProcess='3'/>"
                          "<de name='c' type='t' numProcess='7' affinity='1'/>"
                          "</hardware>"
                          "<topology><canReserve he='c' ae='b'/>"
                          "<canReserve he='c' ae='b' only='TRUE'/>"
                          "<canReserve he='c' ae='b' only='0'/></topology>"
                          "<processManagement><mgtDe deName='h' fabric='IP' "
                          "connInfo=''/></processManagement>"),
                      &t),
            "");
  const auto& des = t.hardwareSection.des;
  ASSERT_EQ(des.size(), 3u);
  // A missing numProcess reads as 0.
  EXPECT_EQ(des[0].numProcess, 0u);
  EXPECT_EQ(des[0].affinity, "0x4");
  EXPECT_EQ(des[1].numProcess, 3u);
  // A missing affinity reads as the empty string.
  EXPECT_EQ(des[1].affinity, "");
  EXPECT_EQ(des[2].numProcess, 7u);
  EXPECT_EQ(des[2].affinity, "1");
  const auto& cr = t.topologySection.canReserves;
  ASSERT_EQ(cr.size(), 3u);
  // A missing only reads as false.
  EXPECT_FALSE(cr[0].only);
  // 'TRUE' in capitals is accepted as true.
  EXPECT_TRUE(cr[1].only);
  // '0' is accepted as false.
  EXPECT_FALSE(cr[2].only);
  ASSERT_EQ(t.processManagementSection.mgtDes.size(), 1u);
  // An empty connInfo loads as the empty string rather than failing as absent.
  EXPECT_EQ(t.processManagementSection.mgtDes[0].connInfo, "");
}

// The root element's name is not checked: AnyRootName loads and its version attribute is read.
TEST(NorvTopologyTest, RepeatedSectionsAccumulate) {
  Norv_Topology t;
  ASSERT_EQ(
      parseText(
          "<AnyRootName version='2.7'>\n"
          "  <!-- comments and indentation are ignored -->\n"
          "  <hardware><de name='h' type='NORV_DE_KALVEX'>"
          "<de name='c1' type='NORV_DE_KALVEX_CORE'/></de></hardware>\n"
          "  <communications><fabrics default='A'>"
          "<fabric type='A' device='DM'/></fabrics></communications>\n"
          "  <hardware><de name='b1' type='NORV_DE_VORNBLADE'/></hardware>\n"
          "  <communications><fabrics default='B'>"
          "<fabric type='B' device='TCP' initInfo='x=1'/></fabrics>\n"
          "  <connections><connection endPt1='c1' endPt2='p1'>"
          "<forFabric type='A'><from1to2 connInfo='first'/>"
          "<from2to1 connInfo='back'/><from1to2 connInfo='second'/>"
          "</forFabric></connection></connections></communications>\n"
          "</AnyRootName>",
          &t),
      "");
  // Only the version attribute value is kept, so "2.7" comes back as written.
  EXPECT_EQ(t.version, "2.7");
  // A second hardware section appends to the `de` list rather than replacing it. This gives h then
  // b1, with c1 nested under h rather than listed at top level.
  ASSERT_EQ(t.hardwareSection.des.size(), 2u);
  EXPECT_EQ(t.hardwareSection.des[0].name, "h");
  ASSERT_EQ(t.hardwareSection.des[0].nested.size(), 1u);
  EXPECT_EQ(t.hardwareSection.des[0].nested[0].name, "c1");
  EXPECT_EQ(t.hardwareSection.des[1].name, "b1");
  const fabrics& f = t.communicationsSection.fabricsSection;
  // The later fabrics element's default, 'B', replaces the earlier 'A'.
  EXPECT_EQ(f.defaultFabric, "B");
  // The fabric lists of both fabrics elements are appended in document order.
  ASSERT_EQ(f.fabricList.size(), 2u);
  EXPECT_EQ(f.fabricList[0].type, "A");
  // A missing initInfo reads as the empty string.
  EXPECT_EQ(f.fabricList[0].initInfo, "");
  EXPECT_EQ(f.fabricList[1].initInfo, "x=1");
  const auto& conns = t.communicationsSection.connectionsSection.connectionList;
  ASSERT_EQ(conns.size(), 1u);
  ASSERT_EQ(conns[0].forFabrics.size(), 1u);
  // Of the two from1to2 paths, the later one ("second") is kept. The from2to1 in between is stored
  // in its own slot.
  EXPECT_EQ(conns[0].forFabrics[0].path1to2.connInfo, "second");
  EXPECT_EQ(conns[0].forFabrics[0].path2to1.connInfo, "back");
}

// Entities in attribute values are decoded on load and encoded again on write. Here `b&amp;1` and
// `a&lt;b` go in and come back out unchanged.
TEST(NorvTopologyTest, WritesTheTreeBack) {
  Norv_Topology t;
  ASSERT_EQ(parseText(
                "<Norv_Topology version='2.0'>"
                "<hardware><de name='h' type='NORV_DE_KALVEX'>"
                "<de name='c1' type='NORV_DE_KALVEX_CORE' numProcess='2'/>"
                "</de></hardware>"
                "<processManagement><mgtDe deName='h' fabric='IP' "
                "connInfo='127.0.0.1'/></processManagement>"
                "<topology><canReserve he='c1' ae='b&amp;1' only='1'/></topology>"
                "<communications><fabrics default='IP'>"
                "<fabric type='IP' device='TCP' initInfo='a&lt;b'/></fabrics>"
                "<connections><connection endPt1='c1' endPt2='p1'>"
                "<forFabric type='IP'><from1to2 connInfo='10.0.0.2'/>"
                "<from2to1 connInfo='10.0.0.1'/></forFabric></connection>"
                "</connections></communications></Norv_Topology>",
                &t),
            "");
  std::ostringstream out;
  // write emits every attribute, including defaults such as numProcess='0' and affinity=''. It
  // puts a space before each closing '>', writes a bool as 'true', and adds blank lines after some
  // sections and paths.
  t.write(out);
  EXPECT_EQ(out.str(),
            "<Norv_Topology version='2.0' >\n"
            "<hardware >\n"
            "<de name='h' type='NORV_DE_KALVEX' numProcess='0' affinity='' >\n"
            "<de name='c1' type='NORV_DE_KALVEX_CORE' numProcess='2' affinity='' >\n"
            "</de >\n"
            "</de >\n"
            "</hardware >\n"
            "\n"
            "<processManagement >\n"
            "<mgtDe deName='h' fabric='IP' connInfo='127.0.0.1' />\n"
            "</processManagement >\n"
            "\n"
            "<topology >\n"
            "<canReserve he='c1' ae='b&amp;1' only='true' />\n"
            "</topology >\n"
            "\n"
            "<communications >\n"
            "<fabrics default='IP' >\n"
            "<fabric type='IP' device='TCP' initInfo='a&lt;b' />\n"
            "</fabrics >\n"
            "\n"
            "<connections >\n"
            "<connection endPt1='c1' endPt2='p1' >\n"
            "<forFabric type='IP' >\n"
            "<from1to2 connInfo='10.0.0.2' />\n"
            "\n"
            "<from2to1 connInfo='10.0.0.1' />\n"
            "\n"
            "</forFabric >\n"
            "</connection >\n"
            "</connections >\n"
            "\n"
            "</communications >\n"
            "\n"
            "</Norv_Topology >\n");

  // What is written loads again into the same tree.
  Norv_Topology again;
  // The written text must load again without error.
  ASSERT_EQ(parseText(out.str(), &again), "");
  std::ostringstream out2;
  again.write(out2);
  // Writing the reloaded tree must give byte-identical text. This shows that load followed by
  // write reaches a stable form after one round.
  EXPECT_EQ(out2.str(), out.str());
}

}  // namespace
