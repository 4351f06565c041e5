#pragma once

// The bridge's cache of generated index patterns: one per (pattern kind,
// vertex count), built on first use, at most 64 patterns and 4 MiB kept;
// a new pattern evicts the least recently used ones until it fits. A
// member of BridgeResources, under the bridge mutex.

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "native_graphics/resources/native_generated_indices.h"

namespace qel::native {

class NativeGeneratedIndexCache final {
 public:
  using Builder = std::shared_ptr<const NativeGeneratedIndices> (*)(std::uint32_t kind, std::uint64_t vertex_count);

  static constexpr std::size_t kEntryLimit = 64;
  static constexpr std::uint64_t kByteBudget = 0x400000;

  NativeGeneratedIndexCache() = default;
  NativeGeneratedIndexCache(std::size_t entry_limit, std::uint64_t byte_budget)
      : entry_limit_(entry_limit), byte_budget_(byte_budget) {}

  // The kept pattern (its use stamp refreshed), else `build`'s, kept after
  // evicting the entries of smallest stamp (the first in key order among
  // equals) while the cache is full or the budget short; a pattern above
  // the budget, or any with an entry limit of 0, serves its draw alone.
  // `build`'s failures pass through and nothing changes.
  std::shared_ptr<const NativeGeneratedIndices> Get(std::uint32_t kind, std::uint64_t vertex_count, Builder build);
  // The kept pattern or null; counts no use.
  std::shared_ptr<const NativeGeneratedIndices> Find(std::uint32_t kind, std::uint64_t vertex_count) const;

  std::size_t size() const { return patterns_.size(); }
  std::uint64_t evictions() const { return evictions_; }
  std::uint64_t bytes_in_use() const { return bytes_in_use_; }
  std::uint64_t uses() const { return uses_; }
  std::size_t entry_limit() const { return entry_limit_; }
  std::uint64_t byte_budget() const { return byte_budget_; }

 private:
  struct Entry {
    std::shared_ptr<const NativeGeneratedIndices> pattern;
    std::uint64_t stamp = 0;
  };
  std::map<std::pair<std::uint32_t, std::uint64_t>, Entry> patterns_;
  std::size_t entry_limit_ = kEntryLimit;
  std::uint64_t byte_budget_ = kByteBudget;
  std::uint64_t bytes_in_use_ = 0;
  std::uint64_t uses_ = 0;
  std::uint64_t evictions_ = 0;
};

}  // namespace qel::native
