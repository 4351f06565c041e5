#pragma once

// The guest's effect classes, told apart by their draw function (slot 4 of
// the vtable), not by the vtable.

#include <array>
#include <cstdint>

namespace qel::native {

// Draw function of kinds 1 to 17, in kind order.
inline constexpr std::array<std::uint32_t, 17> kNativeEffectClassDrawFunctions = {
    0x8211D250, 0x8211DB70, 0x8217D6E0, 0x82119A10, 0x82113308, 0x82114A98, 0x8211A0E8, 0x8211B088, 0x82117CD0,
    0x8211BB80, 0x8217C4A0, 0x8211E7A0, 0x821897A8, 0x8252B718, 0x8211F540, 0x8217ECB8, 0x82121848};

// The kind whose draw function counts a guest word down while drawing.
inline constexpr std::uint8_t kNativeEffectCountdownKind = 11;
// clEffectEtc01.
inline constexpr std::uint8_t kNativeEffectEtc01Kind = 16;

// 1 to 17, or 0 for an unknown draw function.
constexpr std::uint8_t NativeEffectClassKind(std::uint32_t draw_function) {
  for (std::size_t i = 0; i < kNativeEffectClassDrawFunctions.size(); ++i) {
    if (kNativeEffectClassDrawFunctions[i] == draw_function) return static_cast<std::uint8_t>(i + 1);
  }
  return 0;
}

}  // namespace qel::native
