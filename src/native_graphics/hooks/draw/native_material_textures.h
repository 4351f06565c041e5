#pragma once

// A material's texture records as its program keeps them: one texture
// entry per texture parameter the pixel shader binds and one sampler
// override per texture parameter. Every read is captured, so the program's
// capture tells when the records changed.
//
// Local entry R: +4 texture, +8 slot, +12 four sampler words. Global entry
// R: +0 node N, +4 slot; node N: +28 texture, +32 four sampler words.
// Texture header T: +40 sign word (bit 31), +44 level word (0x3FC).

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "native_graphics/materials/native_material_state.h"
#include "native_graphics/materials/native_material_texture_entry.h"
#include "native_graphics/resources/native_material_parameters.h"

namespace qel::native {

struct CapturingGuestReader;

struct NativeTextureNodeBinding {
  std::uint32_t texture = 0;
  std::uint32_t slot = 0;
};

// Throws "guest shader reference overflow", "invalid native global texture
// node" and the reads' messages.
NativeTextureNodeBinding ReadNativeGlobalTextureNode(const NativeMaterialParameters::Texture& texture,
                                                     const CapturingGuestReader& reader, bool global);

// Local list first. Throws "native material sampler slot exceeds
// pixel-stage range" for a slot of 16 or more.
std::vector<NativeMaterialSamplerOverride> ReadNativeMaterialSamplers(const CapturingGuestReader& reader,
                                                                      const NativeMaterialParameters::Groups& groups);

// The entries of the texture parameters `binds` names (the pixel shader
// has a texture or sampler of that name). Throws "native scene material
// texture slot is invalid" for a slot of 16 or more.
std::vector<NativeMaterialTextureEntry> ReadNativeMaterialTextureEntries(
    const CapturingGuestReader& reader, const NativeMaterialParameters::Groups& groups,
    const std::function<bool(const std::string&)>& binds);

}  // namespace qel::native
