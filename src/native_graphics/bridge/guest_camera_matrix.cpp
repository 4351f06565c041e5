/*
 * Moves camera matrices between guest memory and host structures. Reads go straight from a view
 * record at fixed offsets, while a write follows two guest pointers to reach its target and turns
 * rows into columns on the way. Address sums are tested in 64 bits before the 32-bit sum is used,
 * since that would wrap to a low address.
 */
#include "native_graphics/bridge/guest_camera_matrix.h"

#include <stdexcept>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"

namespace qel::native {
namespace {

NativeMatrix ReadMatrixAt(const GuestReader& reader, std::uint32_t view, std::uint32_t offset) {
  if (std::uint64_t{view} + offset > 0xFFFFFFFFu) throw std::runtime_error("guest shader reference overflow");
  return ReadGuestMatrix(reader, view + offset);
}

}  // namespace

// Assigns each matrix as it is read, so a throw on a later one leaves the earlier ones already
// replaced.
void ReadGuestCameraMatrices(NativeViewCamera& camera, const GuestReader& reader, std::uint32_t view) {
  camera.projection = ReadMatrixAt(reader, view, 32);
  camera.view = ReadMatrixAt(reader, view, 96);
  camera.view_projection = ReadMatrixAt(reader, view, 160);
}

void WriteGuestCameraMatrix(const GuestCameraRecord& camera, std::uint32_t offset,
                            const std::array<float, 16>& matrix) {
  if (std::uint64_t{camera.record} + offset > 0xFFFFFFFFu) {
    throw std::runtime_error("guest shader reference overflow");
  }
  const GuestReader& reader = *camera.reader;
  const std::uint32_t pointer = ReadGuestU32(reader, camera.record + offset);
  if (pointer == 0) return;
  // Resolved now even when a plan takes the store, so the plan receives a final address.
  const std::uint32_t destination = ReadGuestU32(reader, pointer);
  std::array<float, 16> transposed;
  for (int row = 0; row < 4; ++row) {
    // Element 1 (row 0, column 1) lands at index 4.
    for (int column = 0; column < 4; ++column) transposed[column * 4 + row] = matrix[row * 4 + column];
  }
  if (camera.plan != nullptr) {
    camera.plan->AddMatrix(destination, transposed);
  } else {
    WriteGuestMatrix(reader, destination, transposed);
  }
}

NativeGuestViewCamera ReadGuestViewCamera(const GuestReader& reader, std::uint32_t view) {
  // The block runs from +96 to +404; the sums below stay inside it.
  if (std::uint64_t{view} + 404 > 0x100000000ull) throw std::runtime_error("guest shader reference overflow");
  NativeGuestViewCamera camera;
  camera.view = ReadGuestMatrix(reader, view + 96);
  // One read covers +288 up to +392: 24 block words, then two more. Word 16 starts the third block
  // at +352.
  const std::uint8_t* bytes = reader.Bytes(view + 288, 104);
  const auto word = [bytes](std::uint32_t index) {
    const std::uint8_t* at = bytes + 4 * index;
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
  };
  for (std::uint32_t block = 0; block < 3; ++block) {
    for (std::uint32_t i = 0; i < 8; ++i) camera.blocks[block][i] = word(8 * block + i);
  }
  camera.words = {word(24), word(25)};
  // +400 lies past that span and needs its own read.
  camera.pass_word = ReadGuestU32(reader, view + 400);
  return camera;
}

}  // namespace qel::native
