#pragma once

// What the effect builders read once per view: the technique owner (the
// guest word at 0x8257C034), the eye recovered from the pass camera's view
// matrix in the guest's fused order, and the twelve guest constants K0 to
// K11.

#include <array>
#include <bit>
#include <cstdint>

#include "native_graphics/scene/native_scene_pass_camera.h"

namespace qel::native {

class GuestReader;

struct NativeEffectBuildContext {
  std::uint32_t techniqueOwner = 0;
  std::array<float, 3> eye{};
  std::array<std::uint32_t, 12> constants{};

  // Constant Kn taken as a float.
  float K(std::size_t n) const { return std::bit_cast<float>(constants[n]); }
};

// The guest addresses of K0 to K11, in order.
inline constexpr std::array<std::uint32_t, 12> kNativeEffectConstantWords = {
    0x820009A4, 0x820008CC, 0x820008D4, 0x820021E4, 0x820024A0, 0x820028E4,
    0x8200751C, 0x82002738, 0x82007638, 0x820045EC, 0x82017668, 0x8201771C};
inline constexpr std::uint32_t kNativeEffectTechniqueOwnerWord = 0x8257C034;
inline constexpr std::uint32_t kNativeEffectEyeScaleWord = 0x820013DC;

std::array<std::uint32_t, 12> ReadNativeEffectConstants(const GuestReader& reader);

// eye i = s x (row i . row 3) over the first three columns, s the float at
// 0x820013DC; each dot product one product then fused steps. Pure.
std::array<float, 3> NativeEffectEye(const NativeMatrix& view, float scale);

NativeEffectBuildContext ReadNativeEffectBuildContext(const GuestReader& reader, const NativeMatrix& view);

}  // namespace qel::native
