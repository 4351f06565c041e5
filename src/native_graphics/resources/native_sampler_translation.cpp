/*
 * Turns a four-word guest sampler key into a back-end sampler description, or throws when the key
 * asks for a state it does not translate. The key is first masked in place, optionally with the
 * renderer's bias and anisotropy override worked into its bits, and the same bit layout is then
 * decoded by TranslateGuestSampler. The overrides thus become part of the key itself, so a cache
 * keyed on it tells overridden samplers apart. No state is kept between calls.
 */
#include "native_graphics/resources/native_sampler_translation.h"

#include <algorithm>
#include <stdexcept>

namespace qel::native {
namespace {

// Bits 28..31 of word 1, 22..31 of word 2 and 2..8 of word 3 survive the mask although nothing
// translates them: TranslateGuestSampler refuses a key that has them set, which it could not do
// had they been cleared.
constexpr GuestSamplerKey kSamplerKeyMask = {0x0007FC00, 0xFFF80000, 0xFFFFFFFC, 0x000001FF};

// Word 1: mag (19..20), min (21..22) and mip (23..24) filters, then the
// anisotropy code (25..27).
constexpr unsigned kFilterShift = 19;
constexpr std::uint32_t kTrilinearFilterBits = 0b010101;
constexpr unsigned kAnisotropyShift = 25;
constexpr std::uint32_t kAnisotropyMask = 0x7u << kAnisotropyShift;
constexpr std::uint32_t kLastAnisotropyCode = 5;

// Word 2: signed 10-bit LOD bias in 1/32 mip steps.
constexpr unsigned kLodBiasShift = 12;
constexpr std::uint32_t kLodBiasMask = 0x3FFu << kLodBiasShift;
constexpr std::int32_t kMinLodBias = -512;
constexpr std::int32_t kMaxLodBias = 511;

constexpr std::uint32_t kOverrideHasBias = 1u << 30;
constexpr std::uint32_t kOverrideNotBias = 1u << 31;

constexpr std::uint32_t kMipBaseLevelOnly = 2;
constexpr std::uint32_t kMipRefused = 3;

constexpr std::uint32_t kFilterLinear = 1;
constexpr std::uint32_t kFilterAnisotropic = 2;

// Guest address codes 0..3: wrap, mirror, clamp, mirror once.
constexpr std::array<std::uint32_t, 4> kAddressModes = {0, 1, 2, 4};

constexpr std::uint32_t Bits(std::uint32_t word, unsigned first, unsigned count) {
  return (word >> first) & ((1u << count) - 1u);
}

constexpr std::int32_t SignExtend10(std::uint32_t value) {
  const std::int32_t low = static_cast<std::int32_t>(value & 0x3FF);
  return (low & 0x200) != 0 ? low - 0x400 : low;
}

// An option of -1 has bits 30 and 31 both set, so the bit 31 test keeps it from being read as a
// packed bias word.
bool IsBiasOverride(std::uint32_t word) { return (word & kOverrideHasBias) != 0 && (word & kOverrideNotBias) == 0; }

void ApplyLodBias(GuestSamplerKey& key, std::int32_t bias) {
  // Saturates at the field's range: a guest bias of 500 plus 100 is stored as 511, where an
  // unclamped 600 would read back as -424.
  const std::int32_t sum = std::clamp(SignExtend10(Bits(key[2], kLodBiasShift, 10)) + bias, kMinLodBias, kMaxLodBias);
  key[2] = (key[2] & ~kLodBiasMask) | ((static_cast<std::uint32_t>(sum) << kLodBiasShift) & kLodBiasMask);
}

[[noreturn]] void RefuseFiltering() { throw std::runtime_error("unsupported native sampler filtering mode"); }

// Codes 4..7 (bit 2 of the field) are refused before this runs.
std::uint32_t TranslateAddressMode(std::uint32_t code) { return kAddressModes[code & 0x3]; }

}  // namespace

GuestSamplerKey MaskGuestSamplerKey(GuestSamplerKey& key) {
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] &= kSamplerKeyMask[i];
  }
  return key;
}

GuestSamplerKey ApplyGuestSamplerOverrides(GuestSamplerKey& key, std::uint32_t override_word) {
  MaskGuestSamplerKey(key);
  const bool bias_override = IsBiasOverride(override_word);
  if (bias_override) {
    const std::int32_t bias = SignExtend10(Bits(override_word, 8, 10));
    if (bias != 0) {
      ApplyLodBias(key, bias);
    }
  }
  // An option byte of 0 wraps to 0xFFFFFFFF and a plain -1 is that value already, so both fail the
  // range test below and leave the guest's anisotropy alone.
  const std::uint32_t anisotropy = bias_override ? (override_word & 0xFF) - 1u : override_word;
  if (anisotropy <= kLastAnisotropyCode && Bits(key[1], kFilterShift, 6) == kTrilinearFilterBits) {
    key[1] = (key[1] & ~kAnisotropyMask) | (anisotropy << kAnisotropyShift);
  }
  return key;
}

NativeSamplerDesc TranslateGuestSampler(const GuestSamplerKey& key) {
  // Guest address codes 4..7: clamp-to-border and the half-way modes.
  if ((key[0] & ((1u << 12) | (1u << 15) | (1u << 18))) != 0) {
    throw std::runtime_error("unsupported native sampler address/border mode");
  }
  const std::uint32_t mag_filter = Bits(key[1], 19, 2);
  const std::uint32_t min_filter = Bits(key[1], 21, 2);
  const std::uint32_t mip_code = Bits(key[1], 23, 2);
  const std::uint32_t anisotropy_code = Bits(key[1], kAnisotropyShift, 3);
  if ((min_filter & 0x2) != 0 || mip_code == kMipRefused || anisotropy_code > kLastAnisotropyCode ||
      Bits(key[1], 28, 4) != 0 || Bits(key[2], 22, 10) != 0 || Bits(key[3], 2, 7) != 0 || (mag_filter & 0x2) != 0) {
    RefuseFiltering();
  }

  NativeSamplerDesc desc{};
  desc.address_u = TranslateAddressMode(Bits(key[0], 10, 3));
  desc.address_v = TranslateAddressMode(Bits(key[0], 13, 3));
  desc.address_w = TranslateAddressMode(Bits(key[0], 16, 3));
  desc.min_filter = min_filter;
  desc.mag_filter = mag_filter;
  // The base-level-only code 2 also gets mip filter 0 here; its LOD range is cut to zero further
  // down.
  desc.mip_filter = mip_code == kFilterLinear ? kFilterLinear : 0;
  desc.max_anisotropy = 1;
  if (anisotropy_code != 0) {
    // Codes 1 to 5 give 1, 2, 4, 8 and 16.
    desc.max_anisotropy = 1u << (anisotropy_code - 1);
    desc.min_filter = kFilterAnisotropic;
    desc.mag_filter = kFilterAnisotropic;
    desc.mip_filter = kFilterAnisotropic;
  }
  // A field of 0x3F0 extends to -16, a bias of -0.5 mip.
  desc.mip_lod_bias = static_cast<float>(SignExtend10(Bits(key[2], kLodBiasShift, 10))) / 32.0f;
  desc.min_lod = static_cast<float>(Bits(key[2], 2, 4));
  desc.max_lod = static_cast<float>(Bits(key[2], 6, 4));
  if (desc.min_lod > desc.max_lod) {
    throw std::runtime_error("inverted native sampler LOD range");
  }
  // Runs after the inverted-range test, which thus sees the guest's own maximum.
  if (mip_code == kMipBaseLevelOnly) {
    if (desc.min_lod != 0.0f) {
      throw std::runtime_error("base-only sampler with nonzero minimum LOD");
    }
    desc.max_lod = 0.0f;
  }
  for (float& channel : desc.border_color) {
    channel = 0.0f;
  }
  return desc;
}

}  // namespace qel::native
