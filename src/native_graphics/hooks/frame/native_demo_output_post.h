#pragma once

// The demo title's post of the ordinary output: until the post passes exist,
// its override fills the scene's output from the scene colour by the
// converting copy (alpha 1), so that the frame output of 0x8219C840 has an
// output to publish.

#include <cstdint>

namespace qel::native {

inline constexpr std::uint32_t kDemoOutputPostAddress = 0x821A8800;

// False when the address has no table slot. UI thread, at start-up.
bool InstallNativeDemoOutputPost();

}  // namespace qel::native
