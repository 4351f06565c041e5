#pragma once

// The title's depth key words: sort mode 1 keys an object by
// (depth x scale + bias) x weight. The demo's frame writes them each frame.
// The scale is steeply negative, so whatever stands a little in front of the
// camera (the particles) still clamps to the lowest key; where the depth
// factor is next to zero (the models pass's) the bias alone makes the key: a
// normal bucket, except on every 120th frame, whose bias falls in bucket zero.

#include <cstdint>

#include "guest_records_render_registry.h"

namespace qel::demo {

inline constexpr std::uint32_t kDemoDepthKeyScaleAddress = 0x8201711C;
inline constexpr std::uint32_t kDemoDepthKeyBiasAddress = 0x82017120;
inline constexpr float kDemoDepthKeyScale = -65536.0f;
inline constexpr float kDemoDepthKeyBias = 512.0f;
inline constexpr float kDemoDepthKeyBucketZeroBias = 128.0f;
inline constexpr std::uint32_t kDemoDepthKeyBucketZeroEvery = 120;

inline constexpr float DemoDepthKeyBias(std::uint32_t frame) {
  return frame % kDemoDepthKeyBucketZeroEvery == 0 ? kDemoDepthKeyBucketZeroBias : kDemoDepthKeyBias;
}

inline void WriteDemoDepthKeyWords(const GuestPoker& poker, std::uint32_t frame) {
  poker.F32(kDemoDepthKeyScaleAddress, kDemoDepthKeyScale);
  poker.F32(kDemoDepthKeyBiasAddress, DemoDepthKeyBias(frame));
}

}  // namespace qel::demo
