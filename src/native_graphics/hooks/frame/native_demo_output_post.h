#pragma once

// The demo title's post of the ordinary output, for the frames no post
// drew: the demo without its post effect runs no post chain and no final
// bloom, so its override fills the scene's output from the scene colour by
// the converting copy (alpha 1), and the frame output of 0x8219C840 has an
// output to publish. A frame whose output the final bloom or the native
// post drew keeps it.

#include <cstdint>

namespace qel::native {

inline constexpr std::uint32_t kDemoOutputPostAddress = 0x821A8800;

// False when the address has no table slot. UI thread, at start-up.
bool InstallNativeDemoOutputPost();

}  // namespace qel::native
