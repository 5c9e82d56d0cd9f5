/*
 * Checks that Norv_Topology_Id_Index maps each added identifier to the position it was first added
 * with, whether it was grown entry by entry or had room reserved. Any identifier never added gives
 * -1, including one that differs from an added one only in its low byte.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "topology/Norv_Topology_Element.h"

namespace {

// Visible identifiers of core 1: blades in bits 16-23, processors in 8-15.
uint32_t visibleId(uint32_t blade, uint32_t omx) {
  return (1u << 24) | (blade << 16) | (omx << 8);
}

TEST(TopologyIdIndexTest, KeepsTheFirstPositionOfEveryIdentifier) {
  struct Case {
    const char* name;
    size_t reserved;  // 0: grown entry by entry
  } cases[] = {{"grown", 0}, {"reserved", 255 * 17}};
  for (const Case& c : cases) {
    Norv_Topology_Id_Index index;
    index.reserve(c.reserved);
    EXPECT_EQ(index.find(visibleId(1, 0)), -1) << c.name;
    size_t position = 0;
    for (uint32_t blade = 1; blade <= 255; ++blade)
      for (uint32_t omx = 0; omx <= 16; ++omx) index.add(visibleId(blade, omx), position++);
    // Adding again changes nothing: look-ups find the first entry.
    index.add(visibleId(7, 3), 999999);
    position = 0;
    for (uint32_t blade = 1; blade <= 255; ++blade)
      for (uint32_t omx = 0; omx <= 16; ++omx)
        ASSERT_EQ(index.find(visibleId(blade, omx)), static_cast<long>(position++))
            << c.name << " blade " << blade << " omx " << omx;
    EXPECT_EQ(index.find(visibleId(1, 17)), -1) << c.name;
    // 0x01010101 differs from an added identifier only in its low byte, so matching is exact.
    EXPECT_EQ(index.find(visibleId(1, 1) | 0x00000001u), -1) << c.name;
    EXPECT_EQ(index.find(0), -1) << c.name;
  }
}

}  // namespace
