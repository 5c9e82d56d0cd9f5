#ifndef NORV_TOPOLOGY_CHANNELMAP_H
#define NORV_TOPOLOGY_CHANNELMAP_H

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// The topology's channel map: for a (from element, to element, fabric) key,
// the address at which `to` is reached from `from`. Entries are kept in the
// order of their text keys (channelKey), which is the order of (from, to,
// fabric) since identifiers print as fixed-width hexadecimal. A large file
// has hundreds of thousands of channels, so an entry is numeric: the fabric
// is a number standing for its name's rank among the recorded fabric names,
// and the address points to its text instead of copying it. Names and
// addresses live in the manager's file tree, which outlives the map.
// Filled by one thread while the file is checked, read-only afterwards (safe
// from several threads then).
class ChannelMap {
 public:
  struct Entry {
    uint32_t from;
    uint32_t to;
    uint32_t fabric;    // index into the fabric names (see fabricName)
    uint32_t sequence;  // recording order, to let later records win
    const std::string* address;
  };

  // Room for `n` records, so that filling the map never copies it.
  void reserve(size_t n) { _entries.reserve(n); }
  // Records a channel; a later record of the same key replaces an earlier
  // one. Until finish() runs, look-ups see nothing. The map keeps pointers
  // to both texts: they must outlive it unchanged.
  void record(uint32_t from, uint32_t to, const std::string& fabric,
              const std::string& address);
  // Puts the records in key order, keeping the last one recorded per key.
  void finish();

  // The address for the key, or null.
  const std::string* find(uint32_t from, uint32_t to,
                          const std::string& fabric) const;

  using const_iterator = std::vector<Entry>::const_iterator;
  // The entries from `from` to `to`, one per fabric, in fabric order.
  std::pair<const_iterator, const_iterator> channels(uint32_t from,
                                                     uint32_t to) const;
  // The number that entries carry for a fabric name, or -1 when no channel
  // is on that fabric.
  long fabricNumber(const std::string& fabric) const;

  const std::string& fabricName(const Entry& e) const {
    return *_fabrics[e.fabric];
  }
  // The text key of an entry (see channelKey).
  std::string key(const Entry& e) const;

  bool empty() const { return _entries.empty(); }
  size_t size() const { return _entries.size(); }
  const_iterator begin() const { return _entries.begin(); }
  const_iterator end() const { return _entries.end(); }

 private:
  uint32_t fabricIndex(const std::string& fabric);

  std::vector<Entry> _entries;
  // Fabric names, in first-recorded order until finish() sorts them.
  std::vector<const std::string*> _fabrics;
  std::unordered_map<std::string_view, uint32_t> _fabricByName;
  static constexpr size_t kFabricsByText = 8;
  // An element's channel to itself is recorded once for each of its
  // channels (a core's once per processor it reaches), so those records
  // replace their entry at once instead of piling up until finish():
  // (element, fabric) -> entry index.
  std::unordered_map<uint64_t, uint32_t> _ownEntry;
  bool _sorted = false;
};

// The text key of a channel: from's identifier, "-", to's identifier, "-",
// the fabric, identifiers as "0x" and eight lower-case hexadecimal digits.
std::string channelKey(uint32_t from, uint32_t to, const std::string& fabric);

#endif
