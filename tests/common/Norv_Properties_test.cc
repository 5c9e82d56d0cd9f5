/*
 * Checks the process configuration built on the generic properties store: its built-in defaults
 * and their written order, a role chosen from the environment, the version gate applied when a
 * norvd.conf file is loaded, and how file values combine with earlier settings. Each case builds a
 * fresh Norv_Properties and reads it back through get, getInt or writeProperties. Two of the
 * expected port defaults are computed at run time from the system services database, so the test
 * holds on hosts with or without those entries.
 */
#include "common/Norv_Properties.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <stdlib.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "support/TempDir.h"

namespace {

using norvtest::TempDir;

// Looks up the named TCP service and returns its port, converted from network byte order by ntohs,
// or the fallback when the database has no entry; the expected default ports are built the same
// way.
int servicePort(const char* name, int fallback) {
  const struct servent* s = getservbyname(name, "tcp");
  return s ? ntohs(static_cast<uint16_t>(s->s_port)) : fallback;
}

TEST(Norv_PropertiesTest, DefaultsInTableOrder) {
  // Removing the variable makes the constructor pick the host role, HC.
  unsetenv("NORV_HYBRID_INTERNAL_CHILD_PID");
  Norv_Properties props;
  std::ostringstream out;
  props.writeProperties(out);
  const std::string expected =
      "<property name='norv_role' value='HC' />\n"
      "<property name='ae_cwd_permissions' value='0755' />\n"
      "<property name='ae_cwd_prefix' value='/anorvd' />\n"
      "<property name='ae_cwd_keep' value='false' />\n"
      "<property name='norv_topology_config' value='/etc/norv_topology.config' />\n"
      "<property name='norvd_receive_timeout' value='5' />\n"
      "<property name='norvd_kill_timeout' value='5' />\n"
      "<property name='he_tar_command' value='/bin/tar cf -' />\n"
      "<property name='ae_tar_command' value='/bin/tar xf -' />\n"
      "<property name='norvd_conf' value='/etc/norvd.conf' />\n"
      "<property name='anorvd_use_numa' value='true' />\n"
      "<property name='child_rlimit_core' value='0' />\n"
      "<property name='log_size_limit' value='16777216' />\n"
      "<property name='log_file_limit' value='2' />\n"
      "<property name='hnorvd_port' value='" +
      std::to_string(servicePort("hnorvd", 55000)) + "' />\n" +
      "<property name='anorvd_port' value='" +
      std::to_string(servicePort("anorvd", 55001)) + "' />\n";
  EXPECT_EQ(out.str(), expected);
  // Keys missing from the defaults table read as an empty string, and getInt turns that into 0.
  EXPECT_EQ(props.get("terminate_signal"), "");
  EXPECT_EQ(props.getInt("norvd_debug"), 0);
}

TEST(Norv_PropertiesTest, RoleFollowsChildEnvironment) {
  // The value is empty, so the mere presence of the variable is what selects AC. The role is fixed
  // at construction, which is why unsetting it afterwards leaves `child` unchanged.
  setenv("NORV_HYBRID_INTERNAL_CHILD_PID", "", 1);
  Norv_Properties child;
  unsetenv("NORV_HYBRID_INTERNAL_CHILD_PID");
  Norv_Properties host;
  EXPECT_EQ(child.get("norv_role"), "AC");
  EXPECT_EQ(host.get("norv_role"), "HC");
}

TEST(Norv_PropertiesTest, VersionCheck) {
  struct Case {
    const char* versionLine;  // null: no version key
    bool accepted;
  };
  const Case cases[] = {
      {"norvd_conf_version=1", true},   {"norvd_conf_version=1.5", true},
      {"norvd_conf_version = 1 ", true}, {"norvd_conf_version=2", false},
      {"norvd_conf_version=v1", false}, {"norvd_conf_version=", false},
      {"norvd_conf_version=0x1", false}, {nullptr, false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    Norv_Properties props;
    // The non-default value 9 comes before the version line, so the check at the end shows the
    // file was read even when load throws.
    std::string content = "norvd_receive_timeout=9\n";
    if (c.versionLine) content += std::string(c.versionLine) + "\n";
    const std::string path = dir.write("norvd.conf", content);
    if (c.accepted) {
      EXPECT_NO_THROW(props.load(path)) << c.versionLine;
    } else {
      try {
        props.load(path);
        ADD_FAILURE() << "accepted: " << (c.versionLine ? c.versionLine : "");
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Incompatible norvd.conf version");
      }
    }
    // The file's values are applied either way.
    EXPECT_EQ(props.getInt("norvd_receive_timeout"), 9);
  }
}

TEST(Norv_PropertiesTest, FileKeysOverrideEarlierSettingsAndNewKeysFollow) {
  TempDir dir;
  Norv_Properties props;
  // A value set before load stands for an earlier setting; the file's 7000 must replace it.
  props.set("hnorvd_port", "6000");  // as a command-line option would
  props.load(dir.write("norvd.conf",
                       "norvd_conf_version=1\nhnorvd_port=7000\n"
                       "terminate_signal=15\n"));
  EXPECT_EQ(props.getInt("hnorvd_port"), 7000);
  EXPECT_EQ(props.getInt("terminate_signal"), 15);
  std::ostringstream out;
  props.writeProperties(out);
  // Keys the table lacks are appended after the last default, anorvd_port, in the order they first
  // appear in the file; norvd_conf_version is one of these new keys.
  EXPECT_NE(out.str().find("value='" +
                           std::to_string(servicePort("anorvd", 55001)) +
                           "' />\n<property name='norvd_conf_version' value='1' />\n"
                           "<property name='terminate_signal' value='15' />\n"),
            std::string::npos)
      << out.str();
}

TEST(Norv_PropertiesTest, ProcessConfigurationIsOneObject) {
  Norv_Properties& a = norvProperties();
  Norv_Properties& b = norvProperties();
  // Both calls must return the same object, so a change made through one is seen through the
  // other.
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(a.get("norvd_receive_timeout"), "5");
}

}  // namespace
