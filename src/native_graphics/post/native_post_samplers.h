#pragma once

// The sampler state of each post technique sampler: the guest's texture
// fetch words of its slot from a fixed post base, the technique's records,
// the pass's overrides and the bound texture, masked into a sampler key.
// Thread of the caller; the slot table lives for one call.

#include <array>
#include <cstdint>

#include "native_graphics/post/post_guest_memory.h"

namespace qel::native {

struct NativePostPlan;

struct PostSamplerSlot {
  // Fetch words 0, 3, 4 and 5 of the slot's texture fetch state.
  std::uint32_t w0 = 0;
  std::uint32_t w1 = 0;
  std::uint32_t w2 = 0;
  std::uint32_t w3 = 0;
  std::uint32_t max_anisotropy = 0;
  std::uint8_t min_mip = 0;
  std::uint8_t max_mip = 0;
  std::uint8_t volume_filter_override = 0;
};

inline constexpr std::uint32_t kPostSamplerSlots = 16;
inline constexpr std::uint32_t kPostTechniqueRecordLimit = 64;
inline constexpr std::uint32_t kPostSamplerNameLimit = 256;

std::array<PostSamplerSlot, kPostSamplerSlots> InitPostSamplerBase();

// One sampler record applied to its slot: texture X (0 for none), LOD bias,
// mip, min and mag filter.
void ApplyPostSamplerRecord(const PostGuestMemory& memory, PostSamplerSlot& slot, std::uint32_t texture,
                            float lod_bias, std::uint32_t mip, std::uint32_t min, std::uint32_t mag);
// The LOD bias field (bits 12..21 of fetch word 4): truncated 1/32 steps,
// with the guest's conversion of values beyond 64 bits.
std::uint32_t PostLodBiasField(float lod_bias);

// Fills every pass's technique_samplers; the slots carry over from pass to
// pass as the guest's do. Throws on bad guest data.
void ResolvePostTechniqueSamplers(NativePostPlan& plan, const PostGuestMemory& memory);

}  // namespace qel::native
