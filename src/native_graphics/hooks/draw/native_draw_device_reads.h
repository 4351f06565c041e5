#pragma once

// Small reads of the guest device block and guest lists that the draw
// recorders make, each one routine over a GuestReader or a guest window
// (anything with Bytes(address, length)). Words come back in host order.
// No lock; the caller's guest thread.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/scene/native_instance_parameter_list.h"
#include "native_graphics/bridge/scene/scene_guest_offset.h"

namespace qel::native {

inline constexpr std::uint32_t kDeviceBlendFactorOffset = 0x2860;
inline constexpr std::uint32_t kDeviceShaderPairOffset = 0x3080;
inline constexpr std::uint32_t kDevicePixelFetchOffset = 1024;
inline constexpr std::uint32_t kDevicePixelFetchStride = 24;

template <typename Reader, std::size_t N>
std::array<std::uint32_t, N> ReadGuestWordsVia(const Reader& reader, std::uint32_t address) {
  const std::uint8_t* bytes = reader.Bytes(address, 4 * N);
  std::array<std::uint32_t, N> words;
  for (std::size_t i = 0; i < N; ++i) words[i] = kuv::LoadBE32(bytes + 4 * i);
  return words;
}

// The guest's constant blend factor (red, green, blue, alpha as float
// bits); a device at or above 0xFFFFD7A0 gives "guest shader reference
// overflow" before any read.
template <typename Reader>
std::array<std::uint32_t, 4> ReadGuestBlendFactorWords(const Reader& reader, std::uint32_t device) {
  return ReadGuestWordsVia<Reader, 4>(reader, SceneGuestOffset(device, kDeviceBlendFactorOffset));
}

// Words 0, 3, 4 and 5 of a pixel sampler's fetch entry; "invalid guest
// pixel sampler slot" above 15, before any read.
template <typename Reader>
std::array<std::uint32_t, 4> ReadGuestPixelSamplerSlot(const Reader& reader, std::uint32_t device,
                                                       std::uint32_t slot) {
  if (slot > 15) throw std::runtime_error("invalid guest pixel sampler slot");
  const std::uint32_t entry =
      SceneGuestOffset(device, kDevicePixelFetchOffset + std::uint64_t{kDevicePixelFetchStride} * slot);
  const auto words = ReadGuestWordsVia<Reader, 6>(reader, entry);
  return {words[0], words[3], words[4], words[5]};
}

// The first word in the low half.
template <typename Window>
std::uint64_t ReadGuestU32PairInWindow(const Window& window, std::uint32_t address) {
  const auto words = ReadGuestWordsVia<Window, 2>(window, address);
  return std::uint64_t{words[0]} | std::uint64_t{words[1]} << 32;
}

// The device's current pixel shader in the low half, its vertex shader in
// the high half.
template <typename Reader>
std::uint64_t ReadGuestShaderPairWords(const Reader& reader, std::uint32_t device) {
  return ReadGuestU32PairInWindow(reader, SceneGuestOffset(device, kDeviceShaderPairOffset));
}

template <typename Window>
std::array<std::uint32_t, 8> ReadGuestWords8InWindow(const Window& window, std::uint32_t address) {
  return ReadGuestWordsVia<Window, 8>(window, address);
}

}  // namespace qel::native
