#pragma once

// The demo title's post of the ordinary output: until the post passes exist,
// its override fills the scene's output from the scene colour by the
// converting copy (alpha 1), so that the frame output of 0x8219C840 has an
// output to publish. At the read-back frame it reads the output back and
// logs the clear (also through the captured display gamma), the mesh, the
// corner quad and the quad list against what the guest asked for; the
// capture frames' outputs are written as BMP files beside the log.

#include <array>
#include <cstdint>
#include <optional>

#include "native_graphics/presentation/native_display_layout.h"

namespace qel::native {

inline constexpr std::uint32_t kDemoOutputPostAddress = 0x821A8800;

// False when the address has no table slot. UI thread, at start-up.
bool InstallNativeDemoOutputPost();

// An 8-bit channel as the window shows it through the gamma (unchanged
// without one); channel 3 (alpha) is never mapped.
std::uint8_t DemoChannelThroughGamma(const std::optional<NativeDisplayGamma>& gamma, std::uint32_t channel,
                                     std::uint8_t value);

}  // namespace qel::native
