#pragma once

// A pixel sampler slot of the guest device as the activation and its audit
// read it, and the merge of a material's sampler words into it.

#include <array>
#include <cstdint>

namespace qel::native {

class GuestReader;
class NativeActivationDevice;

inline constexpr std::uint32_t kGuestSamplerFilterTableAddress = 0x82009608;
// The guest float that scales the LOD bias: 32.0.
inline constexpr std::uint32_t kGuestSamplerBiasScaleAddress = 0x82003198;
inline constexpr std::uint32_t kGuestSamplerBiasScaleBits = 0x42000000;

// 24 bytes: fetch words 0, 3, 4, 5, the filter table word, the slot's
// minimum and maximum mip clamp and its third byte.
struct NativeSamplerState {
  std::uint32_t f0 = 0;
  std::uint32_t f3 = 0;
  std::uint32_t f4 = 0;
  std::uint32_t f5 = 0;
  std::uint32_t filter = 0;
  std::uint8_t min_clamp = 0;
  std::uint8_t max_clamp = 0;
  std::uint8_t b22 = 0;
  std::uint8_t pad = 0;
  friend bool operator==(const NativeSamplerState&, const NativeSamplerState&) = default;
};
static_assert(sizeof(NativeSamplerState) == 24);

// A material's sampler words for one slot.
struct NativeSamplerItem {
  std::uint32_t slot = 0;
  // Bits 2-5 minimum mip, 6-9 maximum mip; only with `clamp`.
  std::uint32_t clamp_word = 0;
  bool clamp = false;
  // Bit 31 only with `clamp`.
  std::uint32_t filter_word = 0;
  float s1 = 0.0f;  // LOD bias
  std::uint32_t s2 = 0;
  std::uint32_t s3 = 0;
  std::uint32_t s4 = 0;
};

// Throws "native material sampler slot exceeds pixel-stage range" above 15
// and "native material sampler bias scale changed" when the guest's bias
// scale is not 32.0.
NativeSamplerState ReadNativeSamplerState(const NativeActivationDevice& device, std::uint32_t slot);
NativeSamplerState ReadNativeMaterialSamplerState(const GuestReader& reader, std::uint32_t device, std::uint32_t slot);

// Fetch words 0, 3, 4, 5; "invalid guest pixel sampler slot" above 15.
std::array<std::uint32_t, 4> ReadGuestSamplerFetchWords(const GuestReader& reader, std::uint32_t device,
                                                        std::uint32_t slot);
// The bits of fetch words 0, 3, 4, 5 a sampler program decides.
std::array<std::uint32_t, 4> NormalizeNativeSamplerWords(const std::array<std::uint32_t, 4>& words);

// Bits 12 to 21 of fetch word 4 for a LOD bias: bias x 32 truncated. At and
// beyond 2^63 the guest's conversion saturates: exactly 2^63 gives 0, above
// it 0x3FF000.
std::uint32_t NativeSamplerBiasBits(float bias);

// New fetch words 3 and 4 of the slot (0 and 5 kept).
NativeSamplerState ApplyNativeSamplerItem(const NativeSamplerState& state, const NativeSamplerItem& item);

}  // namespace qel::native
