#pragma once

// The demo title's scene resolve: the full-frame HDR texture its scene
// owner names at +104, and its view-open and post routines.

#include <cstdint>

namespace qel::demo {

// The texture record the allocation hands out for the HDR format.
inline constexpr std::uint32_t kDemoSceneHdrTextureAddress = 0x82019000;
inline constexpr std::uint32_t kDemoSceneHdrTextureSize = 0x10;
inline constexpr std::uint32_t kDemoSceneResolveRangeEnd = 0x82019900;

// The guest's 16-bit floating-point RGBA texture format.
inline constexpr std::uint32_t kDemoHdrTextureFormat = 0x1A22AB60;
// The scene owner's word naming the texture its scene resolves into.
inline constexpr std::uint32_t kSceneOwnerHdrTextureField = 0x68;

// r3 = scene owner: a view of the scene opens; the renderer arms FSR here.
inline constexpr std::uint32_t kGuestDemoViewOpen = 0x821A8300;
// r3 = scene owner: the post ends the scene with its resolve into +104.
inline constexpr std::uint32_t kGuestDemoScenePost = 0x821A8340;

}  // namespace qel::demo
