#pragma once

// The demo title's draws on the native renderer, until the draw hooks of
// the real title exist: the overrides of the demo's scene-clear and mesh
// routines record the mesh, the retained scene's boxes, the corner quad and
// the quad list into the open full scene, where the frame output finds
// them. Each draw counts as a native indexed draw of that scene.

#include <cstdint>

namespace qel::native {

// Guest address of the demo title's scene-clear routine (r3 scene manager,
// r4 colour as 0xRRGGBBAA); the full scene's begin does the clearing.
inline constexpr std::uint32_t kDemoSceneClearAddress = 0x821A5000;

// Installs the overrides in the guest function table; false when the table
// has no slot for an address (no runtime yet). UI thread, once the runtime
// exists; no lock.
bool InstallNativeDemoFrameOverride();

// Drops what the draws made (before the scene back end goes). UI thread at
// teardown; takes the bridge mutex.
void ReleaseNativeDemoFrame();

}  // namespace qel::native
