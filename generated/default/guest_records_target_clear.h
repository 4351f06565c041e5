#pragma once

// The demo's clear of its render target: the guest clear routine and the
// device record the clear reads (its colour targets at +0x2F88, the
// viewport at +0x3058, the scissor enable at +0x2D40, the target mode byte
// at +0x2A38), a device of its own so that binding the target leaves the
// frame's device as it is.

#include <cstdint>

namespace qel::demo {

inline constexpr std::uint32_t kGuestClear = 0x821340D0;
// The render target's frame: begin, clear, end.
inline constexpr std::uint32_t kDemoTargetClearReturn = 0x821A5974;
inline constexpr std::uint32_t kDemoClearDeviceAddress = 0x8204C000;
inline constexpr std::uint32_t kDemoClearDeviceSize = 0x3100;
inline constexpr std::uint32_t kClearDeviceScissorOffset = 0x2D40;
inline constexpr std::uint32_t kClearDeviceViewportOffset = 0x3058;
inline constexpr std::uint32_t kClearDeviceTargetModeOffset = 0x2A38;
inline constexpr std::uint32_t kClearDeviceColourTargetsOffset = 0x2F88;
inline constexpr std::uint32_t kClearDeviceDepthTargetOffset = 0x2F98;
inline constexpr std::uint32_t kClearDeviceDepthStencilOffset = 0x28B4;
inline constexpr std::uint32_t kClearDeviceStencilRequestOffset = 0x2D58;
// Clear flags: colour target 0.
inline constexpr std::uint32_t kClearColourTarget0 = 0x1;
inline constexpr std::uint32_t kDemoTargetClearColour = 0xFF204080;
// The scene's clear right after its begin: colour target 0, the depth
// surface the resources allocated (their second surface record) and, every
// 60th frame, a list of one rectangle.
inline constexpr std::uint32_t kGuestColourTargetSetter = 0x82137F98;
inline constexpr std::uint32_t kGuestDepthTargetSetter = 0x82137CB8;
inline constexpr std::uint32_t kDemoSceneDepthSurfaceAddress = 0x82008720;
inline constexpr std::uint32_t kClearColourTarget0Depth = 0x11;
// The depth it clears to: the far end of the title's reversed depth.
inline constexpr double kDemoSceneClearDepth = 0.0;
inline constexpr std::uint32_t kDemoSceneClearRectanglesAddress = 0x8204F100;
inline constexpr std::uint32_t kDemoSceneClearRectangleEvery = 60;
inline constexpr std::uint32_t kDemoSceneClearReturn = 0x8219C830;
// Where the demo's clear keeps its count and the last colour.
inline constexpr std::uint32_t kDemoClearCountAddress = kDemoClearDeviceAddress + kDemoClearDeviceSize - 8;

}  // namespace qel::demo
