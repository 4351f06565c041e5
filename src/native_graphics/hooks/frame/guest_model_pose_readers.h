#pragma once

// The guest model readers the render entry readers share: a pose vector's
// extent, its pose matrices, and the named constants of a render pool.

#include <cstdint>
#include <string>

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

// The key of the render pool at `pool`: its string sits before the pool
// (characters at -24, or behind the pointer there from capacity 16, length
// at -8, capacity at -4). Throws "invalid native render pool handle" below
// 40, "invalid native render pool key" past 64 bytes or the capacity and
// "native render pool key is empty".
std::string ReadRenderPoolKey(GuestPageCache& cache, std::uint32_t pool);

// Adds or updates the pool value that `descriptor` locates from `base`:
// the pool pointer at its first offset (0: none), read only when the pool's
// word at +8 is set, the 16-byte value (or a packed word) at the second, in
// guest byte order.
void ReadGuestRenderPools(GuestPageCache& cache, std::uint32_t base, const NativeRenderPoolDescriptor& descriptor,
                          NativeRenderObjectConstants& constants);

}  // namespace qel::native
