#ifndef NORV_TOPOLOGY_CHANNELMAP_H
#define NORV_TOPOLOGY_CHANNELMAP_H

#include <cstdint>
#include <string>
#include <vector>

// The topology's channel map: for a (from element, to element, fabric) key,
// the address at which `to` is reached from `from`. Entries are kept in the
// order of their text keys (channelKey), which is the order of (from, to,
// fabric) since identifiers print as fixed-width hexadecimal. A large file
// has hundreds of thousands of channels, so entries are numeric and point to
// their fabric and address texts instead of copying them: those live in the
// manager's file tree, which outlives the map.
// Filled by one thread while the file is checked, read-only afterwards (safe
// from several threads then).
class ChannelMap {
 public:
  struct Entry {
    uint32_t from;
    uint32_t to;
    const std::string* fabric;
    const std::string* address;
    uint32_t sequence;  // recording order, to let later records win
  };

  void reserve(size_t n) { _entries.reserve(n); }
  // Records a channel. Until finish() runs, look-ups see nothing.
  void record(uint32_t from, uint32_t to, const std::string& fabric,
              const std::string& address);
  // Puts the records in key order; of records with the same key the last
  // one recorded stays.
  void finish();

  // The address for the key, or null.
  const std::string* find(uint32_t from, uint32_t to,
                          const std::string& fabric) const;

  bool empty() const { return _entries.empty(); }
  size_t size() const { return _entries.size(); }
  std::vector<Entry>::const_iterator begin() const { return _entries.begin(); }
  std::vector<Entry>::const_iterator end() const { return _entries.end(); }

 private:
  std::vector<Entry> _entries;
};

// The text key of a channel: from's identifier, "-", to's identifier, "-",
// the fabric, identifiers as "0x" and eight lower-case hexadecimal digits.
std::string channelKey(uint32_t from, uint32_t to, const std::string& fabric);
std::string channelKey(const ChannelMap::Entry& e);

#endif
