#pragma once

// FSR on the full scene: armed when a view opens and resolved at the scene
// end. Under the bridge mutex.

#include <cstdint>

#include "native_graphics/upscaler/native_fsr_scene_resolve.h"

namespace qel::native {

struct Bridge;

// Drops the upscaler's back-end objects (before the scene back end goes).
void ReleaseNativeFsrLocked(Bridge& bridge);

// The full scene's FSR: a view opening arms the frame for its scene owner,
// the scene end resolves it into the guest texture at owner+104.
bool ArmNativeFsrFrameLocked(Bridge& bridge, std::uint32_t owner, const NativeFsrSceneTarget& target,
                             std::int64_t frame);
// The process-wide count of frames armed, one more each call: the frame
// value an arm takes. Any thread.
std::int64_t NextNativeFsrFrameValue();
void ResolveNativeFsrSceneLocked(Bridge& bridge, NativeSceneResolveSources& sources, std::uint32_t owner);

}  // namespace qel::native
