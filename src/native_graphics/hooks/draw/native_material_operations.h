#pragma once

// The operation list of one material activation, read from the guest's
// 112-byte material record and the device's setter table.

#include <array>
#include <cstdint>
#include <vector>

#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/materials/native_material_state.h"

namespace qel::native {

class NativeActivationDevice;

inline constexpr std::uint32_t kNativeMaterialRecordSize = 112;
inline constexpr std::uint32_t kNativeMaterialItemLimit = 4096;

// One constant list entry: `count` float registers from `source` into the
// stage's registers from `first`.
struct NativeActivationConstantRange {
  std::uint8_t pixel = 0;  // the stage: 1 for lists C and D
  std::uint32_t first = 0;
  std::uint32_t source = 0;
  std::uint32_t count = 0;
  // The source's host bytes as the reader found them readable: valid while
  // no guest routine ran in the activation (a kept record: and its pages' epochs).
  const std::uint8_t* source_host = nullptr;
};

struct NativeActivationTexture {
  std::uint32_t slot = 0;
  std::uint32_t texture = 0;
  std::uint32_t sampler_slot = 0;  // the same as `slot`
  // Left false and 0 by the reader.
  bool flag = false;
  std::uint32_t word = 0;
  // LOD bias (float bits), mip, minification and magnification filters.
  std::array<std::uint32_t, 4> descriptor{};
};

struct NativeActivationStateSetter {
  std::uint32_t id = 0;
  std::uint32_t producer = 0;
  std::uint32_t value = 0;
};

struct NativeActivationRecord {
  std::uint32_t vertex_shader = 0;
  std::uint32_t pixel_shader = 0;
  std::vector<NativeActivationConstantRange> constants;
  std::vector<NativeActivationTexture> textures;
  std::vector<NativeActivationStateSetter> state_setters;

  // Cleared, not freed: a thread's record reaches a steady state.
  void Clear() {
    vertex_shader = pixel_shader = 0;
    constants.clear();
    textures.clear();
    state_setters.clear();
  }
};

// The sampler override a texture descriptor (LOD bias bits, mip,
// minification and magnification filters) makes of a slot, no texture
// level range.
NativeMaterialSamplerOverride NativeDescriptorSamplerOverride(std::uint32_t slot,
                                                              const std::array<std::uint32_t, 4>& descriptor);
// That of a texture binding (the guest's sampler-word setter).
inline NativeMaterialSamplerOverride NativeActivationSamplerOverride(const NativeActivationTexture& texture) {
  return NativeDescriptorSamplerOverride(texture.slot, texture.descriptor);
}

// The shader pair of a material: P = word(+108), Q = word(P), the vertex
// shader word(Q), R = word(P + 4), the pixel shader word(R + 4).
struct NativeMaterialShaderPair {
  std::uint32_t vertex = 0;
  std::uint32_t pixel = 0;
};
NativeMaterialShaderPair ReadNativeMaterialShaderPair(const GuestReadWindow<GuestReader>& material_window,
                                                      std::uint32_t material);

// Clears `record` and fills it from the material's 112 bytes (the material
// window) and the device's setter table (the device window); the shader
// pair is stored only once every list was read. Throws "native activation
// constant count", "native activation constant range", "native activation
// texture count", "native activation sampler slot", "native activation state
// count", "native material state override is not decoded: N", "native
// activation state setter changed", "guest shader reference overflow" and
// the guest reader's messages; reads only, never writes.
void ReadNativeActivationRecord(const GuestReadWindow<GuestReader>& material_window, std::uint32_t material,
                                const NativeActivationDevice& device, NativeActivationRecord& record);

}  // namespace qel::native
