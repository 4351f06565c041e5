#pragma once

// The guest model readers the render entry readers share: a pose vector's
// extent, its pose matrices, and the named constants of a render pool.

#include <cstdint>

#include "native_graphics/bridge/native_guest_classes.h"
#include "native_graphics/bridge/native_render_registry.h"

namespace qel::native {

class GuestPageCache;

// Pose vectors hold at most this many 64-byte matrices.
inline constexpr std::uint32_t kNativeMaxPoseExtent = 65536;
inline constexpr std::uint32_t kNativeMaxPoseCount = kNativeMaxPoseExtent / 64;

// The first pose record's address (low 32 bits) and the pose count (high 32
// bits) of the pose vector whose header is at `header`.
std::uint64_t ReadGuestModelPoseExtent(GuestPageCache& cache, std::uint32_t header);

// The poses of the vector at `header`: `previous` itself when it holds the
// same words (counted as a pose reuse), else a new list.
NativePoseListPtr ReadGuestModelPoses(NativeRenderRegistry& registry, GuestPageCache& cache, std::uint32_t header,
                                      const NativePoseListPtr& previous);

// Adds or updates the named constant that `descriptor` locates from `base`.
void ReadGuestRenderPools(GuestPageCache& cache, std::uint32_t base, const NativeRenderPoolDescriptor& descriptor,
                          NativeRenderObjectConstants& constants);

}  // namespace qel::native
