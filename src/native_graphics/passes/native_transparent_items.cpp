/*
 * Joins the sources' item lists into one vector, moving the items out of them, then filters and
 * sorts it for drawing.
 */
#include "native_graphics/passes/native_transparent_items.h"

#include <algorithm>
#include <iterator>

namespace qel::native {

std::vector<NativeTransparentItem> MergeNativeTransparentItems(std::vector<std::vector<NativeTransparentItem>> lists) {
  std::size_t total = 0;
  for (const std::vector<NativeTransparentItem>& list : lists) total += list.size();
  std::vector<NativeTransparentItem> merged;
  merged.reserve(total);
  for (std::vector<NativeTransparentItem>& list : lists) {
    merged.insert(merged.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  }
  std::erase_if(merged, [](const NativeTransparentItem& item) { return item.bucket < kNativeTransparentFirstBucket; });
  // An unstable sort could swap items with equal bucket and sequence, which must stay in the order
  // of their lists.
  std::stable_sort(merged.begin(), merged.end(), NativeTransparentItemBefore);
  return merged;
}

}  // namespace qel::native
