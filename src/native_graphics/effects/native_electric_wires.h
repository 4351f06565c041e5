#pragma once

// The guest's overhead wires (clElectricWire map effects) rebuilt as thin
// eye-facing strips that sag between their two ends and sway with a phase
// of their own.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "native_graphics/effects/native_effect_build_context.h"
#include "native_graphics/effects/native_effect_draw.h"
#include "native_graphics/effects/native_effect_geometry.h"

namespace qel::native {

class GuestReader;
template <typename Source>
class NativeSceneCpuWindow;

// Per view, in log order.
struct NativeElectricWireCounters {
  std::uint32_t wire_records = 0;
  std::uint32_t disabled = 0;
  std::uint32_t distant = 0;
  std::uint32_t culled = 0;
  std::uint32_t strips = 0;
};
using NativeWireCounters = NativeElectricWireCounters;

inline constexpr std::uint32_t kNativeWireColour = 0xFF404040;

// The guest's sine, in double and rounded to float: a zero keeps its sign,
// from 2.2e8 on (and for infinities) NaN.
float NativeWireSine(float x);

// Squared distance limit, step fraction, sag-angle step, ribbon width: the
// four floats at 0x82002710.
std::array<float, 4> ReadElectricWireGuestConstants(const NativeSceneCpuWindow<GuestReader>& window);

// The uniform-width strip over positions only, each vertex its position and
// the packed colour.
std::vector<NativeEffectWireVertex> BuildNativeEffectWireStrip(std::span<const NativeEffectVector3> points,
                                                               std::uint32_t colour, float width,
                                                               const NativeEffectVector3& eye,
                                                               const NativeEffectConstants& constants);

// One layout-3 draw per drawn record of the wire at `wire`, seen from the
// camera object at `camera`. Throws "invalid native electric wire records"
// for a record range that is reversed, not whole 96-byte records or above
// 4,096 records, "guest shader reference overflow" and the reader's errors.
std::vector<NativeEffectDraw> BuildNativeElectricWireDraws(const NativeSceneCpuWindow<GuestReader>& window,
                                                           std::uint32_t wire, std::uint32_t camera,
                                                           const NativeEffectBuildContext& context,
                                                           NativeElectricWireCounters* counters);

}  // namespace qel::native
