#pragma once

// One matrix of the pass camera written into the guest's camera record.

#include <array>
#include <cstdint>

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
void WriteGuestCameraMatrix(const GuestCameraRecord& camera, std::uint32_t offset, const std::array<float, 16>& matrix);

}  // namespace qel::native
