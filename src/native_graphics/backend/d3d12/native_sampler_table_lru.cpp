/*
 * Hands out fixed-width ranges of a sampler heap to keyed tables and reuses the least recently
 * used range once all are taken. Acquire looks up a key and falls back to ClaimBase, while
 * ClaimForPrewarm only fills free ranges. Fence values decide which tables may be replaced. There
 * is no locking here, so callers must serialise access.
 */
#include "native_graphics/backend/d3d12/native_sampler_table_lru.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace qel::native {

NativeSamplerTableLru::NativeSamplerTableLru(std::uint32_t width, std::uint32_t table_count)
    : width_(width), table_count_(table_count) {
  if (width == 0 || table_count == 0) throw std::runtime_error("sampler cache needs a non-zero shape");
  // Widened to 64 bits first: 70000 * 70000 would wrap in 32 bits and could slip under the limit.
  const std::uint64_t descriptors = static_cast<std::uint64_t>(width) * table_count;
  if (descriptors > kNativeShaderVisibleSamplerLimit) {
    throw std::runtime_error(fmt::format("sampler cache of {} descriptors exceeds the shader-visible limit of {}",
                                         descriptors, kNativeShaderVisibleSamplerLimit));
  }
}

void NativeSamplerTableLru::CheckCount(std::uint32_t count) const {
  if (count > width_) {
    throw std::runtime_error(
        fmt::format("a shader asked for {} samplers but the root signature has {}", count, width_));
  }
}

NativeSamplerTableClaim NativeSamplerTableLru::Acquire(std::string_view key, std::uint32_t count,
                                                       std::uint64_t use_fence, std::uint64_t completed_fence) {
  // Checked before the lookup, so too large a count throws even for a known key.
  CheckCount(count);
  if (auto found = tables_.find(key); found != tables_.end()) {
    ++hits_;
    // Never move a table's last use backwards: a later frame may still read it.
    found->second.last_use = std::max(found->second.last_use, use_fence);
    return {true, found->second.base};
  }
  const std::uint32_t base = ClaimBase(completed_fence);
  tables_.emplace(std::string(key), Table{base, use_fence});
  ++tables_created_;
  return {false, base};
}

std::uint32_t NativeSamplerTableLru::ClaimBase(std::uint64_t completed_fence) {
  // An evicted range is refilled at once, so the table count is also the index of the next free
  // range: with width 8, the third table gets base 16.
  if (tables_.size() < table_count_) return static_cast<std::uint32_t>(tables_.size()) * width_;
  auto victim = tables_.end();
  for (auto it = tables_.begin(); it != tables_.end(); ++it) {
    // With fence 7 completed and last uses 5, 3 and 9, the table at 9 is passed over and the one
    // at 3 is chosen.
    if (it->second.last_use > completed_fence) continue;
    if (victim == tables_.end() || it->second.last_use < victim->second.last_use) victim = it;
  }
  if (victim == tables_.end()) {
    throw std::runtime_error(
        fmt::format("sampler cache is full at {} distinct combinations and every one is still in flight; the "
                    "shader-visible sampler heap holds at most {} descriptors",
                    table_count_, kNativeShaderVisibleSamplerLimit));
  }
  // Copied out first, since erasing invalidates the iterator.
  const std::uint32_t base = victim->second.base;
  tables_.erase(victim);
  ++evictions_;
  return base;
}

bool NativeSamplerTableLru::ClaimForPrewarm(std::string_view key, std::uint32_t count, std::uint32_t* base) {
  // Refuses instead of throwing or evicting, and leaves *base untouched.
  if (count > width_ || tables_.size() >= table_count_ || tables_.find(key) != tables_.end()) return false;
  *base = static_cast<std::uint32_t>(tables_.size()) * width_;
  // Last use 0 makes the table evictable at any completed fence until Acquire raises it.
  tables_.emplace(std::string(key), Table{*base, 0});
  ++tables_prewarmed_;
  return true;
}

std::vector<std::string> NativeSamplerTableLru::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(tables_.size());
  for (const auto& [key, table] : tables_) keys.push_back(key);
  return keys;
}

NativeSamplerCacheCounters NativeSamplerTableLru::Counters() const {
  return {tables_.size(), hits_, tables_created_, evictions_, tables_prewarmed_};
}

}  // namespace qel::native
