#pragma once

// A posed model's batch worlds and bone palette: each batch's world matrix
// transposed into guest byte order, and three float4 rows per bone (the
// first three columns of its matrix) for the skinning constant. Pure.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "native_graphics/world/native_model_layout.h"

namespace qel::native {

// 64 bytes: sixteen big-endian words.
using NativeGuestWorldMatrix = std::array<std::uint8_t, 64>;

struct NativeModelPalette {
  std::vector<NativeGuestWorldMatrix> worlds;
  // Twelve host-order words per bone.
  std::vector<std::uint32_t> palette;
  std::uint32_t paletteBones = 0;
  std::uint8_t skinned = 0;
};

// The matrix transposed (row k of the result is column k of `matrix`),
// every word byte-swapped to guest order.
NativeGuestWorldMatrix NativeGuestWorldOf(const NativePoseMatrix& matrix);

// Throws std::out_of_range "native model world bone out of range",
// std::runtime_error "native full-frame skinned model has an empty pose"
// and std::length_error "native bone palette source too large".
NativeModelPalette BuildNativeModelPalette(const NativeModelLayout& layout, std::span<const NativePoseMatrix> pose,
                                           std::uint32_t capacityBones);

// One copy of the instance matrix's guest world per batch. Throws
// std::runtime_error "native full-frame instanced model has a pose layout"
// for a layout that is not instanced.
std::vector<NativeGuestWorldMatrix> BuildNativeInstanceWorlds(const NativeModelLayout& layout,
                                                              const NativePoseMatrix& instanceMatrix);

// `destinationBytes` with its first 48 bytes per bone replaced by the
// palette in guest order; nothing for a pose of 2^32 matrices or more, a
// destination not a multiple of 16 bytes long or too short for the bones.
std::optional<std::vector<std::uint8_t>> BuildNativeBonePaletteBytes(std::span<const NativePoseMatrix> pose,
                                                                     std::uint32_t capacityBones,
                                                                     std::span<const std::uint8_t> destinationBytes);

}  // namespace qel::native
