#pragma once

// The targets a full-frame pass draws into, as the passes copy them from
// the bridge's description of the current guest target.

#include <array>
#include <cstdint>

namespace qel::native {

struct NativeFullFramePassTargets {
  std::uint32_t color_format = 0;  // 0 = no colour target
  std::array<std::uint8_t, 32> further_targets{};
  std::array<std::uint8_t, 8> depth{};
  std::uint8_t reversed_depth = 0;
  std::uint32_t anisotropy = 0;
  // Colour targets bound, at most four.
  std::uint32_t colour_count = 1;
  // The depth target; 0 when the pass has none.
  std::uint32_t depth_target = 0;
};

}  // namespace qel::native
