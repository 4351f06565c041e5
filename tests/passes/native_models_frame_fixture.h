#pragma once

// Registry entries, layouts and a frustum camera for the models frame's
// gathering, rows and constants.

#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "native_graphics/bridge/native_guest_classes.h"
#include "native_graphics/bridge/native_render_entry.h"
#include "native_graphics/bridge/native_render_registry.h"
#include "native_graphics/passes/native_model_visibility.h"

namespace qel::native::models_test {

inline std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Identity view; z forward from 1 to 100; sides at 45 degrees; distance = z.
inline NativeModelCullCamera Frustum() {
  NativeModelCullCamera c{};
  c[0] = c[5] = c[10] = c[15] = 1.0f;
  c[24] = 1, c[26] = -1;   // A: x > z outside
  c[28] = -1, c[30] = -1;  // B: -x > z outside
  c[33] = 1, c[34] = -1;   // C: y > z
  c[37] = -1, c[38] = -1;  // D: -y > z
  c[40] = 1, c[41] = 100, c[42] = -1;
  return c;
}

inline NativeModelCullInput Cull(float x, float y, float z, float r, float half = 0.5f) {
  NativeModelCullInput in;
  in.bounds.centre = {x, y, z, 1};
  in.bounds.axes = {{{half, 0, 0, 0}, {0, half, 0, 0}, {0, 0, half, 0}}};
  in.bounds.radius = r;
  in.maxDistance = 1000.0f;
  return in;
}

inline NativeModelLayoutPtr Layout(std::uint32_t bones, std::uint8_t instanced = 0,
                                   std::vector<std::vector<std::uint32_t>> draw_slots = {{0}},
                                   std::vector<std::uint32_t> sort_words = {}) {
  auto layout = std::make_shared<NativeModelLayout>();
  layout->boneCount = bones;
  layout->instanced = instanced;
  NativeModelBatch& batch = layout->batches.emplace_back();
  for (std::size_t d = 0; d < draw_slots.size(); ++d) {
    NativeModelBatchLayout& draw = batch.draws.emplace_back();
    draw.slots = draw_slots[d];
    draw.sortWord = d < sort_words.size() ? sort_words[d] : 0;
  }
  return layout;
}

inline NativePoseListPtr Poses(std::size_t n) { return std::make_shared<const NativePoseList>(n); }

// An entry at (x, y, z) of radius 1 with one model of one bone.
inline std::shared_ptr<NativeRenderEntry> Entry(std::uint32_t object, float x, float y, float z,
                                                std::uint32_t sort_mode = 0) {
  auto e = std::make_shared<NativeRenderEntry>();
  e->object = object;
  const float centre[4] = {x, y, z, 1};
  for (int i = 0; i < 4; ++i) e->transform[i] = Bits(centre[i]);
  for (int a = 0; a < 3; ++a) e->transform[4 + 4 * a + a] = Bits(0.5f);
  e->transform_word = Bits(1.0f);
  e->guest_word_76 = Bits(1000.0f);
  e->guest_word_52 = sort_mode;
  e->models.push_back({0x1000 + object, Layout(1)});
  e->poses = Poses(1);
  return e;
}

inline NativeRenderRegistrySnapshot Snapshot(const std::vector<std::shared_ptr<NativeRenderEntry>>& entries) {
  NativeRenderRegistrySnapshot snapshot;
  for (const auto& e : entries) snapshot.entries.PushBack(NativeRenderEntryPtr(e));
  return snapshot;
}

}  // namespace qel::native::models_test
