#pragma once

// The demo title's frame on the native renderer: an override of the demo's
// scene-clear routine records the clear into the scene back end's output
// target and submits and publishes the frame, so the presentation road runs
// end to end before the real title's draw hooks exist.

#include <array>
#include <cstdint>

namespace qel::native {

// Guest address of the demo title's scene-clear routine (r3 scene manager,
// r4 colour as 0xRRGGBBAA).
inline constexpr std::uint32_t kDemoSceneClearAddress = 0x821A5000;
// Size of the demo's output surface.
inline constexpr std::uint32_t kDemoFrameWidth = 1280;
inline constexpr std::uint32_t kDemoFrameHeight = 720;

// Installs the override in the guest function table; false when the table
// has no slot for the address (no runtime yet). UI thread, once the runtime
// exists; no lock.
bool InstallNativeDemoFrameOverride();

// Unit floats of a 0xRRGGBBAA word.
std::array<float, 4> DemoClearColour(std::uint32_t rgba);

// Records, submits and publishes one cleared frame; false (logged) when the
// renderer refused. The guest thread that reached the override; takes the
// bridge mutex.
bool PublishNativeDemoFrame(std::uint32_t rgba);
// The same with the mesh of the guest record at `mesh_record` drawn over the
// clear (none when `base` is null); a refused mesh is logged and the clear
// published alone.
bool PublishNativeDemoFrame(std::uint32_t rgba, const std::uint8_t* base, std::uint32_t mesh_record);

// Drops the output target (before the scene back end goes). UI thread at
// teardown; takes the bridge mutex.
void ReleaseNativeDemoFrame();

}  // namespace qel::native
