#include "native_graphics/scene/native_scene_pass_camera.h"

#include <bit>
#include <stdexcept>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"

namespace qel::native {

NativeScenePassCamera MakeNativeScenePassCamera(const std::array<float, 16>& view,
                                                const std::array<float, 16>& projection, float scale) {
  NativeScenePassCamera camera;
  camera.view = view;
  camera.projection = projection;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += view[row * 4 + k] * projection[k * 4 + column];
      camera.view_projection[row * 4 + column] = sum;
    }
  }
  // Depth range terms of the projection (z scale and offset), scaled for the
  // guest's depth buffer.
  camera.depth = {std::bit_cast<std::uint32_t>(projection[10] * scale),
                  std::bit_cast<std::uint32_t>(projection[14] * scale), std::bit_cast<std::uint32_t>(scale),
                  std::bit_cast<std::uint32_t>(projection[11])};
  return camera;
}

void WriteGuestCameraMatrix(const GuestCameraRecord& camera, std::uint32_t offset,
                            const std::array<float, 16>& matrix) {
  if (std::uint64_t{camera.record} + offset > 0xFFFFFFFFu) {
    throw std::runtime_error("guest shader reference overflow");
  }
  const GuestReader& reader = *camera.reader;
  const std::uint32_t pointer = ReadGuestU32(reader, camera.record + offset);
  if (pointer == 0) return;
  const std::uint32_t destination = ReadGuestU32(reader, pointer);
  std::array<float, 16> transposed;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) transposed[column * 4 + row] = matrix[row * 4 + column];
  }
  if (camera.plan != nullptr) {
    camera.plan->AddMatrix(destination, transposed);
  } else {
    WriteGuestMatrix(reader, destination, transposed);
  }
}

}  // namespace qel::native
