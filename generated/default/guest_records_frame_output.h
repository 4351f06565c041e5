#pragma once

// The demo title's frame output: after the full scene's end the render entry
// runs its output post (which fills the scene's output) and outputs the
// scene through 0x8219C840; the guest routine counts the outputs in a record
// of its own. Shared with the tests.

#include <cstdint>

namespace qel::demo {

inline constexpr std::uint32_t kGuestFrameOutput = 0x8219C840;
// The demo's own post of the ordinary output: r3 = scene owner.
inline constexpr std::uint32_t kGuestDemoOutputPost = 0x821A8800;
// Return addresses of the render entry's two calls.
inline constexpr std::uint32_t kDemoOutputPostReturn = 0x821A8840;
inline constexpr std::uint32_t kDemoFrameOutputReturn = 0x821A8848;

// Output record: outputs so far (u32) and the last owner (u32).
inline constexpr std::uint32_t kDemoFrameOutputRecordAddress = 0x8201F000;
inline constexpr std::uint32_t kDemoFrameOutputRecordSize = 8;
inline constexpr std::uint32_t kFrameOutputCountOffset = 0;
inline constexpr std::uint32_t kFrameOutputOwnerOffset = 4;

}  // namespace qel::demo
