/*
 * Turns a posed model into the matrices for drawing it: one world matrix per batch and, for
 * skinned layouts, a bone palette. World matrices are transposed and stored as big-endian words at
 * once, while the palette stays in host-order words until BuildNativeBonePaletteBytes swaps it
 * into a copy of the destination. Nothing is kept between calls; bad input ends in an exception
 * or, for the byte variant, an empty optional.
 */
#include "native_graphics/world/native_model_palette.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "kuv/byte_order.h"

namespace qel::native {
namespace {

// Three rows of four words; m3, m7, m11 and m15 of a matrix are not stored.
constexpr std::uint32_t kWordsPerBone = 12;

NativeGuestWorldMatrix GuestIdentity() {
  NativeGuestWorldMatrix identity{};
  // Words 0, 5, 10 and 15 form the diagonal, and 0x3F800000 is the bit pattern of 1.0f. The
  // identity equals its transpose, so no reordering is needed.
  for (std::size_t k = 0; k < 4; ++k) kuv::StoreBE32(identity.data() + 4 * (5 * k), 0x3F800000u);
  return identity;
}

// Bones 0..n-1 of the pose into `palette`, rows (m0, m4, m8, m12),
// (m1, m5, m9, m13), (m2, m6, m10, m14).
std::uint32_t FillPalette(std::span<const NativePoseMatrix> pose, std::uint32_t capacityBones,
                          std::vector<std::uint32_t>& palette) {
  // Must come before the cast below, which would wrap a size of 2^32 to 0 bones.
  if (pose.size() > 0xFFFFFFFFull) throw std::length_error("native bone palette source too large");
  const std::uint32_t n = std::min(static_cast<std::uint32_t>(pose.size()), capacityBones);
  palette.resize(std::size_t{kWordsPerBone} * n);
  if (palette.size() < std::size_t{kWordsPerBone} * n) {
    throw std::length_error("native bone palette destination too small");
  }
  for (std::uint32_t b = 0; b < n; ++b) {
    const NativePoseMatrix& m = pose[b];
    std::uint32_t* out = palette.data() + std::size_t{kWordsPerBone} * b;
    for (std::size_t row = 0; row < 3; ++row) {
      for (std::size_t c = 0; c < 4; ++c) out[4 * row + c] = std::bit_cast<std::uint32_t>(m[4 * c + row]);
    }
  }
  return n;
}

}  // namespace

NativeGuestWorldMatrix NativeGuestWorldOf(const NativePoseMatrix& matrix) {
  NativeGuestWorldMatrix world{};
  for (std::size_t k = 0; k < 16; ++k) {
    // k / 4 is the result's row and k % 4 its column: k = 1 reads matrix[4], k = 4 reads
    // matrix[1].
    kuv::StoreBE32(world.data() + 4 * k, std::bit_cast<std::uint32_t>(matrix[(k % 4) * 4 + k / 4]));
  }
  return world;
}

NativeModelPalette BuildNativeModelPalette(const NativeModelLayout& layout, std::span<const NativePoseMatrix> pose,
                                           std::uint32_t capacityBones) {
  NativeModelPalette result;
  result.skinned = layout.skinned;
  result.worlds.reserve(layout.batches.size());
  for (const NativeModelBatch& batch : layout.batches) {
    // The bone index is checked against the pose only for bound batches; the others get the
    // identity, which keeps worlds parallel to layout.batches.
    if (batch.boneBound == 1) {
      if (batch.bone >= pose.size()) throw std::out_of_range("native model world bone out of range");
      result.worlds.push_back(NativeGuestWorldOf(pose[batch.bone]));
    } else {
      result.worlds.push_back(GuestIdentity());
    }
  }
  if (result.skinned == 1) {
    if (pose.empty()) throw std::runtime_error("native full-frame skinned model has an empty pose");
    result.paletteBones = FillPalette(pose, capacityBones, result.palette);
  }
  return result;
}

std::vector<NativeGuestWorldMatrix> BuildNativeInstanceWorlds(const NativeModelLayout& layout,
                                                              const NativePoseMatrix& instanceMatrix) {
  if (layout.instanced == 0) throw std::runtime_error("native full-frame instanced model has a pose layout");
  return std::vector<NativeGuestWorldMatrix>(layout.batches.size(), NativeGuestWorldOf(instanceMatrix));
}

std::optional<std::vector<std::uint8_t>> BuildNativeBonePaletteBytes(std::span<const NativePoseMatrix> pose,
                                                                     std::uint32_t capacityBones,
                                                                     std::span<const std::uint8_t> destinationBytes) {
  if (pose.size() > 0xFFFFFFFFull || destinationBytes.size() % 16 != 0) return std::nullopt;
  // With 3 bones, a capacity of 2 and 112 destination bytes, n is 2, 96 bytes are replaced and the
  // last 16 keep their old content. The 64-bit n keeps 48 * n from overflowing.
  const std::uint64_t n = std::min<std::uint64_t>(pose.size(), capacityBones);
  if (destinationBytes.size() < 48 * n) return std::nullopt;
  std::vector<std::uint32_t> palette;
  FillPalette(pose, capacityBones, palette);
  std::vector<std::uint8_t> bytes(destinationBytes.begin(), destinationBytes.end());
  for (std::size_t i = 0; i < palette.size(); ++i) kuv::StoreBE32(bytes.data() + 4 * i, palette[i]);
  return bytes;
}

}  // namespace qel::native
