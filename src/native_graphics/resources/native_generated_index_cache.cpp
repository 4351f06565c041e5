#include "native_graphics/resources/native_generated_index_cache.h"

namespace qel::native {

std::shared_ptr<const NativeGeneratedIndices> NativeGeneratedIndexCache::Get(std::uint32_t kind,
                                                                             std::uint64_t vertex_count,
                                                                             Builder build) {
  ++uses_;
  const auto key = std::make_pair(kind, vertex_count);
  if (const auto found = patterns_.find(key); found != patterns_.end()) return found->second;
  // Only patterns that were built are kept, so refused counts cost nothing;
  // past a limit a pattern serves its draw and is not kept.
  std::shared_ptr<const NativeGeneratedIndices> pattern = build(kind, vertex_count);
  const std::uint64_t bytes = pattern->bytes.size();
  if (patterns_.size() < entry_limit_ && bytes <= byte_budget_ - bytes_in_use_) {
    patterns_.emplace(key, pattern);
    bytes_in_use_ += bytes;
  }
  return pattern;
}

std::shared_ptr<const NativeGeneratedIndices> NativeGeneratedIndexCache::Find(std::uint32_t kind,
                                                                              std::uint64_t vertex_count) const {
  const auto found = patterns_.find({kind, vertex_count});
  return found == patterns_.end() ? nullptr : found->second;
}

}  // namespace qel::native
