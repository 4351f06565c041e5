#pragma once

// What the effect builders read once per view: the technique owner (the
// guest word at 0x8257C034), the eye recovered from the pass camera's view
// matrix in the guest's fused order, and the twelve guest constants K0 to
// K11. The sky pass builds it for its electric wires.

#include <array>
#include <cstdint>

#include "native_graphics/scene/native_scene_pass_camera.h"

namespace qel::native {

class GuestReader;
template <typename Source>
class NativeSceneCpuWindow;

struct NativeEffectBuildContext {
  std::uint32_t techniqueOwner = 0;
  std::array<float, 3> eye{};
  std::array<std::uint32_t, 12> constants{};
};
using NativeElectricWireConstants = NativeEffectBuildContext;

// The twelve words at 0x820009A4, 0x820008CC, ... 0x8201771C.
std::array<std::uint32_t, 12> ReadNativeEffectConstants(const GuestReader& reader);
std::array<std::uint32_t, 12> ReadElectricWireGuestGlobals(const NativeSceneCpuWindow<GuestReader>& window);

// eye i = s x (row i . row 3) over the first three columns, s the float at
// 0x820013DC; each dot product one product then fused steps. Pure.
std::array<float, 3> NativeEffectEye(const NativeMatrix& view, float scale);

NativeEffectBuildContext ReadNativeEffectBuildContext(const GuestReader& reader, const NativeMatrix& view);
NativeElectricWireConstants BuildElectricWireConstants(const NativeSceneCpuWindow<GuestReader>& window,
                                                       const NativeScenePassCamera& camera);

}  // namespace qel::native
