#pragma once

// The demo's corner quad constants: two guest float registers (four
// big-endian floats each, as the guest's constant registers hold them)
// that the demo writes every frame and the host uploads into the corner
// shaders. Register 0 places the quad (x, y offset in clip space, 0, 0),
// register 1 tints it (red, green, blue, alpha).

#include <array>
#include <cstdint>

#include "guest_records.h"

namespace qel::demo {

inline constexpr std::uint32_t kDemoCornerConstantsAddress = 0x82001000;
inline constexpr std::uint32_t kCornerRegisterSize = 16;
inline constexpr std::uint32_t kCornerPlacementRegister = 0;
inline constexpr std::uint32_t kCornerTintRegister = 1;
inline constexpr std::uint32_t kCornerConstantsSize = 2 * kCornerRegisterSize;
// The quad walks up and to the left in eight steps, then starts over; it
// never reaches the frame's centre or its top left corner.
inline constexpr std::uint32_t kCornerPathSteps = 8;
inline constexpr float kCornerStepX = -0.05f;
inline constexpr float kCornerStepY = 0.04f;

struct DemoCornerConstants {
  std::array<float, 4> placement{};
  std::array<float, 4> tint{};
  bool operator==(const DemoCornerConstants&) const = default;
};

inline DemoCornerConstants DemoCornerConstantsAt(std::uint32_t frame) {
  const auto step = static_cast<float>(frame % kCornerPathSteps);
  return {{kCornerStepX * step, kCornerStepY * step, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f}};
}

inline BigEndianWriter& WriteDemoCornerConstants(BigEndianWriter& out, const DemoCornerConstants& constants) {
  for (float value : constants.placement) out.F32(value);
  for (float value : constants.tint) out.F32(value);
  return out;
}

inline DemoCornerConstants ReadDemoCornerConstants(const std::uint8_t* record) {
  DemoCornerConstants constants;
  for (std::uint32_t i = 0; i < 4; ++i) {
    constants.placement[i] = kuv::LoadBEFloat(record + kCornerPlacementRegister * kCornerRegisterSize + 4 * i);
    constants.tint[i] = kuv::LoadBEFloat(record + kCornerTintRegister * kCornerRegisterSize + 4 * i);
  }
  return constants;
}

}  // namespace qel::demo
