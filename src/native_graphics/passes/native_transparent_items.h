#pragma once

// The transparent pass's draws from its sources (blended model items, filed
// effect items, filed map-effect items) merged into one list in drawing
// order: buckets below 256 dropped, larger buckets first, lower sequence
// numbers first within a bucket, the sources' order kept for equal keys.
// Portable.

#include <cstdint>
#include <functional>
#include <vector>

namespace qel::native {

class NativeBackendRecorder;

// Below this bucket an item is not drawn.
inline constexpr std::uint16_t kNativeTransparentFirstBucket = 256;

struct NativeTransparentItem {
  std::uint16_t bucket = 0;
  std::uint32_t sequence = 0;
  // Records the item on the scene recorder; moved with the item.
  std::function<void(NativeBackendRecorder&)> record;
};

// True when `a` is drawn before `b`.
inline bool NativeTransparentItemBefore(const NativeTransparentItem& a, const NativeTransparentItem& b) {
  if (a.bucket != b.bucket) return a.bucket > b.bucket;
  return a.sequence < b.sequence;
}

// The lists' items in list order, those below bucket 256 removed, then
// stable-sorted by NativeTransparentItemBefore.
std::vector<NativeTransparentItem> MergeNativeTransparentItems(std::vector<std::vector<NativeTransparentItem>> lists);

}  // namespace qel::native
