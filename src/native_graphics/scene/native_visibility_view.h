#pragma once

// One view as the visibility tests read it: byte-swapped copies of the
// camera's view matrix, frustum plane block, near and far distances and
// the view's distance scale. Plane coefficients are named by their byte
// offset in the plane block (camera +288).

#include <array>
#include <cstdint>

namespace qel::native {

struct NativeVisibilityView {
  std::array<float, 16> matrix{};  // rows of four
  std::array<float, 24> planes{};
  float near_distance = 0.0f;
  float far_distance = 0.0f;
  float distance_scale = 0.0f;

  // The float at plane block + `offset` bytes.
  float Plane(std::uint32_t offset) const { return planes[offset / 4]; }
};
static_assert(sizeof(NativeVisibilityView) == 172);

}  // namespace qel::native
