#pragma once

// The world matrices of a model's meshes and the bone palette of a skinned
// model, in the guest's formats. Pure; the thread that records the pass.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "native_graphics/bridge/native_render_entry.h"

namespace qel::native {

// 64 bytes of 16 big-endian floats.
using NativeGuestMatrixBytes = std::array<std::uint8_t, 64>;
// Three 16-byte columns of a pose, host byte order.
using NativeBonePaletteRow = std::array<std::uint8_t, 48>;

// One world per mesh: a mesh bound to a bone takes that pose transposed; an
// unbound one repeats the matrix before it (the model world at first).
// Throws std::out_of_range "native model world bone out of range".
std::vector<NativeGuestMatrixBytes> ComposeNativeModelBoneWorlds(std::span<const NativeModelBatch> meshes,
                                                                 std::span<const NativePoseMatrix> poses,
                                                                 const NativeGuestMatrixBytes& model_world);

// The first three columns of min(pose count, capacity) poses. Throws
// std::length_error "native bone palette source too large" (more than
// 0xFFFFFFFF poses).
std::vector<NativeBonePaletteRow> CopyNativeBonePalette(std::span<const NativePoseMatrix> poses,
                                                        std::uint32_t capacity);

}  // namespace qel::native
