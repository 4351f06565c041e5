#pragma once

// The demo title's swap data: the device words its swap routine reads and
// the front-buffer record the device's frame-buffer word names, shared with
// the tests.

#include <cstdint>

namespace qel::demo {

// The device's front buffer: width and height (u32 each). The swap only
// needs its address in the frame-buffer word; nothing draws into it.
inline constexpr std::uint32_t kDemoFrontBufferAddress = 0x82014000;
inline constexpr std::uint32_t kDemoFrontBufferSize = 8;
inline constexpr std::uint32_t kDemoFrontBufferWidth = 1280;
inline constexpr std::uint32_t kDemoFrontBufferHeight = 720;

// Device words: the frame buffer (the swap body runs only when its upper
// 20 bits are set) and the presentation interval's immediate value.
inline constexpr std::uint32_t kDeviceFrameBufferOffset = 0x3490;
inline constexpr std::uint32_t kDevicePresentImmediate = 0x80000000;

// Guest routines: the bracket around the swap's packets (r4 = 1 opens,
// 0 closes) and the register helpers of the swap's frame.
inline constexpr std::uint32_t kGuestSwapBracket = 0x82139148;
inline constexpr std::uint32_t kGuestSwapSaveRegisters = 0x821E7F7C;
inline constexpr std::uint32_t kGuestSwapRestoreRegisters = 0x821E7FCC;

}  // namespace qel::demo
