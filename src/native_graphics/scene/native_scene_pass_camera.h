#pragma once

// The pass camera that the full-frame host publishes into the guest's camera
// record, and its matrix publication. Only the surface that the guest write
// path needs; the full-frame host owns the camera's derivation.

#include <array>
#include <cstdint>

namespace qel::native {

class GuestReader;
class GuestWritePlan;

struct NativeScenePassCamera {
  std::array<float, 16> view{};
  std::array<float, 16> projection{};
  std::array<float, 16> view_projection{};
  std::array<std::uint32_t, 4> depth{};
};

// Pure. Row-vector matrices: view_projection = view x projection.
NativeScenePassCamera MakeNativeScenePassCamera(const std::array<float, 16>& view,
                                                const std::array<float, 16>& projection, float scale);

struct GuestCameraRecord {
  const GuestReader* reader = nullptr;
  std::uint32_t record = 0;
  // Where the stores go; null stores each matrix at once.
  GuestWritePlan* plan = nullptr;
};

// Reads the pointer at record + offset; when it is not 0, writes the
// transposed matrix to the guest matrix that the pointer it names points to.
void WriteGuestCameraMatrix(const GuestCameraRecord& camera, std::uint32_t offset,
                            const std::array<float, 16>& matrix);

}  // namespace qel::native
