#pragma once

// A guest rectangle scaled to the native target size.

#include <array>
#include <cstdint>

namespace qel::native {

struct NativeGuestRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const NativeGuestRect&) const = default;
};

// sizes: target width, target height, guest width, guest height. Unchanged
// unless all four are non-zero and the sizes differ; edges within 1e-6 of
// an integer snap to it, otherwise the rectangle grows outwards; clamped
// to the target, an inverted result collapses.
NativeGuestRect ScaleGuestRectToNative(const NativeGuestRect& rect, const std::array<std::uint32_t, 4>& sizes);

}  // namespace qel::native
