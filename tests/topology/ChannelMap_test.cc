/*
 * Checks that ChannelMap, given (from, to, fabric, address) records and then finished, keeps the
 * last address for each key, iterates its entries in the text order of their keys, and answers
 * look-ups only by exact, case-sensitive fabric name. Each case records into a fresh map, lists
 * every entry as key=address and runs its look-ups. A second test shows that find reports nothing
 * until finish has been called, and that fabrics get numbers, with -1 for an unknown one.
 */
#include "topology/ChannelMap.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct Record {
  uint32_t from;
  uint32_t to;
  const char* fabric;
  const char* address;
};

struct Lookup {
  uint32_t from;
  uint32_t to;
  const char* fabric;
  const char* address;  // null: no channel
};

struct Case {
  const char* name;
  std::vector<Record> records;
  std::vector<std::string> keysInOrder;  // "key=address"
  std::vector<Lookup> lookups;
};

// The map keeps pointers to the texts it is given, as it does into the
// topology tree: keep them here for the map's life, every record with its
// own copy of the fabric name, as a file gives them.
class Texts {
 public:
  const std::string& keep(const char* text) { return _texts.emplace_back(text); }

 private:
  // A deque keeps earlier strings in place when more are appended, so every reference already
  // handed to the map stays valid.
  std::deque<std::string> _texts;
};

TEST(ChannelMapTest, LaterRecordsWinAndEntriesFollowTheKeyOrder) {
  // Keys sort as text, not as numbers: F10 comes before F9 because '1' is less than '9', and every
  // 0x0001… key comes before the 0x0100… ones.
  const Case cases[] = {
      {"text order of the keys, fabrics by name",
       {{0x01000000, 0x00010100, "IP", "a"},
        {0x00010100, 0x01000000, "IP", "b"},
        {0x01000000, 0x00010100, "DM", "c"},
        {0x00010200, 0x01000000, "F10", "d"},
        {0x00010200, 0x01000000, "F9", "e"}},
       {"0x00010100-0x01000000-IP=b", "0x00010200-0x01000000-F10=d",
        "0x00010200-0x01000000-F9=e", "0x01000000-0x00010100-DM=c",
        "0x01000000-0x00010100-IP=a"},
       {{0x01000000, 0x00010100, "DM", "c"},
        {0x01000000, 0x00010100, "IP", "a"},
        {0x01000000, 0x00010100, "ip", nullptr},
        {0x01000000, 0x00010200, "IP", nullptr},
        {0x00010200, 0x01000000, "F9", "e"}}},
      {"a repeated pair keeps the last address",
       {{0x01000000, 0x00010100, "IP", "first"},
        {0x02000000, 0x00010100, "IP", "other"},
        {0x01000000, 0x00010100, "IP", "second"},
        {0x01000000, 0x00010100, "IP", "third"}},
       {"0x01000000-0x00010100-IP=third", "0x02000000-0x00010100-IP=other"},
       {{0x01000000, 0x00010100, "IP", "third"}}},
      {"an element's own channel keeps the last address, among others",
       {{0x01000000, 0x01000000, "IP", "own-1"},
        {0x01000000, 0x00010100, "IP", "x"},
        {0x01000000, 0x01000000, "DM", "own-dm"},
        {0x01000000, 0x01000000, "IP", "own-2"},
        {0x00010100, 0x00010100, "IP", "p-own"},
        {0x01000000, 0x01000000, "IP", "own-3"}},
       {"0x00010100-0x00010100-IP=p-own", "0x01000000-0x00010100-IP=x",
        "0x01000000-0x01000000-DM=own-dm", "0x01000000-0x01000000-IP=own-3"},
       {{0x01000000, 0x01000000, "IP", "own-3"},
        {0x01000000, 0x01000000, "DM", "own-dm"}}},
      {"no records",
       {},
       {},
       {{0x01000000, 0x00010100, "IP", nullptr}}},
  };
  for (const Case& c : cases) {
    Texts texts;
    ChannelMap map;
    for (const Record& r : c.records)
      map.record(r.from, r.to, texts.keep(r.fabric), texts.keep(r.address));
    map.finish();
    std::vector<std::string> keys;
    // Each entry's address is a pointer into the kept texts; key(e) gives the key text in the form
    // the expected lists spell out.
    for (const ChannelMap::Entry& e : map) keys.push_back(map.key(e) + "=" + *e.address);
    EXPECT_EQ(keys, c.keysInOrder) << c.name;
    for (const Lookup& l : c.lookups) {
      const std::string* found = map.find(l.from, l.to, l.fabric);
      if (l.address == nullptr) {
        EXPECT_EQ(found, nullptr) << c.name << ": " << channelKey(l.from, l.to, l.fabric);
      } else {
        ASSERT_NE(found, nullptr) << c.name << ": " << channelKey(l.from, l.to, l.fabric);
        EXPECT_EQ(*found, l.address) << c.name;
      }
    }
  }
}

TEST(ChannelMapTest, NothingIsFoundBeforeFinish) {
  Texts texts;
  ChannelMap map;
  map.record(0x01000000, 0x00010100, texts.keep("IP"), texts.keep("a"));
  // Recorded but not finished: the record is not yet visible to find.
  EXPECT_EQ(map.find(0x01000000, 0x00010100, "IP"), nullptr);
  map.finish();
  ASSERT_NE(map.find(0x01000000, 0x00010100, "IP"), nullptr);
  // IP, the only fabric recorded, is number 0; a fabric never recorded gives -1.
  EXPECT_EQ(map.fabricNumber("IP"), 0);
  EXPECT_EQ(map.fabricNumber("DM"), -1);
}

}  // namespace
