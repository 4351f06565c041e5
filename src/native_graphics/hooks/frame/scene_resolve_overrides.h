#pragma once

// FSR on the full scene: the demo title's view opening (0x821A8300, r3 =
// scene owner) arms the frame for the owner's scene, and the full scene
// end's resolve goes through the FSR scene resolve into the guest texture
// the owner names at +104.

#include <cstdint>

namespace qel::native {

inline constexpr std::uint32_t kGuestDemoViewOpen = 0x821A8300;

// Installs the view-open override and hands the full scene its resolver;
// false when the override has no table slot.
bool InstallSceneResolveOverrides();

}  // namespace qel::native
