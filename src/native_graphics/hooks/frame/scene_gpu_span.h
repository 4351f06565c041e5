#pragma once

// The GPU span of every 60th full scene: opened at the scene's begin, its
// middle marked when the scene is resolved, ended by the output drawing and
// read back, never waited for, at later begins. Bridge mutex held; both
// steps catch their own failures, drop the timer and log.

#include <cstdint>

#include "native_graphics/hooks/frame/native_full_scene.h"

namespace qel::native {

inline constexpr std::uint64_t kSceneGpuSpanCapacity = 8;
inline constexpr std::uint64_t kSceneGpuSpanEvery = 60;

// `begins` is the full scene begin count before this begin.
void BeginSceneGpuSpanLocked(NativeFullSceneState& state, const NativeSceneServices& services, std::uint32_t owner,
                             std::uint64_t begins);
void EndSceneGpuSpanLocked(NativeFullSceneState& state, std::uint32_t owner, std::uint32_t resolve_mode);

}  // namespace qel::native
