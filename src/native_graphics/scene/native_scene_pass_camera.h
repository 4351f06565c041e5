#pragma once

// The pass camera that the full-frame host publishes into the guest's camera
// record (the guest write path publishes it, bridge/guest_camera_matrix).
// Only the surface that the guest write path needs; the full-frame host owns
// the camera's derivation.

#include <array>
#include <cstdint>

namespace qel::native {

struct NativeScenePassCamera {
  std::array<float, 16> view{};
  std::array<float, 16> projection{};
  std::array<float, 16> view_projection{};
  std::array<std::uint32_t, 4> depth{};
};

// Pure. Row-vector matrices: view_projection = view x projection.
NativeScenePassCamera MakeNativeScenePassCamera(const std::array<float, 16>& view,
                                                const std::array<float, 16>& projection, float scale);

}  // namespace qel::native
