#pragma once

// A view's camera as the native frame draws with it, and the pass camera the
// full-frame passes write into their shader constants and the view globals
// write into the guest's shared effect pool. Matrices are row after row
// (element (r, c) at 4r + c), row vectors.

#include <array>
#include <cstdint>

namespace qel::native {

using NativeMatrix = std::array<float, 16>;

// In the order a guest view record holds them at +32, +96 and +160.
struct NativeViewCamera {
  NativeMatrix projection{};
  NativeMatrix view{};
  NativeMatrix view_projection{};
};

struct NativeScenePassCamera {
  NativeMatrix projection{};
  NativeMatrix view{};
  NativeMatrix view_projection{};
  // The view's translation in its own axes, times the depth scale.
  std::array<float, 3> depth_params{};
  std::uint32_t depth_w = 0;  // the bits of view (3, 3)
};

// Pure. view_projection = view x projection; the depth parameters' dot
// products are fused in double precision so every build gives the same bits.
void MakeNativeScenePassCamera(NativeScenePassCamera& camera, const NativeMatrix& projection, const NativeMatrix& view,
                               float scale);

}  // namespace qel::native
