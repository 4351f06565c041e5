#pragma once

// A guest clElectricWire's draws as the sky pass asks for them. For now
// the wire's record range is checked and its records counted; no draw is
// built yet.

#include <cstdint>
#include <vector>

#include "native_graphics/hooks/draw/native_effect_draw.h"
#include "native_graphics/hooks/frame/native_effect_build_context.h"

namespace qel::native {

// Per view, in log order.
struct NativeElectricWireCounters {
  std::uint32_t wire_records = 0;
  std::uint32_t disabled = 0;
  std::uint32_t distant = 0;
  std::uint32_t culled = 0;
  std::uint32_t strips = 0;
};
using NativeWireCounters = NativeElectricWireCounters;

// Throws "invalid native electric wire records" for a record range that is
// reversed, not whole 96-byte records or above 4,096 records, and "guest
// shader reference overflow".
std::vector<NativeEffectDraw> BuildNativeElectricWireDraws(const NativeSceneCpuWindow<GuestReader>& window,
                                                           std::uint32_t wire, std::uint32_t view,
                                                           const NativeElectricWireConstants& constants,
                                                           NativeElectricWireCounters* counters);

}  // namespace qel::native
