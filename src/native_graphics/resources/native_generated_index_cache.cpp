/*
 * Looks patterns up by kind and vertex count, and on a miss calls the builder and makes room
 * before storing the result. Every Get takes the next number of one counter, and eviction scans
 * the entries for the smallest number left on them. The stored byte total moves with each
 * insertion and eviction, so it matches the map.
 */
#include "native_graphics/resources/native_generated_index_cache.h"

namespace qel::native {

std::shared_ptr<const NativeGeneratedIndices> NativeGeneratedIndexCache::Get(std::uint32_t kind,
                                                                             std::uint64_t vertex_count,
                                                                             Builder build) {
  const std::uint64_t stamp = ++uses_;
  const auto key = std::make_pair(kind, vertex_count);
  if (const auto found = patterns_.find(key); found != patterns_.end()) {
    found->second.stamp = stamp;
    return found->second.pattern;
  }
  // Only patterns that were built are kept, so refused counts cost nothing.
  std::shared_ptr<const NativeGeneratedIndices> pattern = build(kind, vertex_count);
  const std::uint64_t bytes = pattern->bytes.size();
  if (entry_limit_ == 0 || bytes > byte_budget_) return pattern;
  // The check above has ruled out a pattern larger than the budget, so the subtraction cannot
  // wrap. With a budget of 100, a new pattern of 30 and 80 in use, 70 < 80 evicts.
  while (!patterns_.empty() && (patterns_.size() >= entry_limit_ || byte_budget_ - bytes < bytes_in_use_)) {
    auto oldest = patterns_.begin();
    for (auto entry = patterns_.begin(); entry != patterns_.end(); ++entry) {
      if (entry->second.stamp < oldest->second.stamp) oldest = entry;
    }
    // A mesh still holding the evicted pattern keeps it alive.
    bytes_in_use_ -= oldest->second.pattern->bytes.size();
    patterns_.erase(oldest);
    ++evictions_;
  }
  patterns_.emplace(key, Entry{pattern, stamp});
  bytes_in_use_ += bytes;
  return pattern;
}

std::shared_ptr<const NativeGeneratedIndices> NativeGeneratedIndexCache::Find(std::uint32_t kind,
                                                                              std::uint64_t vertex_count) const {
  const auto found = patterns_.find({kind, vertex_count});
  return found == patterns_.end() ? nullptr : found->second.pattern;
}

}  // namespace qel::native
