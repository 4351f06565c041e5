#pragma once

// The shader reference of the guest device record.

#include <array>
#include <cstdint>

#include "native_graphics/bridge/guest_read_window.h"

namespace qel::native {

struct GuestShaderReference {
  std::array<std::uint32_t, 10> words{};
  // Whether the device's word at 0x2D40 is non-zero.
  bool flag = false;
};

// Ten words at device + 0x3058, the flag from the live guest word.
GuestShaderReference OpenGuestShaderReference(const NativeSceneCpuWindow<GuestReader>& window, std::uint32_t device);
// With qel_native_owned_render_state the flag comes from the owned
// render-state record, which must be complete.
GuestShaderReference ReadGuestShaderReference(const NativeSceneCpuWindow<GuestReader>& window, std::uint32_t device);

}  // namespace qel::native
