#include "topology/ChannelMap.h"

#include <algorithm>
#include <numeric>

namespace {

// (from, to) as one number, ordered as the pair is.
uint64_t pairOf(const ChannelMap::Entry& e) {
  return (static_cast<uint64_t>(e.from) << 32) | e.to;
}

// (from, to, fabric rank): the order of the text keys.
bool keyLess(const ChannelMap::Entry& a, const ChannelMap::Entry& b) {
  const uint64_t pa = pairOf(a), pb = pairOf(b);
  return pa != pb ? pa < pb : a.fabric < b.fabric;
}

// The key order, and recording order within a key.
bool recordLess(const ChannelMap::Entry& a, const ChannelMap::Entry& b) {
  const uint64_t pa = pairOf(a), pb = pairOf(b);
  if (pa != pb) return pa < pb;
  return a.fabric != b.fabric ? a.fabric < b.fabric : a.sequence < b.sequence;
}

// The same text as deidString, written straight into `out`.
void appendDeid(std::string& out, uint32_t id) {
  static const char kDigits[] = "0123456789abcdef";
  char text[10] = {'0', 'x'};
  for (int i = 9; i >= 2; --i, id >>= 4) text[i] = kDigits[id & 0xf];
  out.append(text, sizeof text);
}

}  // namespace

uint32_t ChannelMap::fabricIndex(const std::string& fabric) {
  // Callers usually name each fabric with one and the same text (that of
  // the fabric's declaration): a few pointer comparisons find it.
  for (size_t i = 0; i < _fabrics.size() && i < kFabricsByText; ++i) {
    if (_fabrics[i] == &fabric) return static_cast<uint32_t>(i);
  }
  auto found = _fabricByName.find(fabric);
  if (found == _fabricByName.end()) {
    const uint32_t index = static_cast<uint32_t>(_fabrics.size());
    _fabrics.push_back(&fabric);
    found = _fabricByName.emplace(fabric, index).first;
  }
  return found->second;
}

void ChannelMap::record(uint32_t from, uint32_t to, const std::string& fabric,
                        const std::string& address) {
  const uint32_t f = fabricIndex(fabric);
  if (from == to) {
    const uint64_t own = (static_cast<uint64_t>(from) << 32) | f;
    auto [slot, added] =
        _ownEntry.try_emplace(own, static_cast<uint32_t>(_entries.size()));
    if (!added) {
      _entries[slot->second].address = &address;
      return;
    }
  }
  _entries.push_back(
      {from, to, f, static_cast<uint32_t>(_entries.size()), &address});
}

void ChannelMap::finish() {
  // Number the fabrics by name, so that numbers order as the names do.
  std::vector<uint32_t> byName(_fabrics.size());
  std::iota(byName.begin(), byName.end(), 0u);
  std::sort(byName.begin(), byName.end(), [this](uint32_t a, uint32_t b) {
    return *_fabrics[a] < *_fabrics[b];
  });
  std::vector<uint32_t> rank(_fabrics.size());
  std::vector<const std::string*> sorted(_fabrics.size());
  for (uint32_t r = 0; r < byName.size(); ++r) {
    rank[byName[r]] = r;
    sorted[r] = _fabrics[byName[r]];
  }
  _fabrics.swap(sorted);
  for (auto& named : _fabricByName) named.second = rank[named.second];
  for (Entry& e : _entries) e.fabric = rank[e.fabric];

  std::sort(_entries.begin(), _entries.end(),
            [](const Entry& a, const Entry& b) { return recordLess(a, b); });
  size_t kept = 0;
  for (size_t i = 0; i < _entries.size(); ++i) {
    if (i + 1 < _entries.size() && !keyLess(_entries[i], _entries[i + 1]))
      continue;  // replaced by a later record of the same key
    _entries[kept++] = _entries[i];
  }
  _entries.resize(kept);
  _ownEntry = {};
  _sorted = true;
}

std::pair<ChannelMap::const_iterator, ChannelMap::const_iterator>
ChannelMap::channels(uint32_t from, uint32_t to) const {
  if (!_sorted) return {_entries.end(), _entries.end()};
  const uint64_t pair = (static_cast<uint64_t>(from) << 32) | to;
  auto first = std::lower_bound(
      _entries.begin(), _entries.end(), pair,
      [](const Entry& e, uint64_t p) { return pairOf(e) < p; });
  auto last = first;
  while (last != _entries.end() && pairOf(*last) == pair) ++last;
  return {first, last};
}

long ChannelMap::fabricNumber(const std::string& fabric) const {
  auto named = _fabricByName.find(fabric);
  return named == _fabricByName.end() ? -1 : static_cast<long>(named->second);
}

const std::string* ChannelMap::find(uint32_t from, uint32_t to,
                                    const std::string& fabric) const {
  // A pair of elements has one entry per fabric, and files have few
  // fabrics: find the pair, then its fabric by name.
  auto [it, last] = channels(from, to);
  for (; it != last; ++it) {
    if (fabricName(*it) == fabric) return it->address;
  }
  return nullptr;
}

std::string ChannelMap::key(const Entry& e) const {
  return channelKey(e.from, e.to, fabricName(e));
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
