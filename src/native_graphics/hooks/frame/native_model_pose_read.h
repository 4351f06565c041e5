#pragma once

// The pose read of the between-frame step's pose publication: the 4x4
// matrices of one guest pose vector, copied word for word as bit patterns.

#include <array>
#include <cstdint>
#include <vector>

namespace qel::native {

class GuestReader;

using NativePoseMatrixWords = std::array<std::uint32_t, 16>;

struct NativeModelPoseVector {
  std::uint32_t begin = 0;
  std::uint32_t count = 0;
};

// The checked header of the pose vector at `header`: +4 begin, +8 end;
// throws std::runtime_error with the rule's text.
NativeModelPoseVector ReadNativeModelPoseVector(const GuestReader& reader, std::uint32_t header);

// Every matrix of the vector, in storage order and the guest's word order;
// `storage`, when given, receives the begin word, also for no matrices.
std::vector<NativePoseMatrixWords> ReadNativeModelPoseMatrices(const GuestReader& reader, std::uint32_t header,
                                                               std::uint32_t* storage);

}  // namespace qel::native
