#pragma once

// A guest view record's camera read, and one matrix of the pass camera
// written into a camera parameter of the guest's shared effect pool.

#include <array>
#include <cstdint>

#include "native_graphics/scene/native_scene_pass_camera.h"

namespace qel::native {

class GuestReader;
class GuestWritePlan;

struct GuestCameraRecord {
  const GuestReader* reader = nullptr;
  std::uint32_t record = 0;
  // Where the stores go; null stores each matrix at once.
  GuestWritePlan* plan = nullptr;
};

// Reads the pointer at record + offset; when it is not 0, writes the
// transposed matrix to the guest matrix that the pointer it names points to.
// The projection (+32), view (+96) and view-projection (+160) of the view
// record, byte-swapped, in that order; each address is checked before its
// read ("guest shader reference overflow" past 2^32).
void ReadGuestCameraMatrices(NativeViewCamera& camera, const GuestReader& reader, std::uint32_t view);

// A guest view's camera block as the models pass reads it: the view
// matrix (+96), three blocks of eight words (+288, +320, +352), two words
// (+384, +388) and the pass word (+400), byte-swapped.
struct NativeGuestViewCamera {
  std::array<float, 16> view{};
  std::array<std::array<std::uint32_t, 8>, 3> blocks{};
  std::array<std::uint32_t, 2> words{};
  std::uint32_t pass_word = 0;
};
// "guest shader reference overflow" for a range past 0xFFFFFFFF, before any
// read; the reader's errors pass on.
NativeGuestViewCamera ReadGuestViewCamera(const GuestReader& reader, std::uint32_t view);

void WriteGuestCameraMatrix(const GuestCameraRecord& camera, std::uint32_t offset, const std::array<float, 16>& matrix);

}  // namespace qel::native
