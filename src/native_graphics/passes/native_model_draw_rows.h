#pragma once

// The models frame's rows: one per (item, batch, draw, slot) of the item's
// model, and their order: a stable sort inside runs of movable rows that
// never moves a pinned (blended) row. Pure.

#include <cstdint>
#include <span>
#include <vector>

#include "native_graphics/passes/native_model_gather.h"

namespace qel::native {

struct NativeModelLayout;

struct NativeModelRow {
  std::uint32_t item = 0;
  std::uint32_t sequence = 0;
  std::uint32_t slotPosition = 0;
  std::uint32_t batch = 0;
  std::uint32_t draw = 0;
  std::uint32_t slot = 0;
};
static_assert(sizeof(NativeModelRow) == 24);

struct NativeModelRowKey {
  std::uint32_t slotPosition = 0;
  std::uint32_t sortWord = 0;
  std::uint32_t slot = 0;
  std::uint8_t pinned = 0;
};
static_assert(sizeof(NativeModelRowKey) == 16);

// Answers whether a row keeps its place.
class NativeModelRowClassifier {
 public:
  virtual ~NativeModelRowClassifier() = default;
  virtual bool Pinned(const NativeModelRow& row) const = 0;
};

// The layout an item draws: its instanced part's, its attachment's or its
// level of detail's; null when there is none.
const NativeModelLayout* NativeModelItemLayout(const NativeFullFrameModelGatherItem& item);

std::vector<NativeModelRow> BuildNativeModelRows(std::span<const NativeFullFrameModelGatherItem> items, bool reorder,
                                                 const NativeModelRowClassifier* classifier);

// A permutation of the rows: pinned rows stay, runs between them sorted
// by (slot position, sort word, slot), equal keys in their order.
std::vector<std::uint32_t> OrderNativeModelRows(std::span<const NativeModelRowKey> keys);

}  // namespace qel::native
