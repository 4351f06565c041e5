#pragma once

// Guest sampler keys (four words of the guest's texture fetch state, in host
// order) and their translation into back-end sampler descriptions.

#include <array>
#include <cstdint>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

using GuestSamplerKey = std::array<std::uint32_t, 4>;

// Keeps only the sampler bits, in place; equal masked keys describe equal
// samplers, so callers cache samplers under the masked key.
GuestSamplerKey MaskGuestSamplerKey(GuestSamplerKey& key);

// Masks the key, then applies the renderer's LOD bias and anisotropy override
// word, in place. The word is either the anisotropy option itself (-1 keeps
// the guest's choice) or 0x40000000 | (bias << 8 in bits 8..17) |
// ((option + 1) & 0xFF).
GuestSamplerKey ApplyGuestSamplerOverrides(GuestSamplerKey& key, std::uint32_t override_word);

// Throws std::runtime_error with a fixed message for sampler states the
// native paths cannot express.
NativeSamplerDesc TranslateGuestSampler(const GuestSamplerKey& key);

}  // namespace qel::native
