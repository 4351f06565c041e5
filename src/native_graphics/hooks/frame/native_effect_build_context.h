#pragma once

// The effect build context as the sky pass reads it for its electric wires:
// through its CPU window instead of the plain reader.

#include <array>
#include <cstdint>

#include "native_graphics/effects/native_effect_build_context.h"
#include "native_graphics/scene/native_scene_pass_camera.h"

namespace qel::native {

class GuestReader;
template <typename Source>
class NativeSceneCpuWindow;

using NativeElectricWireConstants = NativeEffectBuildContext;

std::array<std::uint32_t, 12> ReadElectricWireGuestGlobals(const NativeSceneCpuWindow<GuestReader>& window);
NativeElectricWireConstants BuildElectricWireConstants(const NativeSceneCpuWindow<GuestReader>& window,
                                                       const NativeScenePassCamera& camera);

}  // namespace qel::native
