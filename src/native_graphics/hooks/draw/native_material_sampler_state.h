#pragma once

// A pixel sampler slot of the guest device as the material activation and
// its audit read it (the slot's fetch constant, its four byte tables and
// the guest's anisotropy table), and a published material's texture nodes.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "native_graphics/hooks/draw/native_activation_device.h"
#include "native_graphics/materials/native_material_state.h"
#include "native_graphics/resources/native_material_parameters.h"

namespace qel::native {

class GuestReader;
class NativeActivationDevice;
struct Bridge;

inline constexpr std::uint32_t kGuestSamplerFilterTableAddress = 0x82009608;
// The guest float that scales the LOD bias: 32.0.
inline constexpr std::uint32_t kGuestSamplerBiasScaleAddress = 0x82003198;
inline constexpr std::uint32_t kGuestSamplerBiasScaleBits = 0x42000000;

// Device bytes of a slot's anisotropy index, level floor, level ceiling
// and filter selector tables.
inline constexpr std::uint32_t kDeviceSamplerAnisotropyIndex = 0x2D84;
inline constexpr std::uint32_t kDeviceSamplerLevelFloor = 0x2D9E;
inline constexpr std::uint32_t kDeviceSamplerLevelCeiling = 0x2DB8;
inline constexpr std::uint32_t kDeviceSamplerFilterSelector = 0x2DD2;

// A slot's entry from its fetch words 0, 3, 4 and 5, `byte(address)` a
// device byte and `guest(address)` a word of the title's data, in the
// activation's order; the bias-scale check last.
template <typename Byte, typename Guest>
NativeMaterialSamplerState ReadNativeMaterialSamplerStateWith(std::uint32_t device, std::uint32_t slot,
                                                              const std::array<std::uint32_t, 4>& fetch,
                                                              Byte&& byte, Guest&& guest) {
  NativeMaterialSamplerState state;
  for (std::size_t i = 0; i < 4; ++i) state.words[i] = fetch[i];
  const std::uint32_t index = byte(NativeGuestOffset(device, kDeviceSamplerAnisotropyIndex + slot));
  state.words[4] = guest(kGuestSamplerFilterTableAddress + 4 * index);
  state.level_floor = byte(NativeGuestOffset(device, kDeviceSamplerLevelFloor + slot));
  state.level_ceiling = byte(NativeGuestOffset(device, kDeviceSamplerLevelCeiling + slot));
  state.filter_selector = byte(NativeGuestOffset(device, kDeviceSamplerFilterSelector + slot));
  if (guest(kGuestSamplerBiasScaleAddress) != kGuestSamplerBiasScaleBits) {
    throw std::runtime_error("native material sampler bias scale changed");
  }
  return state;
}

// Throw "native material sampler slot exceeds pixel-stage range" above 15
// (before any read), "native material sampler bias scale changed" when the
// guest's bias scale is not 32.0, "guest shader reference overflow" and the
// guest reader's messages.
NativeMaterialSamplerState ReadNativeMaterialSamplerState(const GuestReader& reader, std::uint32_t device,
                                                          std::uint32_t slot);
// The same reads in the same order through the activation's device window.
NativeMaterialSamplerState ReadNativeMaterialSamplerStateFromWindow(const NativeActivationDevice& device,
                                                                    std::uint32_t slot);

// Fetch words 0, 3, 4, 5 of a slot (word 4 and the bytes left 0);
// "invalid guest pixel sampler slot" above 15.
NativeMaterialSamplerState ReadGuestPixelSamplerFetch(const GuestReader& reader, std::uint32_t device,
                                                      std::uint32_t slot);

struct NativeMaterialTextureNode {
  std::uint32_t sampler_slot = 0;
  // The texture's word at +44 AND 0x3FC; only with a texture.
  std::optional<std::uint32_t> texture_level_range;
  // The texture's word at +40 AND 0x80000000; 0 without a texture.
  std::uint32_t texture_sign_word = 0;
  std::array<std::uint32_t, 4> descriptor{};
};

// (texture address, sampler slot) of a local node ({-, texture, slot}) or a
// global node entry ({node N, slot}, the texture at N + 28). Throws "invalid
// native global texture node" for N below 40.
std::pair<std::uint32_t, std::uint32_t> ReadNativeTextureNodeBinding(std::uint32_t node, const GuestReader& reader,
                                                                     bool global);

// The local, then the global texture nodes of a published material. Throws
// "native material sampler slot exceeds pixel-stage range" above 15 and the
// binding's failures; no partial list is left.
std::vector<NativeMaterialTextureNode> ReadNativeMaterialTextureNodes(const GuestReader& reader,
                                                                      const NativeMaterialParameters::Groups& groups);

// The material's published parameter groups; "unpublished native material
// parameters" when it has none. Caller holds the bridge mutex.
std::shared_ptr<const NativeMaterialParameters::Groups> FindPublishedNativeMaterialParameters(Bridge& bridge,
                                                                                              std::uint32_t material);

}  // namespace qel::native
