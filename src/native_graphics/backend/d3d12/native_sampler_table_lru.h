#pragma once

// Table assignment of the shader-visible sampler heap: one fixed-width table
// per distinct list of sampler records, reused by content, and overwritten
// only when its last use has completed on the GPU. Not locked: the sampler
// cache holds its mutex around every call.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qel::native {

// Size of one D3D12_SAMPLER_DESC; a table key is n of these, byte for byte.
inline constexpr std::uint32_t kNativeSamplerRecordBytes = 52;
inline constexpr std::uint32_t kNativeShaderVisibleSamplerLimit = 2048;

struct NativeSamplerCacheCounters {
  std::uint64_t tables_in_use = 0;
  std::uint64_t hits = 0;
  std::uint64_t tables_created = 0;
  std::uint64_t evictions = 0;
  std::uint64_t tables_prewarmed = 0;
};

struct NativeSamplerTableClaim {
  bool hit = false;       // the table already holds these samplers
  std::uint32_t base = 0; // first descriptor index of the table in the heap
};

class NativeSamplerTableLru final {
 public:
  // Throws "sampler cache needs a non-zero shape" and "sampler cache of <n>
  // descriptors exceeds the shader-visible limit of 2048".
  NativeSamplerTableLru(std::uint32_t width, std::uint32_t table_count);

  // key is count × 52 bytes. Throws "a shader asked for <n> samplers but the
  // root signature has <width>" and, when no table may be overwritten,
  // "sampler cache is full at <tables> distinct combinations and every one is
  // still in flight; the shader-visible sampler heap holds at most 2048
  // descriptors". On a miss the caller writes the table at claim.base.
  NativeSamplerTableClaim Acquire(std::string_view key, std::uint32_t count, std::uint64_t use_fence,
                                  std::uint64_t completed_fence);
  // False (nothing changes) when count > width, the heap has no unused table,
  // or the key is present; otherwise claims a table with last use 0.
  bool ClaimForPrewarm(std::string_view key, std::uint32_t count, std::uint32_t* base);

  // Every key in key order.
  std::vector<std::string> Keys() const;

  std::uint32_t Width() const { return width_; }
  std::uint32_t TableCount() const { return table_count_; }
  NativeSamplerCacheCounters Counters() const;

 private:
  struct Table {
    std::uint32_t base = 0;
    std::uint64_t last_use = 0;
  };

  void CheckCount(std::uint32_t count) const;
  std::uint32_t ClaimBase(std::uint64_t completed_fence);

  // std::less<> compares as unsigned bytes, a prefix ordering first.
  std::map<std::string, Table, std::less<>> tables_;
  std::uint32_t width_ = 0;
  std::uint32_t table_count_ = 0;
  std::uint64_t hits_ = 0;
  std::uint64_t tables_created_ = 0;
  std::uint64_t evictions_ = 0;
  std::uint64_t tables_prewarmed_ = 0;
};

}  // namespace qel::native
