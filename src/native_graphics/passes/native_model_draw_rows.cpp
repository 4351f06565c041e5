/*
 * Expands gathered items into one row per slot and works out the order in which rows are drawn.
 * BuildNativeModelRows fills rows and keys side by side, then applies the permutation that
 * OrderNativeModelRows returns. BatchNativeModelDraws orders its opaque draws with the same
 * function, so a change to the comparison affects both.
 */
#include "native_graphics/passes/native_model_draw_rows.h"

#include <algorithm>

#include "native_graphics/bridge/native_render_entry.h"
#include "native_graphics/passes/native_model_stable_sort.h"

namespace qel::native {

const NativeModelLayout* NativeModelItemLayout(const NativeFullFrameModelGatherItem& item) {
  if (item.entry == nullptr) return nullptr;
  const NativeRenderEntry& entry = *item.entry;
  // A part index wins over an attachment index, and that over the level of detail. An index out of
  // range gives null and does not fall through to the next choice.
  if (item.part != kNativeModelNoIndex) {
    return item.part < entry.instanced_parts.size() ? entry.instanced_parts[item.part].layout.get() : nullptr;
  }
  if (item.attachment != kNativeModelNoIndex) {
    return item.attachment < entry.attachments.size() ? entry.attachments[item.attachment].layout.get() : nullptr;
  }
  return item.lod < entry.models.size() ? entry.models[item.lod].layout.get() : nullptr;
}

std::vector<NativeModelRow> BuildNativeModelRows(std::span<const NativeFullFrameModelGatherItem> items, bool reorder,
                                                 const NativeModelRowClassifier* classifier) {
  std::vector<NativeModelRow> rows;
  std::vector<NativeModelRowKey> keys;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const NativeModelLayout* layout = NativeModelItemLayout(items[i]);
    // The item gives no rows but still uses up its index, so NativeModelRow::item always points
    // into items.
    if (layout == nullptr) continue;
    std::uint32_t sequence = 0;
    for (std::size_t b = 0; b < layout->batches.size(); ++b) {
      const auto& draws = layout->batches[b].draws;
      for (std::size_t d = 0; d < draws.size(); ++d) {
        const auto& slots = draws[d].slots;
        for (const std::uint32_t slot : slots) {
          // A repeated slot takes the position of its first occurrence: slots 7, 3, 7 get
          // positions 0, 1, 0, which lets equal slots sort together.
          const auto first = static_cast<std::uint32_t>(std::find(slots.begin(), slots.end(), slot) - slots.begin());
          rows.push_back({static_cast<std::uint32_t>(i), sequence++, first, static_cast<std::uint32_t>(b),
                          static_cast<std::uint32_t>(d), slot});
          if (reorder) keys.push_back({first, draws[d].sortWord, slot, 0});
        }
      }
    }
  }
  if (!reorder) return rows;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // keys[r] describes rows[r], as both were pushed together. Without a classifier no row is
    // pinned.
    keys[r].pinned = classifier != nullptr && classifier->Pinned(rows[r]) ? 1 : 0;
  }
  const std::vector<std::uint32_t> order = OrderNativeModelRows(keys);
  std::vector<NativeModelRow> ordered;
  ordered.reserve(rows.size());
  for (const std::uint32_t index : order) ordered.push_back(rows[index]);
  return ordered;
}

std::vector<std::uint32_t> OrderNativeModelRows(std::span<const NativeModelRowKey> keys) {
  std::vector<std::uint32_t> order(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  const auto less = [&keys](std::uint32_t a, std::uint32_t b) {
    const NativeModelRowKey& x = keys[a];
    const NativeModelRowKey& y = keys[b];
    if (x.slotPosition != y.slotPosition) return x.slotPosition < y.slotPosition;
    if (x.sortWord != y.sortWord) return x.sortWord < y.sortWord;
    return x.slot < y.slot;
  };
  std::vector<std::uint32_t> run;
  std::size_t start = 0;
  while (start < order.size()) {
    // Slot positions 2, 1, pinned, 0 give the order 1, 0, 2, 3: the last row has the lowest key
    // but cannot pass the pinned one.
    if (keys[start].pinned != 0) {
      ++start;
      continue;
    }
    // Places from start onward have not been sorted yet, so a place is still the index of its own
    // key.
    std::size_t end = start;
    while (end < order.size() && keys[end].pinned == 0) ++end;
    run.assign(order.begin() + static_cast<std::ptrdiff_t>(start), order.begin() + static_cast<std::ptrdiff_t>(end));
    StableSortNativeModel(run, less);
    std::copy(run.begin(), run.end(), order.begin() + static_cast<std::ptrdiff_t>(start));
    start = end;
  }
  return order;
}

}  // namespace qel::native
