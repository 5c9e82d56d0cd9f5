#include "topology/ChannelMap.h"

#include <algorithm>

namespace {

bool keyLess(uint32_t aFrom, uint32_t aTo, const std::string& aFabric,
             uint32_t bFrom, uint32_t bTo, const std::string& bFabric) {
  if (aFrom != bFrom) return aFrom < bFrom;
  if (aTo != bTo) return aTo < bTo;
  return aFabric < bFabric;
}

bool keyLess(const ChannelMap::Entry& a, const ChannelMap::Entry& b) {
  return keyLess(a.from, a.to, *a.fabric, b.from, b.to, *b.fabric);
}

// The same text as deidString, written straight into `out`.
void appendDeid(std::string& out, uint32_t id) {
  static const char kDigits[] = "0123456789abcdef";
  char text[10] = {'0', 'x'};
  for (int i = 9; i >= 2; --i, id >>= 4) text[i] = kDigits[id & 0xf];
  out.append(text, sizeof text);
}

}  // namespace

void ChannelMap::record(uint32_t from, uint32_t to, const std::string& fabric,
                        const std::string& address) {
  _entries.push_back({from, to, &fabric, &address,
                      static_cast<uint32_t>(_entries.size())});
}

void ChannelMap::finish() {
  std::sort(_entries.begin(), _entries.end(),
            [](const Entry& a, const Entry& b) {
              if (keyLess(a, b)) return true;
              if (keyLess(b, a)) return false;
              return a.sequence < b.sequence;
            });
  size_t kept = 0;
  for (size_t i = 0; i < _entries.size(); ++i) {
    if (i + 1 < _entries.size() && !keyLess(_entries[i], _entries[i + 1]))
      continue;  // replaced by a later record of the same key
    _entries[kept++] = _entries[i];
  }
  _entries.resize(kept);
}

const std::string* ChannelMap::find(uint32_t from, uint32_t to,
                                    const std::string& fabric) const {
  auto it = std::lower_bound(
      _entries.begin(), _entries.end(), 0, [&](const Entry& e, int) {
        return keyLess(e.from, e.to, *e.fabric, from, to, fabric);
      });
  if (it == _entries.end() || it->from != from || it->to != to ||
      *it->fabric != fabric)
    return nullptr;
  return it->address;
}

std::string channelKey(uint32_t from, uint32_t to, const std::string& fabric) {
  std::string key;
  key.reserve(22 + fabric.size());
  appendDeid(key, from);
  key += '-';
  appendDeid(key, to);
  key += '-';
  key += fabric;
  return key;
}

std::string channelKey(const ChannelMap::Entry& e) {
  return channelKey(e.from, e.to, *e.fabric);
}
