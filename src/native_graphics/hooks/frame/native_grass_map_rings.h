#pragma once

// A guest grass map drawn by the sky pass: its parameters read as the
// guest reads them, the cells around the camera walked ring by ring in the
// guest's order (each handed to the per-cell builder), the sphere test the
// builder applies to a cell, and the sort key of a map effect filed for the
// transparent pass. The guest's conversions and its two division traps
// are kept.

#include <array>
#include <cstdint>
#include <vector>

#include "native_graphics/hooks/draw/native_effect_draw.h"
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
};

// The draws of one visited cell, appended to the context's output. For
// now it counts the visit only.
void BuildNativeGrassMapCell(NativeGrassMapCellContext& context, std::int32_t x, std::int32_t z);

// The nine grass constants (the second is L).
std::array<std::uint32_t, 9> ReadGrassMapGuestConstants(const NativeSceneCpuWindow<GuestReader>& window);

// The centre cell, then ring i = 1 to N: x ascending at z = cz - i and
// cz + i, then z ascending at x = cx - i and cx + i. `visit` is the
// per-cell builder (tests give their own).
using NativeGrassCellVisit = void (*)(NativeGrassMapCellContext&, std::int32_t, std::int32_t);
void WalkGrassMapRings(std::int32_t cx, std::int32_t cz, std::int32_t rings, NativeGrassMapCellContext& context,
                       NativeGrassCellVisit visit = &BuildNativeGrassMapCell);

// The sphere in the camera's frustum, each sum fused in the guest's order.
bool SphereInNativeViewFrustum(const NativeGrassCamera& camera, float x, float y, float z, float r, float r2);

// The guest's float-to-int32 conversion: NaN and values at or below -2^31
// give the smallest, values at or above 2^31 the largest. Pure.
std::int32_t SaturateGuestInt32(float value);

// Empty when the grass map is disabled or has no data. Throws "native
// grass map: zero sub-cell count (twllei)", "native grass map: divw
// overflow (twlgei)", "native grass map: ring count out of range",
// "native grass map: sub-cell count out of range", "guest shader
// reference overflow" and the window's refusals. A null `counters` counts
// into a local block.
std::vector<NativeEffectDraw> BuildNativeGrassMapRingDraws(const NativeSceneCpuWindow<GuestReader>& window,
                                                           std::uint32_t grass_map, std::uint32_t scene_record,
                                                           NativeGrassMapCounters* counters);

// Mode 2: depth factor x the guest's priority scale; mode 1: (value x
// scene +0 + scene +4, fused) x depth factor; clamped to the guest's key
// range, truncated, low 16 bits. Throws "native bucket key for an
// unsupported sort mode".
std::uint16_t MakeNativeMapEffectBucketKey(const NativeSceneCpuWindow<GuestReader>& window,
                                           std::uint32_t scene_record, std::uint32_t map_effect,
                                           std::uint32_t value);

}  // namespace qel::native
