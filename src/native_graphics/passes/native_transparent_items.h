#pragma once

// The transparent pass's draws from its sources (transparent model batches,
// effect items) merged into one list and put in drawing order. Portable.

#include <cstdint>
#include <functional>
#include <vector>

namespace qel::native {

class NativeBackendRecorder;

// Key: the low 16 bits order the items (higher first), the high 32 bits
// break ties (lower first); the 16 bits between are not compared. The draw
// is the item's own, moved with it.
struct NativeTransparentItem {
  std::uint64_t key = 0;
  std::function<void(NativeBackendRecorder&)> draw;
};

// True when `a` is drawn before `b`.
inline bool NativeTransparentItemBefore(const NativeTransparentItem& a, const NativeTransparentItem& b) {
  const auto a_order = static_cast<std::uint16_t>(a.key);
  const auto b_order = static_cast<std::uint16_t>(b.key);
  if (a_order != b_order) return a_order > b_order;
  return (a.key >> 32) < (b.key >> 32);
}

// The lists' items in list order, each list keeping its own order.
std::vector<NativeTransparentItem> MergeNativeTransparentItems(std::vector<std::vector<NativeTransparentItem>>& lists);

// Stable: items equal in both parts of their keys keep their order.
void SortNativeTransparentItems(std::vector<NativeTransparentItem>& items);

}  // namespace qel::native
