#pragma once

// The demo's material activation and the routines it calls
// (demo_material.cpp).

#include "qelvane_pch.h"

PPC_EXTERN_FUNC(sub_821B8E48);  // material activation: r3 material, r4 device
PPC_EXTERN_FUNC(sub_821A9400);  // shader word of the vertex stage (not called)
PPC_EXTERN_FUNC(sub_821A9440);  // shader word of the pixel stage (not called)
PPC_EXTERN_FUNC(sub_821498C8);  // vertex shader setter: r3 device, r4 shader
PPC_EXTERN_FUNC(sub_82149608);  // pixel shader setter: r3 device, r4 shader
PPC_EXTERN_FUNC(sub_821A9480);  // sampler words of a slot
PPC_EXTERN_FUNC(sub_82149248);  // vertex constant upload
PPC_EXTERN_FUNC(sub_82149358);  // pixel constant upload
PPC_EXTERN_FUNC(sub_8213BA98);  // texture setter
PPC_EXTERN_FUNC(sub_82141440);  // retirement queue growth
PPC_EXTERN_FUNC(sub_82134EE8);  // render state, offset 52
PPC_EXTERN_FUNC(sub_821353E8);  // render state, offset 104
PPC_EXTERN_FUNC(sub_82135720);  // render state, offset 124
PPC_EXTERN_FUNC(sub_821355E8);  // render state, offset 108

namespace qel::demo {

// The device's retirement of a resource that left a slot: stamped with the
// device's pending link, left alone when the device is not busy with it, else
// queued (the queue grown at 0x82141440 in a frame of `frame` bytes).
// `flagged` is the tag bit the setter read from its caller's stack.
void RetireDemoDeviceResource(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t old,
                              bool flagged, std::uint32_t frame, std::uint32_t return_address);

// `count` constant registers from `first` on, uploaded from `source` through
// the vertex or pixel upload `routine` with their dirty groups' mask.
void UploadDemoConstants(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t routine,
                         std::uint32_t return_address, std::uint32_t first, std::uint32_t source, std::uint32_t count);

}  // namespace qel::demo
