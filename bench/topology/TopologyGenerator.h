#ifndef NORV_BENCH_TOPOLOGY_TOPOLOGYGENERATOR_H
#define NORV_BENCH_TOPOLOGY_TOPOLOGYGENERATOR_H

#include <ostream>

// Shape of a generated topology: every core may reserve every blade, and
// every core has a channel to every processor on every fabric.
struct TopologyShape {
  int cores = 16;
  int blades = 64;
  int processorsPerBlade = 16;
  int fabrics = 2;
};

// Writes a valid topology file of that shape (no coverage warnings).
void generateTopology(std::ostream& out, const TopologyShape& shape);

#endif
