/*
 * Derives a 16-bit bucket key by reading an object's sort mode and factors through the guest
 * reader, scaling them to a float, clamping it to two guest values and truncating.
 */
#include "native_graphics/effects/native_effect_bucket_key.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_address_math.h"

namespace qel::native {

std::int64_t TruncateBucketValue(float value) {
  // Casting a float outside the 64-bit range is undefined in C++, so NaN and both ends are settled
  // before the cast. The limits are exactly -2^63 and 2^63.
  if (std::isnan(value) || value < -9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::min();
  if (value >= 9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(value);
}

std::uint16_t MakeNativeEffectBucketKey(const GuestReader& reader, std::uint32_t view, std::uint32_t object,
                                        float depth) {
  const std::uint32_t mode = ReadGuestU32(reader, GuestOffset(object, 0x34));
  float value = 0.0f;
  if (mode == 1) {
    const float a = ReadGuestFloat(reader, view);
    const float b = ReadGuestFloat(reader, GuestOffset(view, 4));
    const float w = ReadGuestFloat(reader, GuestOffset(object, 0x38));
    // A x depth + B as one fused step: the product is exact in double, the
    // sum rounds once.
    const float scaled =
        static_cast<float>(static_cast<double>(a) * static_cast<double>(depth) + static_cast<double>(b));
    value = scaled * w;
  } else if (mode == 2) {
    const float priority = ReadGuestFloat(reader, GuestOffset(object, 0x38));
    value = priority * ReadGuestFloat(reader, kBucketKeyPriorityScale);
  } else {
    throw std::runtime_error("native bucket key for an unsupported sort mode");
  }
  const float low = ReadGuestFloat(reader, kBucketKeyLow);
  const float high = ReadGuestFloat(reader, kBucketKeyHigh);
  // NaN fails both comparisons and passes through; truncation then gives the smallest integer,
  // whose low 16 bits are 0.
  if (low > value) {
    value = low;
  } else if (value > high) {
    value = high;
  }
  // Keeps the low 16 bits without saturating: 3.7 would give 3, and 65537 would give 1 if the
  // clamp let it through.
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(TruncateBucketValue(value)) & 0xFFFF);
}

}  // namespace qel::native
