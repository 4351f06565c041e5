#pragma once

// One cell of a guest grass map rebuilt as the guest's grass renderer
// draws it: the cell and its blades culled against the view, distant
// blades faded, eight vertices a blade (two crossed swaying quads), one
// draw per blade type found in the cell.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "native_graphics/effects/native_effect_draw.h"
#include "native_graphics/scene/native_visibility_view.h"

namespace qel::native {

class GuestReader;
template <typename Source>
class NativeSceneCpuWindow;

// Per view, in log order.
struct NativeGrassMapCounters {
  std::uint32_t grass_maps = 0;
  std::uint32_t grass_skipped = 0;
  std::uint32_t grass_cells = 0;
  std::uint32_t grass_outside = 0;
  std::uint32_t grass_empty = 0;
  std::uint32_t grass_culled = 0;
  std::uint32_t blades = 0;
  std::uint32_t blades_culled = 0;
  std::uint32_t blades_faded = 0;
  std::uint32_t blades_drawn = 0;
  std::uint32_t grass_draws = 0;
};
using NativeGrassCounters = NativeGrassMapCounters;

// The camera the cell test uses: the visibility source, the constant L as
// the w of a position and the scene record's behind factor.
struct NativeGrassCamera {
  NativeVisibilityView view;
  float w = 0.0f;
  float behind = 0.0f;
};

// What the per-cell builder needs of one grass map.
struct NativeGrassMapCellContext {
  const NativeSceneCpuWindow<GuestReader>* window = nullptr;
  std::uint32_t grass_map = 0;
  std::array<std::uint32_t, 9> constants{};
  NativeGrassCamera camera;
  std::array<float, 3> eye{};
  std::array<float, 4> blade_shape{};
  std::uint32_t grid_width = 0;
  std::uint32_t grid_height = 0;
  std::uint32_t cell_table = 0;
  std::uint32_t heights = 0;
  std::uint32_t cell_word = 0;
  std::int32_t sub_cells = 0;
  std::array<std::uint32_t, 15> type_words{};
  std::array<std::uint32_t, 15> type_scales{};
  std::array<std::array<std::uint32_t, 4>, 15> type_records{};
  std::array<std::array<std::uint32_t, 2>, 15> guest_pairs{};
  std::array<std::uint32_t, 2> guest_words{};
  std::uint32_t block = 0;
  NativeGrassMapCounters* counters = nullptr;
  std::vector<NativeEffectDraw>* out = nullptr;
  // Shared by the cells of one grass map.
  bool declaration_verified = false;
  // Diagnostics: the cells visited, when wanted.
  std::vector<std::pair<std::int32_t, std::int32_t>>* visited = nullptr;
};

// The draws of one visited cell, one per blade type found, appended to the
// context's output. Throws "native grass map: quad list vertex count
// differs from 8218D3F0's", "native grass map: Utility declaration missing
// (8218D440 traps)", "guest shader reference overflow" and the window's
// refusals; draws of earlier cells stay.
void BuildNativeGrassMapCell(NativeGrassMapCellContext& context, std::int32_t x, std::int32_t z);

// The sphere in the camera's frustum, each sum fused in the guest's order.
bool SphereInNativeViewFrustum(const NativeGrassCamera& camera, float x, float y, float z, float r, float r2);

}  // namespace qel::native
