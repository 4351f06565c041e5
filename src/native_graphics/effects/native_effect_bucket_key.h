#pragma once

// The depth-bucket key of a sorted object (effects and scene objects share
// it): a 16-bit key from the object's sort mode, its weight or priority and
// a depth, clamped to the guest's key range.

#include <cstdint>

namespace qel::native {

class GuestReader;

inline constexpr std::uint32_t kBucketKeyPriorityScale = 0x82019A20;
inline constexpr std::uint32_t kBucketKeyLow = 0x820009A4;
inline constexpr std::uint32_t kBucketKeyHigh = 0x82018EB4;

// Sort mode 1: (A x depth + B) x W with A, B at view +0, +4 and W at object
// +0x38; sort mode 2: P x K. Throws "native bucket key for an unsupported
// sort mode" for any other mode, and the reader's errors.
std::uint16_t MakeNativeEffectBucketKey(const GuestReader& reader, std::uint32_t view, std::uint32_t object,
                                        float depth);

// Truncation toward zero into 64 bits as the guest's conversion does: NaN
// and values below -2^63 give the smallest integer, above 2^63 the largest.
std::int64_t TruncateBucketValue(float value);

}  // namespace qel::native
