/*
 * Maps request IDs and short names to handlers through one static table. Each lookup scans the
 * table linearly and returns the first match or null; the returned pointers stay valid for the
 * whole program. bladeCommandNames joins the names in table order.
 */
#include "bladesim/BladeCommandTable.h"

#include "common/GDSIds.h"

namespace {

// Table order is the order of names in bladeCommandNames.
const BladeCommand kCommands[] = {
    {NORVD_CMD_PING, "ping", &BladeCmd_ping},
    {NORVD_CMD_EXEC, "exec", &BladeCmd_exec},
    {NORVD_CMD_TERMINATE, "terminate", &BladeCmd_terminate},
    {NORVD_CMD_XFER, "xfer", &BladeCmd_xfer},
    {NORVD_CMD_DEBUG, "debug", &BladeCmd_debug},
    {NORVD_CMD_EXIT, "exit", &BladeCmd_exit},
};

}  // namespace

const BladeCommand* findBladeCommand(uint16_t id) {
  for (const BladeCommand& c : kCommands)
    if (c.id == id) return &c;
  return nullptr;
}

const BladeCommand* findBladeCommandByName(const std::string& name) {
  for (const BladeCommand& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

std::string bladeCommandNames() {
  std::string names;
  for (const BladeCommand& c : kCommands) {
    if (!names.empty()) names += ", ";
    names += c.name;
  }
  return names;
}
