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

#include "native_graphics/effects/native_grass_map_cell.h"

namespace qel::native {

// The nine grass constants (the second is L).
std::array<std::uint32_t, 9> ReadGrassMapGuestConstants(const NativeSceneCpuWindow<GuestReader>& window);

// The centre cell, then ring i = 1 to N: x ascending at z = cz - i and
// cz + i, then z ascending at x = cx - i and cx + i. `visit` is the
// per-cell builder (tests give their own).
using NativeGrassCellVisit = void (*)(NativeGrassMapCellContext&, std::int32_t, std::int32_t);
void WalkGrassMapRings(std::int32_t cx, std::int32_t cz, std::int32_t rings, NativeGrassMapCellContext& context,
                       NativeGrassCellVisit visit = &BuildNativeGrassMapCell);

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
