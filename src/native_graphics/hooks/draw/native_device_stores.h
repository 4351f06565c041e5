#pragma once

// Stores into a guest device block that hand a natively drawn group back
// to the guest: a group's last instance constants copied into the device's
// vertex constants, checked against the vertex shader the device has
// published, and a 4x4 matrix written into a 64-byte guest state block.

#include <array>
#include <cstdint>
#include <span>

#include "native_graphics/materials/native_render_state_ownership.h"

namespace qel::native {

class GuestReader;

// The device's published vertex shader. Throws std::out_of_range ("invalid
// map<K, T> key") for a device without an entry and "native vertex shader
// binding not published" for a withdrawn one. Bridge mutex held.
std::uint32_t FindPublishedVertexShaderBinding(const NativePublishedShaderPairs& map, std::uint32_t device);

struct NativeInstanceConstantCopy {
  std::uint32_t source = 0;
  std::uint32_t first_register = 0;
  std::uint32_t register_count = 0;
};

// Copies each entry's 16 x count bytes (guest byte order both sides) to
// vertex register `first_register` of the device. False for a device not
// 16-aligned or whose first 40 bytes are not all zero, an entry of count 0,
// past register 256, or whose source overlaps the device's vertex
// constants; throws only for unreadable or unwritable guest memory (and
// "guest shader reference overflow" for a device at 0xFFFFF900 or above).
bool CopyNativeInstanceConstantsToDevice(const GuestReader& reader, std::uint32_t device,
                                         std::span<const NativeInstanceConstantCopy> list);

// The 16 floats big-endian into `block`, which must be 64 bytes ("CPU
// guest state block size mismatch").
void StoreGuestMatrixBlock(std::span<std::uint8_t> block, const std::array<float, 16>& values);

}  // namespace qel::native
