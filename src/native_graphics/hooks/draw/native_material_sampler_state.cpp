#include "native_graphics/hooks/draw/native_material_sampler_state.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_activation_device.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kFetchConstants = 0x400;
constexpr std::uint32_t kFetchStride = 24;

template <typename Word, typename Byte>
NativeSamplerState ReadState(std::uint32_t device, std::uint32_t slot, Word&& word, Byte&& byte) {
  if (slot > 15) throw std::runtime_error("native material sampler slot exceeds pixel-stage range");
  if (word(kGuestSamplerBiasScaleAddress) != kGuestSamplerBiasScaleBits) {
    throw std::runtime_error("native material sampler bias scale changed");
  }
  const std::uint32_t fetch = NativeGuestOffset(device, kFetchConstants + kFetchStride * slot);
  NativeSamplerState state;
  state.f0 = word(fetch);
  state.f3 = word(NativeGuestOffset(fetch, 12));
  state.f4 = word(NativeGuestOffset(fetch, 16));
  state.f5 = word(NativeGuestOffset(fetch, 20));
  const std::uint32_t index = byte(NativeGuestOffset(device, 0x2D84u + slot));
  state.filter = word(kGuestSamplerFilterTableAddress + 4 * index);
  state.min_clamp = byte(NativeGuestOffset(device, 0x2D9Eu + slot));
  state.max_clamp = byte(NativeGuestOffset(device, 0x2DB8u + slot));
  state.b22 = byte(NativeGuestOffset(device, 0x2DD2u + slot));
  return state;
}

std::uint32_t MipField(std::uint32_t base_word, std::uint32_t clamp, std::uint8_t min_clamp, std::uint8_t max_clamp) {
  const std::uint32_t low = std::max<std::uint32_t>((clamp >> 2) & 15, min_clamp) & 15;
  const std::uint32_t high = std::min<std::uint32_t>((clamp >> 6) & 15, max_clamp);
  return ((base_word & 0xFFFFFC03u) + 4 * low) | (high << 6);
}

}  // namespace

NativeSamplerState ReadNativeSamplerState(const NativeActivationDevice& device, std::uint32_t slot) {
  if (device.block() != nullptr && slot <= 15) {
    // The device's words straight from its window; the guest's constants
    // through its pages, checked in the same order as below.
    if (device.GuestU32(kGuestSamplerBiasScaleAddress) != kGuestSamplerBiasScaleBits) {
      throw std::runtime_error("native material sampler bias scale changed");
    }
    const std::uint32_t fetch = kFetchConstants + kFetchStride * slot;
    NativeSamplerState state;
    state.f0 = device.Word(fetch);
    state.f3 = device.Word(fetch + 12);
    state.f4 = device.Word(fetch + 16);
    state.f5 = device.Word(fetch + 20);
    state.filter = device.GuestU32(kGuestSamplerFilterTableAddress + 4 * device.Byte(0x2D84u + slot));
    state.min_clamp = device.Byte(0x2D9Eu + slot);
    state.max_clamp = device.Byte(0x2DB8u + slot);
    state.b22 = device.Byte(0x2DD2u + slot);
    return state;
  }
  return ReadState(
      device.device(), slot, [&](std::uint32_t address) { return device.U32(address); },
      [&](std::uint32_t address) { return device.U8(address); });
}

NativeSamplerState ReadNativeMaterialSamplerState(const GuestReader& reader, std::uint32_t device, std::uint32_t slot) {
  return ReadState(
      device, slot, [&](std::uint32_t address) { return ReadGuestU32(reader, address); },
      [&](std::uint32_t address) { return *reader.Bytes(address, 1); });
}

std::array<std::uint32_t, 4> ReadGuestSamplerFetchWords(const GuestReader& reader, std::uint32_t device,
                                                        std::uint32_t slot) {
  if (slot > 15) throw std::runtime_error("invalid guest pixel sampler slot");
  const std::uint32_t fetch = NativeGuestOffset(device, kFetchConstants + kFetchStride * slot);
  const auto words = ReadGuestWords6(reader, fetch);
  return {words[0], words[3], words[4], words[5]};
}

std::array<std::uint32_t, 4> NormalizeNativeSamplerWords(const std::array<std::uint32_t, 4>& words) {
  return {words[0] & 0x0007FC00u, words[1] & 0xFFF80000u, words[2] & 0xFFFFFFFCu, words[3] & 0x000001FFu};
}

std::uint32_t NativeSamplerBiasBits(float bias) {
  const float t = bias * 32.0f;
  constexpr float kLimit = 9223372036854775808.0f;  // 2^63
  if (std::isnan(t) || t <= -kLimit || t == kLimit) return 0;
  if (t > kLimit) return 0x3FF000u;
  const auto whole = static_cast<std::int64_t>(t);
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(whole) << 12) & 0x3FF000u);
}

NativeSamplerState ApplyNativeSamplerItem(const NativeSamplerState& state, const NativeSamplerItem& item) {
  const std::uint32_t c = item.s4;
  const std::uint32_t o = item.s3;
  const std::uint32_t b = state.b22;
  const std::uint32_t s3 = item.clamp ? (state.f3 & 0x7FF80000u) | (item.filter_word & 0x80000000u) : state.f3;
  const std::uint32_t s4 = item.clamp ? MipField(state.f4, item.clamp_word, state.min_clamp, state.max_clamp) : state.f4;
  const std::uint32_t d = (o >> 2) | o | ((state.filter & (0u - (((c >> 2) & 1) | (o >> 2)))) << 4);
  NativeSamplerState result = state;
  result.f3 = (s3 & 0xF007FFFFu) | (((c | (c >> 2)) & 3) << 19) | ((d & 0x73) << 21) | ((item.s2 & 3) << 23);
  const std::uint32_t q = b >> 2;
  const std::uint32_t x = (((d & 1) << 1) | ((c | (c >> 2)) & 1)) & (q - 1);
  result.f4 = (s4 & 0xFFC003FCu) | ((c & 4) << 8) | ((o & 4) << 9) | ((x + ((0u - q) & b)) & 3) |
              NativeSamplerBiasBits(item.s1);
  return result;
}

}  // namespace qel::native
