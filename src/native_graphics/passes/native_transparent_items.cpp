#include "native_graphics/passes/native_transparent_items.h"

#include <algorithm>
#include <iterator>

namespace qel::native {

std::vector<NativeTransparentItem> MergeNativeTransparentItems(std::vector<std::vector<NativeTransparentItem>>& lists) {
  std::size_t total = 0;
  for (const std::vector<NativeTransparentItem>& list : lists) total += list.size();
  std::vector<NativeTransparentItem> merged;
  merged.reserve(total);
  for (std::vector<NativeTransparentItem>& list : lists) {
    merged.insert(merged.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    list.clear();
  }
  return merged;
}

void SortNativeTransparentItems(std::vector<NativeTransparentItem>& items) {
  std::stable_sort(items.begin(), items.end(), NativeTransparentItemBefore);
}

}  // namespace qel::native
