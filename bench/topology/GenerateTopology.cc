// bench-topology-generate [cores blades processors fabrics] > file
//
// Writes a large valid topology file (default 16 cores, 64 blades of 16
// processors, 2 fabrics, every core connected to every processor).

#include <cstdlib>
#include <iostream>

#include "TopologyGenerator.h"

int main(int argc, char** argv) {
  TopologyShape shape;
  if (argc == 5) {
    shape.cores = std::atoi(argv[1]);
    shape.blades = std::atoi(argv[2]);
    shape.processorsPerBlade = std::atoi(argv[3]);
    shape.fabrics = std::atoi(argv[4]);
  } else if (argc != 1) {
    std::cerr << "usage: " << argv[0] << " [cores blades processors fabrics]\n";
    return 1;
  }
  generateTopology(std::cout, shape);
  return 0;
}
