#pragma once

// The demo title's full scene: its guest routines at the real title's
// addresses, and the two calls the demo's render entry and entry point make.

#include <cstdint>

#include "qelvane_pch.h"

namespace qel::demo {

inline constexpr std::uint32_t kGuestFullSceneBegin = 0x8219C7A8;
inline constexpr std::uint32_t kGuestSceneTargetsBind = 0x8219C5A8;
inline constexpr std::uint32_t kGuestFullSceneEnd = 0x8219C930;
inline constexpr std::uint32_t kGuestSceneRelease = 0x8219E140;
inline constexpr std::uint32_t kGuestTilingBegin = 0x821409A0;
inline constexpr std::uint32_t kGuestTilingEnd = 0x82140E98;
inline constexpr std::uint32_t kGuestViewportSetter = 0x821371D0;
inline constexpr std::uint32_t kGuestDeviceSurfaceAllocation = 0x8213B850;

// Opens the frame's full scene (its begin clears it) and a view of it; the
// render helper then draws into it. The first call allocates the scene's
// device and surfaces. Keeps r3.
void DemoFullSceneBegin(PPCContext& ctx, std::uint8_t* base);
// The scene's textured strip on the scene owner's device, when a scene was
// begun; the view draws it after the scene's mesh. Keeps r3.
void DemoFullSceneStrip(PPCContext& ctx, std::uint8_t* base);
// Ends the frame's full scene with its resolve, then posts and outputs it,
// when one was begun. The presentation calls it. Keeps r3.
void DemoFullSceneEnd(PPCContext& ctx, std::uint8_t* base);
// After the scene's end: the owner's output post and its frame output
// (demo_frame_output.cpp).
void DemoFrameOutput(PPCContext& ctx, std::uint8_t* base, std::uint32_t owner);
// The frame's publish (8219C840), after the render helper.
void DemoFramePublish(PPCContext& ctx, std::uint8_t* base, std::uint32_t owner);
// The scene owner's HDR texture (+104), which its resolve fills, allocated
// the first time: with the scene's surfaces, so that a post the scene's end
// does not run finds it too. 0 when the allocation answers none.
std::uint32_t DemoEnsureHdrTexture(PPCContext& ctx, std::uint8_t* base, std::uint32_t owner);
// Releases the scene owner, when a scene was made.
void DemoFullSceneRelease(PPCContext& ctx, std::uint8_t* base);

}  // namespace qel::demo

PPC_EXTERN_FUNC(sub_8219C7A8);  // full scene begin
PPC_EXTERN_FUNC(sub_8219C5A8);  // scene target binding
PPC_EXTERN_FUNC(sub_8219C930);  // full scene end
PPC_EXTERN_FUNC(sub_8219E140);  // scene release
PPC_EXTERN_FUNC(sub_821409A0);  // tiling begin
PPC_EXTERN_FUNC(sub_82140E98);  // tiling end
PPC_EXTERN_FUNC(sub_821371D0);  // viewport setter
PPC_EXTERN_FUNC(sub_8213B850);  // device surface allocation
PPC_EXTERN_FUNC(sub_821A8300);  // demo view open
PPC_EXTERN_FUNC(sub_821A8340);  // demo scene post
PPC_EXTERN_FUNC(sub_8219C840);  // frame output
PPC_EXTERN_FUNC(sub_821A8800);  // demo output post
