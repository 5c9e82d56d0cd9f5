/*
 * Stores the configuration's defaults and checks a loaded file's format version. The role depends
 * only on whether NORV_HYBRID_INTERNAL_CHILD_PID is set, and each port comes from the services
 * database or a fixed fallback. norvProperties() creates the single object on its first call and
 * never deletes it.
 */
#include "common/Norv_Properties.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

constexpr int kDefaultHnorvdPort = 55000;
constexpr int kDefaultAnorvdPort = 55001;

// The "tcp" port of a service in the services database, host byte order.
int servicePort(const char* service, int fallback) {
  const struct servent* s = getservbyname(service, "tcp");
  // s_port is held in network byte order, hence the ntohs.
  return s ? ntohs(static_cast<uint16_t>(s->s_port)) : fallback;
}

}  // namespace

Norv_Properties::Norv_Properties() {
  set("norv_role",
      std::getenv("NORV_HYBRID_INTERNAL_CHILD_PID") != nullptr ? "AC" : "HC");
  set("ae_cwd_permissions", "0755");
  set("ae_cwd_prefix", "/anorvd");
  set("ae_cwd_keep", "false");
  set("norv_topology_config", "/etc/norv_topology.config");
  set("norvd_receive_timeout", "5");
  set("norvd_kill_timeout", "5");
  set("he_tar_command", "/bin/tar cf -");
  set("ae_tar_command", "/bin/tar xf -");
  set("norvd_conf", "/etc/norvd.conf");
  set("anorvd_use_numa", "true");
  set("child_rlimit_core", "0");
  set("log_size_limit", "16777216");
  set("log_file_limit", "2");
  setInt("hnorvd_port", servicePort("hnorvd", kDefaultHnorvdPort));
  setInt("anorvd_port", servicePort("anorvd", kDefaultAnorvdPort));
}

void Norv_Properties::load(const std::string& path) {
  Properties::load(path);
  const std::string version = get("norvd_conf_version");
  // Accepts any text whose leading digits read as 1: "1", "1.2" and "01" pass, while " 1" and "2"
  // are rejected.
  if (version.empty() ||
      !std::isdigit(static_cast<unsigned char>(version[0])) ||
      std::strtol(version.c_str(), nullptr, 10) != 1) {
    throw std::invalid_argument("Incompatible norvd.conf version");
  }
}

Norv_Properties& norvProperties() {
  static Norv_Properties* config = new Norv_Properties;
  return *config;
}

namespace {
// Builds the configuration during static initialisation, before main(), so
// its service look-ups never run concurrently with other threads.
const Norv_Properties& gBuiltBeforeMain = norvProperties();
}  // namespace
