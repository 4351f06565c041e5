#pragma once

// Nodes a map by guest address erased, kept for its next insertions: the
// guest releases and reuses addresses all the time, and a free and an
// allocation on the system heap cost more than the lookups they go with.
// The spares never outnumber the map's live entries, so a map holds at most
// the nodes it held at its peak. A kept node's value is reset at once, so it
// holds nothing (no shared data, no buffers) while it waits. Not locked: one
// per map, under the map's own lock.

#include <new>
#include <utility>
#include <vector>

namespace qel::native {

template <class Map>
class SpareMapNodes {
 public:
  using key_type = typename Map::key_type;
  using iterator = typename Map::iterator;
  using node_type = typename Map::node_type;

  // As map.erase(key); true when there was an entry.
  bool Erase(Map& map, const key_type& key) {
    node_type node = map.extract(key);
    if (node.empty()) return false;
    Keep(map, std::move(node));
    return true;
  }
  // As map.erase(at).
  void Erase(Map& map, iterator at) { Keep(map, map.extract(at)); }

  // As map.try_emplace(key): a new entry's value is value-initialised.
  std::pair<iterator, bool> TryEmplace(Map& map, const key_type& key) {
    const iterator found = map.find(key);
    if (found != map.end()) return {found, false};
    if (spares_.empty()) return map.try_emplace(key);
    node_type node = std::move(spares_.back());
    spares_.pop_back();
    node.key() = key;
    return {map.insert(std::move(node)).position, true};
  }

  std::size_t size() const { return spares_.size(); }

 private:
  void Keep(const Map& map, node_type node) noexcept {
    if (spares_.size() >= map.size()) return;  // freed here
    node.mapped() = typename Map::mapped_type{};
    try {
      spares_.push_back(std::move(node));
    } catch (const std::bad_alloc&) {
      // The node is freed instead.
    }
  }

  std::vector<node_type> spares_;
};

}  // namespace qel::native
