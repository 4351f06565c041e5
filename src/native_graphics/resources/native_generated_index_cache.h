#pragma once

// The bridge's cache of generated index patterns: one per (pattern kind,
// vertex count), built on first use, at most 64 patterns and 4 MiB kept.
// A member of BridgeResources, under the bridge mutex.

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

  // The kept pattern, else `build`'s, which is kept while the limits allow;
  // `build`'s failures pass through and nothing is kept.
  std::shared_ptr<const NativeGeneratedIndices> Get(std::uint32_t kind, std::uint64_t vertex_count, Builder build);
  // The kept pattern or null; counts no use.
  std::shared_ptr<const NativeGeneratedIndices> Find(std::uint32_t kind, std::uint64_t vertex_count) const;

  std::size_t size() const { return patterns_.size(); }
  std::uint64_t bytes_in_use() const { return bytes_in_use_; }
  std::uint64_t uses() const { return uses_; }
  std::size_t entry_limit() const { return entry_limit_; }
  std::uint64_t byte_budget() const { return byte_budget_; }

 private:
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::shared_ptr<const NativeGeneratedIndices>> patterns_;
  std::size_t entry_limit_ = kEntryLimit;
  std::uint64_t byte_budget_ = kByteBudget;
  std::uint64_t bytes_in_use_ = 0;
  std::uint64_t uses_ = 0;
};

}  // namespace qel::native
