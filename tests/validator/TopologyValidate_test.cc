// The validator as a process: exact standard output, standard error and exit
// status for valid, faulty and unreadable topology files.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "topology/TopologyText.h"

namespace {

using norvtest::runProgram;
using norvtest::TempDir;

// The validator executable that every test runs as a child process. The usage test expects this
// exact string back in the message on standard error.
const char* const kValidator = NORV_VALIDATOR_PATH;
// Directory that holds the example files; ShippedExamples joins a relative name onto it with "/".
const std::string kExamples = NORV_EXAMPLES_DIR;
// Final line of standard output when the file parsed as XML but its content broke a rule; the exit
// status is then 1 and standard error stays empty.
const char* const kRetry = "Correct XML errors and retry\n";
// Final line of standard output for an accepted file, exit status 0. Coverage warnings, if any,
// come before it.
const char* const kNoErrors = "No errors in topology file\n";

// A valid file: host h (core c1), blade b1 (p11, p12), c1 may reserve b1,
// channels on IP. A null section keeps that default.
std::string topology(const char* hardware, const char* management,
                     const char* reservations, const char* fabrics,
                     const char* connections, const char* version = "2.0") {
  // A null argument selects the default section, but an empty string is kept as is and yields an
  // empty section. For example, topology(nullptr, "", ...) gives an empty processManagement, which
  // ManagementErrors uses for "no management entries".
  auto pick = [](const char* s, const char* d) { return std::string(s ? s : d); };
  // The version is inserted into the attribute unchanged, so VersionCheck can pass "", " 2" or
  // "v2". The fabrics argument must bring its own <fabrics> element, while the <connections>
  // wrapper is always written here.
  return std::string("<Norv_Topology version='") + version + "'>\n<hardware>" +
         pick(hardware,
              "<de name='h' type='NORV_DE_KALVEX'>"
              "<de name='c1' type='NORV_DE_KALVEX_CORE'/></de>"
              "<de name='b1' type='NORV_DE_VORNBLADE'>"
              "<de name='p11' type='NORV_DE_OMX'/><de name='p12' type='NORV_DE_OMX'/>"
              "</de>") +
         "</hardware>\n<processManagement>" +
         pick(management,
              "<mgtDe deName='h' fabric='IP' connInfo='127.0.0.1'/>"
              "<mgtDe deName='b1' fabric='IP' connInfo='127.0.0.2'/>") +
         "</processManagement>\n<topology>" +
         pick(reservations, "<canReserve he='c1' ae='b1'/>") +
         "</topology>\n<communications>" +
         pick(fabrics, "<fabrics default='IP'><fabric type='IP' device='TCP'/></fabrics>") +
         "<connections>" +
         pick(connections,
              "<connection endPt1='c1' endPt2='p11'><forFabric type='IP'>"
              "<from1to2 connInfo='10.1.1.1'/><from2to1 connInfo='10.0.0.1'/>"
              "</forFabric></connection>"
              "<connection endPt1='c1' endPt2='p12'><forFabric type='IP'>"
              "<from1to2 connInfo='10.1.1.2'/><from2to1 connInfo='10.0.0.1'/>"
              "</forFabric></connection>") +
         "</connections></communications>\n</Norv_Topology>\n";
}

// The validator's run on `text`, written to topology.config in a fresh
// directory (the path given is that relative name).
norvtest::RunResult validate(const std::string& text) {
  // The directory lives until this function returns, after the child has finished, so the file
  // exists for the whole run.
  TempDir dir;
  dir.write("topology.config", text);
  // The child runs inside the directory, so the relative name resolves there and appears verbatim
  // in "Failed to load topology file topology.config".
  return runProgram(kValidator, {"topology.config"}, dir.path());
}

// With no file argument the validator prints nothing to standard output and exits with status 1.
TEST(TopologyValidateTest, UsageWithoutArgument) {
  TempDir dir;
  auto r = runProgram(kValidator, {}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string("usage:   ") + kValidator + " <topology-file>\n");
}

TEST(TopologyValidateTest, ValidFileAndExtraArgumentsIgnored) {
  TempDir dir;
  dir.write("topology.config", topology(nullptr, nullptr, nullptr, nullptr, nullptr));
  // Only the first argument is read; the two extra ones leave the result unchanged.
  auto r = runProgram(kValidator, {"topology.config", "ignored", "--too"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kNoErrors);
  EXPECT_EQ(r.err, "");
}

// A second fabric, DM, has no channels. The expected output has one warning per direction per
// core–processor pair: c1→p11, p11→c1, c1→p12, p12→c1. The run still exits 0 with kNoErrors last.
TEST(TopologyValidateTest, WarningsOnlyFileIsAccepted) {
  auto r = validate(topology(
      nullptr, nullptr, nullptr,
      "<fabrics default='IP'><fabric type='IP' device='TCP'/>"
      "<fabric type='DM' device='DM'/></fabrics>",
      nullptr));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "missing connection for endPt1=c1 endpt2=p11 forFabric=DM\n"
            "missing connection for endPt1=p11 endpt2=c1 forFabric=DM\n"
            "missing connection for endPt1=c1 endpt2=p12 forFabric=DM\n"
            "missing connection for endPt1=p12 endpt2=c1 forFabric=DM\n"
            "No errors in topology file\n");
  EXPECT_EQ(r.err, "");
}

TEST(TopologyValidateTest, MissingConnectionWarningsAreBounded) {
  // 255 cores that may each reserve two blades of 255 processors, 40
  // fabrics and no connection at all: 255 x 510 x 40 x 2 = 10,404,000
  // missing connections, of which the first 100 are listed.
  norvtest::TopologyShape shape;
  // connectedProcessors stays 0, so the generated file declares no connection at all.
  shape.cores = 255;
  shape.blades = 2;
  shape.processorsPerBlade = 255;
  shape.fabrics = 40;
  auto r = validate(norvtest::generatedTopology(shape));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  // Splits standard output on '\n'; getline drops the newline at the end of each line.
  std::vector<std::string> lines;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  // 100 listed warnings, one summary line and the final kNoErrors line.
  ASSERT_EQ(lines.size(), 102u);
  EXPECT_EQ(lines[0], "missing connection for endPt1=c1 endpt2=p1_1 forFabric=f1");
  EXPECT_EQ(lines[1], "missing connection for endPt1=p1_1 endpt2=c1 forFabric=f1");
  EXPECT_EQ(lines[99], "missing connection for endPt1=p1_2 endpt2=c1 forFabric=f10");
  // 10,404,000 missing in total minus the 100 listed.
  EXPECT_EQ(lines[100], "... and 10403900 more missing connections");
  EXPECT_EQ(lines[101], "No errors in topology file");
}

TEST(TopologyValidateTest, DeeplyNestedElementsAreAnXmlError) {
  // 300,000 nested "de" levels (about 10 MB). The root and "hardware" take
  // two levels, so the 63rd "de" is the 65th level: column 62 x 35.
  const std::string open = "<de name='d' type='NORV_DE_KALVEX'>";
  // The column in the expected error depends on this length: 62 × 35 = 2170.
  ASSERT_EQ(open.size(), 35u);
  const char* err = "XML de: elements nested deeper than 64 levels at line 3, col 2170\n";
  std::string text = "<Norv_Topology version='2.0'>\n<hardware>\n";
  // Room for all opening tags plus a five-character "</de>" for each, so the 300,000 appends do
  // not reallocate repeatedly.
  text.reserve(300000 * (open.size() + 5) + 100);
  for (int i = 0; i < 300000; ++i) text += open;
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"unclosed", text},
      {"closed", [&] {
         // A well-formed copy: every level is closed, then hardware and the root. It shows that
         // the depth limit fires even when the XML would otherwise be complete.
         std::string closed = text;
         for (int i = 0; i < 300000; ++i) closed += "</de>";
         return closed + "\n</hardware>\n</Norv_Topology>\n";
       }()},
  };
  // Both variants must give the same status and output, so the error is raised at the 65th level
  // before the end of the text is reached.
  for (const Case& c : cases) {
    auto r = validate(c.text);
    EXPECT_EQ(r.exitCode, 1) << c.what;
    EXPECT_EQ(r.out, "Failed to load topology file topology.config\n") << c.what;
    EXPECT_EQ(r.err, err) << c.what;
  }
}

TEST(TopologyValidateTest, UnreadableFiles) {
  TempDir dir;
  // dir.file gives a full path to a file that was never written. The "Cannot open" message goes to
  // standard output, and standard error stays empty, unlike the parse failures below.
  auto missing = runProgram(kValidator, {dir.file("none.config")}, dir.path());
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "Cannot open topology file " + dir.file("none.config") + "\n");
  EXPECT_EQ(missing.err, "");

  // An empty file opens but fails to parse. The parser's message goes to standard error and the
  // load failure goes to standard output.
  auto empty = validate("");
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_EQ(empty.out, "Failed to load topology file topology.config\n");
  EXPECT_EQ(empty.err, "XML unexpected EOF at: (null) at line 1, col 0\n");
}

// Each case is rejected by the XML reader. Standard output holds only the load failure line, with
// no rule messages and no retry line, and standard error holds exactly one parser message.
TEST(TopologyValidateTest, XmlErrorsStopTheLoad) {
  struct Case {
    std::string text;
    const char* err;
  } cases[] = {
      {"<Norv_Topology version='2.0'>\n<hardware>\n</hardwre>\n</Norv_Topology>\n",
       "XML syntax error: mismatched tag at line 3, col 2\n"},
      {"<Norv_Topology version='2.0'>\n<hardware>\n", "XML unexpected EOF at: (null) at line 3, col 0\n"},
      {"<Norv_Topology/>",
       "XML Norv_Topology: expecting attribute version, received attribute (null)\n"},
      {topology("<de name='h' type='NORV_DE_KALVEX' affinity='1' numProcess='2'/>",
                nullptr, nullptr, nullptr, nullptr),
       "XML de: extra attribute numProcess at the end of attribute list\n"},
      {topology(nullptr, nullptr, nullptr, nullptr, "<link/>"),
       "XML connections: invalid subentity link\n"},
      {topology(nullptr, nullptr, nullptr, nullptr, "<connection endPt1='c1' endPt2='p11' x='1'/>"),
       "XML connection: extra attribute x at the end of attribute list\n"},
      // Two faults: only the first is reported.
      {topology("<de name='h'/>", nullptr, "<canReserve ae='b1'/>", nullptr, nullptr),
       "XML de: expecting attribute type, received attribute (null)\n"},
      {topology(nullptr, "<mgtDe deName='h' fabric='IP' connInfo='x'><x/></mgtDe>",
                nullptr, nullptr, nullptr),
       "XML: object does not allow subentities\n\n"},
  };
  // The whole text is streamed with a failed expectation to identify the case.
  for (const Case& c : cases) {
    auto r = validate(c.text);
    EXPECT_EQ(r.exitCode, 1) << c.text;
    EXPECT_EQ(r.out, "Failed to load topology file topology.config\n") << c.text;
    EXPECT_EQ(r.err, c.err) << c.text;
  }
}

// From the table, a version is accepted when its leading decimal digits read as 2, whatever
// follows: "02", "2.7" and "2abc" pass. Nothing may precede the digits (" 2", "v2"), and "20" or
// "" fail.
TEST(TopologyValidateTest, VersionCheck) {
  struct Case {
    const char* version;
    bool accepted;
  } cases[] = {
      {"2.0", true}, {"2", true},    {"02", true},  {"2.7", true},   {"2abc", true},
      {"3.0", false}, {"1.9", false}, {"v2", false}, {" 2", false},  {"", false},
      {"20", false},
  };
  for (const Case& c : cases) {
    // An error elsewhere shows that a bad version stops the load first.
    auto r = validate(topology(nullptr, nullptr, "<canReserve he='c1' ae='nothing'/>",
                               nullptr, nullptr, c.version));
    // Status is 1 either way. Standard output tells the cases apart: the version message alone
    // means the check ran before the reservation was resolved.
    EXPECT_EQ(r.exitCode, 1) << c.version;
    if (c.accepted)
      EXPECT_EQ(r.out, std::string("de element missing for canReserve ae=nothing\n") + kRetry)
          << c.version;
    else
      EXPECT_EQ(r.out, std::string("Incompatible XML file version\n") + kRetry) << c.version;
    EXPECT_EQ(r.err, "") << c.version;
  }
}

// One case whose content breaks rules but parses as XML. All its messages appear in one run on
// standard output.
struct Faulty {
  const char* what;
  std::string text;
  std::string out;  // the lines before "Correct XML errors and retry"
};

// Each case must exit 1 with standard output exactly c.out followed by kRetry and an empty
// standard error.
void expectFaulty(const std::vector<Faulty>& cases) {
  for (const Faulty& c : cases) {
    auto r = validate(c.text);
    EXPECT_EQ(r.exitCode, 1) << c.what;
    EXPECT_EQ(r.out, c.out + kRetry) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
  }
}

TEST(TopologyValidateTest, HardwareErrors) {
  // Management for the host only, because several hardware cases below declare no blade b1; the
  // default section would otherwise add an unknown-target message. The empty reservation and
  // connection sections keep references to c1, b1 and p11 out as well.
  const char* mgtH = "<mgtDe deName='h' fabric='IP' connInfo='127.0.0.1'/>";
  // The expected lines show that names are unique across all levels, and that an element rejected
  // for its type still takes its name: the processor named p is reported as a duplicate of the
  // misplaced core p. Of the affinities, only 0x4 and 010 draw no message, and the oversized hex
  // value draws two lines.
  expectFaulty({
      {"processor among the cores keeps its position",
       topology("<de name='h' type='NORV_DE_KALVEX'>"
                "<de name='c1' type='NORV_DE_KALVEX_CORE'/>"
                "<de name='x' type='NORV_DE_OMX'/>"
                "<de name='c3' type='NORV_DE_KALVEX_CORE'/></de>",
                mgtH, "", nullptr, ""),
       "Invalid de type=NORV_DE_OMX for de name=x\n"},
      {"second host and unknown top-level types",
       topology("<de name='h' type='NORV_DE_KALVEX'/><de name='h2' type='NORV_DE_KALVEX'/>"
                "<de name='c9' type='NORV_DE_KALVEX_CORE'/><de name='z' type='BOX'/>",
                mgtH, "", nullptr, ""),
       "Multiple NORV_DE_KALVEX entities are not supported\n"
       "Invalid de type=NORV_DE_KALVEX_CORE for de name=c9\n"
       "Invalid de type=BOX for de name=z\n"},
      {"duplicate and empty names at every level",
       topology("<de name='h' type='NORV_DE_KALVEX'><de name='h' type='NORV_DE_KALVEX_CORE'/>"
                "<de name='' type='NORV_DE_KALVEX_CORE'/></de>"
                "<de name='h' type='NORV_DE_VORNBLADE'/>"
                "<de name='b1' type='NORV_DE_VORNBLADE'><de name='b1' type='NORV_DE_OMX'/>"
                "<de name='p' type='NORV_DE_KALVEX_CORE'/><de name='p' type='NORV_DE_OMX'/></de>",
                nullptr, "", nullptr, ""),
       "Invalid or duplicate de name=h for de type=NORV_DE_KALVEX_CORE\n"
       "Invalid or duplicate de name= for de type=NORV_DE_KALVEX_CORE\n"
       "Invalid or duplicate de name=h for de type=NORV_DE_VORNBLADE\n"
       "Invalid or duplicate de name=b1 for de type=NORV_DE_OMX\n"
       "Invalid de type=NORV_DE_KALVEX_CORE for de name=p\n"
       "Invalid or duplicate de name=p for de type=NORV_DE_OMX\n"},
      {"affinities",
       topology("<de name='h' type='NORV_DE_KALVEX'/><de name='b1' type='NORV_DE_VORNBLADE'>"
                "<de name='a' type='NORV_DE_OMX' affinity='0x4'/>"
                "<de name='b' type='NORV_DE_OMX' affinity='6'/>"
                "<de name='c' type='NORV_DE_OMX' affinity='abc'/>"
                "<de name='d' type='NORV_DE_OMX' affinity='0'/>"
                "<de name='e' type='NORV_DE_OMX' affinity='010'/>"
                "<de name='f' type='NORV_DE_OMX' affinity='0x100000000000000000'/></de>",
                nullptr, "", nullptr, ""),
       "Invalid de affinity=6 for de name=b. Too many nodes specified.\n"
       "Invalid de affinity=abc for de name=c\n"
       "Invalid de affinity=0 for de name=d\n"
       "Invalid de affinity=0x100000000000000000 for de name=f\n"
       "Invalid de affinity=0x100000000000000000 for de name=f. Too many nodes specified.\n"},
      {"no host at all",
       topology("<de name='b1' type='NORV_DE_VORNBLADE'/>",
                "<mgtDe deName='b1' fabric='IP' connInfo='127.0.0.2'/>", "", nullptr, ""),
       "missing de element with type=NORV_DE_KALVEX\n"},
  });
}

TEST(TopologyValidateTest, ReservationErrors) {
  // b2 is visible to c1 only through p21 when listed after it.
  const char* hw =
      "<de name='h' type='NORV_DE_KALVEX'><de name='c1' type='NORV_DE_KALVEX_CORE'/></de>"
      "<de name='b1' type='NORV_DE_VORNBLADE'><de name='p11' type='NORV_DE_OMX'/>"
      "<de name='p12' type='NORV_DE_OMX'/></de>"
      "<de name='b2' type='NORV_DE_VORNBLADE'><de name='p21' type='NORV_DE_OMX'/></de>";
  // Covers all three blades, so no "missing mgtDe" lines mix into the reservation messages.
  const char* mgt =
      "<mgtDe deName='h' fabric='IP' connInfo='127.0.0.1'/>"
      "<mgtDe deName='b1' fabric='IP' connInfo='127.0.0.2'/>"
      "<mgtDe deName='b2' fabric='IP' connInfo='127.0.0.3'/>";
  // Unknown he and ae are reported separately, so c8/b8 gives two lines. The second case shows
  // that 'only' values '1' and 'true' are both echoed as only='true'. A repeated blade, or one
  // listed after its processor, counts as a duplicate. Once b1 has 'only', its processor p12
  // cannot be added.
  expectFaulty({
      {"names that resolve to nothing or to the wrong type",
       topology(hw, mgt,
                "<canReserve he='c9' ae='b1'/><canReserve he='c1' ae='b9'/>"
                "<canReserve he='c8' ae='b8'/><canReserve he='b1' ae='p11'/>"
                "<canReserve he='c1' ae='h'/><canReserve he='c1' ae='c1'/>",
                nullptr, ""),
       "de element missing for canReserve he=c9\n"
       "de element missing for canReserve ae=b9\n"
       "de element missing for canReserve he=c8\n"
       "de element missing for canReserve ae=b8\n"
       "de element for canreserve he=b1is not type=\"NORV_DE_KALVEX_CORE\"\n"
       "de element for canreserve ae=his not type=\"NORV_DE_VORNBLADE\" or "
       "type=\"NORV_DE_OMX\"\n"
       "de element for canreserve ae=c1is not type=\"NORV_DE_VORNBLADE\" or "
       "type=\"NORV_DE_OMX\"\n"},
      {"blade after one of its processors, twice, and after 'only'",
       topology(hw, mgt,
                "<canReserve he='c1' ae='p21'/><canReserve he='c1' ae='b2' only='1'/>"
                "<canReserve he='c1' ae='b1' only='true'/><canReserve he='c1' ae='b1'/>"
                "<canReserve he='c1' ae='p12'/>",
                nullptr, ""),
       "duplicate reservable element: <canReserve he='c1' ae='b2' only='true' />\n"
       "duplicate reservable element: <canReserve he='c1' ae='b1' only='false' />\n"
       "unable to add reservable element with ae=p12 because Vorn Blade has 'only' "
       "attribute\n"},
  });
  // The reverse order loads: processors after their blade add nothing.
  auto r = validate(topology(hw, mgt,
                             "<canReserve he='c1' ae='b1'/><canReserve he='c1' ae='p11'/>",
                             nullptr, nullptr));
  // No coverage warning either: the default connections cover both processors of b1.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kNoErrors);
}

TEST(TopologyValidateTest, ManagementErrors) {
  // Checks continue within an entry, so b7 draws fabric, address and target lines. The fabric
  // comparison is case-sensitive ('ip' fails), and only host and blade types may be targets.
  // Messages per entry come first, then one line for each host or blade left without a valid
  // entry; b1's empty connInfo leaves it uncovered.
  expectFaulty({
      {"fabric, addresses and targets",
       topology(nullptr,
                "<mgtDe deName='h' fabric='TCP' connInfo='127.0.0.1'/>"
                "<mgtDe deName='b1' fabric='IP' connInfo=''/>"
                "<mgtDe deName='p11' fabric='IP' connInfo='255.255.255.255'/>"
                "<mgtDe deName='c1' fabric='IP' connInfo='1.2.3.4.5'/>"
                "<mgtDe deName='b7' fabric='ip' connInfo='300.1.1.1'/>",
                nullptr, nullptr, nullptr),
       "invalid fabric type=TCP for mgtDe deName=h: only supported fabric is 'IP'\n"
       "Missing required connInfo attribute for mgtDe deName=b1\n"
       "Invalid connInfo=255.255.255.255 for mgtDe deName=p11\n"
       "mgtDe deName=p11 has invalid element type NORV_DE_OMX\n"
       "Invalid connInfo=1.2.3.4.5 for mgtDe deName=c1\n"
       "mgtDe deName=c1 has invalid element type NORV_DE_KALVEX_CORE\n"
       "invalid fabric type=ip for mgtDe deName=b7: only supported fabric is 'IP'\n"
       "Invalid connInfo=300.1.1.1 for mgtDe deName=b7\n"
       "de element missing for mgtDe deName=b7\n"
       "missing mgtDe element for NORV_DE_VORNBLADE named b1\n"},
      {"no management entries",
       topology(nullptr, "", nullptr, nullptr, nullptr),
       "missing mgtDe element for NORV_DE_KALVEX named h\n"
       "missing mgtDe element for NORV_DE_VORNBLADE named b1\n"},
  });
}

TEST(TopologyValidateTest, ManagementAddressesAreStrictDottedIPv4) {
  struct Case {
    const char* address;
    bool accepted;
  } cases[] = {
      {"10.0.0.1", true},        {"127.0.0.2", true},      {"255.255.255.254", true},
      {"10.1", false},           {"10", false},            {"127.0.0.2 junk", false},
      {"10.0.0.1 ", false},      {" 10.0.0.1", false},     {"1.2.3.4.", false},
      {"0x7f.0.0.1", false},     {"010.0.0.1", false},     {"256.1.1.1", false},
      {"1.2.3.-4", false},       {"255.255.255.255", false}, {"blade1", false},
  };
  for (const Case& c : cases) {
    // The temporary string lives until the end of the full expression, so its c_str() stays valid
    // while topology() copies it.
    auto r = validate(topology(nullptr,
                               (std::string("<mgtDe deName='h' fabric='IP' connInfo='127.0.0.1'/>"
                                            "<mgtDe deName='b1' fabric='IP' connInfo='") +
                                c.address + "'/>")
                                   .c_str(),
                               nullptr, nullptr, nullptr));
    EXPECT_EQ(r.exitCode, c.accepted ? 0 : 1) << c.address;
    EXPECT_EQ(r.out, c.accepted ? std::string(kNoErrors)
                                : "Invalid connInfo=" + std::string(c.address) +
                                      " for mgtDe deName=b1\n" + kRetry)
        << c.address;
    EXPECT_EQ(r.err, "") << c.address;
  }
}

TEST(TopologyValidateTest, FabricAndConnectionErrors) {
  // The default must name a declared fabric, and the device comparison is case-sensitive ('tcp').
  // Each forFabric block is checked on its own, so a repeated IP block reports what it lacks, and
  // an empty block reports both directions. No coverage warning for c1–p12 appears in the expected
  // output, although that pair has no connection here.
  expectFaulty({
      {"default missing, bad device",
       topology(nullptr, nullptr, nullptr,
                "<fabrics default='IB'><fabric type='IP' device='TCP'/>"
                "<fabric type='X' device='tcp'/></fabrics>",
                nullptr),
       "missing fabric element for fabrics default=IB\n"
       "device tcp is not supported for fabric type=X\n"},
      {"empty fabric list",
       topology(nullptr, nullptr, "", "<fabrics default=''/>", ""),
       "missing fabric element for fabrics default=\n"},
      {"endpoints and channels",
       topology(nullptr, nullptr, nullptr, nullptr,
                "<connection endPt1='p11' endPt2='c1'/>"
                "<connection endPt1='zz' endPt2='yy'/>"
                "<connection endPt1='c1' endPt2='p11'><forFabric type='IB'>"
                "<from1to2 connInfo='a'/><from2to1 connInfo='b'/></forFabric>"
                "<forFabric type='IP'><from2to1 connInfo='b'/></forFabric>"
                "<forFabric type='IP'><from1to2 connInfo='a'/></forFabric>"
                "<forFabric type='IP'/></connection>"),
       "invalid DE type connection endPt1=p11, must be a NORV_DE_KALVEX_CORE\n"
       "invalid DE type connection endPt2=c1, must be a NORV_DE_OMX\n"
       "de element missing for connection endPt1=zz\n"
       "de element missing for connection endPt2=yy\n"
       "missing fabric element for forFabric type=IB\n"
       "missing from1to2 element for connection endPt1=c1, endPt2=p11, forFabric type=IP\n"
       "missing from2to1 element for connection endPt1=c1, endPt2=p11, forFabric type=IP\n"
       "missing from1to2 element for connection endPt1=c1, endPt2=p11, forFabric type=IP\n"
       "missing from2to1 element for connection endPt1=c1, endPt2=p11, forFabric type=IP\n"},
  });
}

TEST(TopologyValidateTest, SeveralErrorsInOneRun) {
  // A hardware error and a management error are both reported in one run, in that order.
  expectFaulty({
      {"duplicate name and unknown management target",
       topology("<de name='h' type='NORV_DE_KALVEX'><de name='c1' type='NORV_DE_KALVEX_CORE'/></de>"
                "<de name='b1' type='NORV_DE_VORNBLADE'><de name='p11' type='NORV_DE_OMX'/>"
                "<de name='p12' type='NORV_DE_OMX'/></de>"
                "<de name='c1' type='NORV_DE_VORNBLADE'/>",
                "<mgtDe deName='h' fabric='IP' connInfo='127.0.0.1'/>"
                "<mgtDe deName='b1' fabric='IP' connInfo='127.0.0.2'/>"
                "<mgtDe deName='b5' fabric='IP' connInfo='127.0.0.5'/>",
                nullptr, nullptr, nullptr),
       "Invalid or duplicate de name=c1 for de type=NORV_DE_VORNBLADE\n"
       "de element missing for mgtDe deName=b5\n"},
  });
}

TEST(TopologyValidateTest, IdentifierLimits) {
  std::string cores, omxs, blades;
  // 256 of each type: one more than the limit stated in the messages.
  for (int i = 1; i <= 256; ++i) {
    cores += "<de name='c" + std::to_string(i) + "' type='NORV_DE_KALVEX_CORE'/>";
    omxs += "<de name='p" + std::to_string(i) + "' type='NORV_DE_OMX'/>";
    blades += "<de name='b" + std::to_string(i) + "' type='NORV_DE_VORNBLADE'/>";
  }
  const std::string mgtH = "<mgtDe deName='h' fabric='IP' connInfo='127.0.0.1'/>";
  std::string mgtBlades = mgtH;
  for (int i = 1; i <= 255; ++i)
    mgtBlades += "<mgtDe deName='b" + std::to_string(i) + "' fabric='IP' connInfo='127.0.1." +
                 std::to_string(i) + "'/>";
  // The core and processor messages name the parent element, while the blade message names the
  // 256th blade itself. The hardware sets lack b1, so reservations and connections are emptied.
  expectFaulty({
      {"256 cores",
       topology(("<de name='h' type='NORV_DE_KALVEX'>" + cores + "</de>").c_str(),
                mgtH.c_str(), "", nullptr, ""),
       "too many NORV_DE_KALVEX_CORE entries in de name=h, at most 255 are supported\n"},
      {"256 processors",
       topology(("<de name='h' type='NORV_DE_KALVEX'/><de name='b1' type='NORV_DE_VORNBLADE'>" +
                 omxs + "</de>").c_str(),
                nullptr, "", nullptr, ""),
       "too many NORV_DE_OMX entries in de name=b1, at most 255 are supported\n"},
      {"256 blades",
       topology(("<de name='h' type='NORV_DE_KALVEX'/>" + blades).c_str(), mgtBlades.c_str(),
                "", nullptr, ""),
       "too many NORV_DE_VORNBLADE entries, at most 255 are supported: de name=b256\n"},
  });
}

// Only the last line of standard output is compared, as a prefix.
TEST(TopologyValidateTest, ShippedExamples) {
  struct Case {
    const char* file;
    int exitCode;
    const char* lastLine;
  } cases[] = {
      {"norv_topology.config", 0, "No errors in topology file"},
      {"faulty/missing_connections.config", 0, "No errors in topology file"},
      {"faulty/duplicate_name.config", 1, "Correct XML errors and retry"},
      {"faulty/many_errors.config", 1, "Correct XML errors and retry"},
      {"faulty/wrong_version.config", 1, "Correct XML errors and retry"},
      {"faulty/syntax_error.config", 1, "Failed to load topology file "},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = kExamples + "/" + c.file;
    auto r = runProgram(kValidator, {path}, dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << c.file;
    // Asserting first stops the case before size() - 1 would wrap around on an empty output.
    ASSERT_FALSE(r.out.empty()) << c.file;
    // Drops the final newline, then keeps the text after the last '\n'. With a single line, rfind
    // returns npos and npos + 1 wraps to 0, keeping the whole line.
    std::string last = r.out.substr(0, r.out.size() - 1);
    last = last.substr(last.rfind('\n') + 1);
    // A prefix match, because the load failure line ends with the full path, which depends on
    // kExamples.
    EXPECT_EQ(last.substr(0, std::string(c.lastLine).size()), c.lastLine) << c.file;
  }
  // The daemon's example is clean: no warnings either.
  TempDir dir;
  // The whole output is compared here, so even one coverage warning would fail.
  EXPECT_EQ(runProgram(kValidator, {kExamples + "/norv_topology.config"}, dir.path()).out,
            kNoErrors);
}

}  // namespace
