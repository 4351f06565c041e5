#pragma once

// The camera matrices of every view of the guest scene, as the between-frame
// step publishes them for the render side: an immutable map, replaced only
// when a camera changed. Readers copy the shared pointer.

#include <cstdint>
#include <map>
#include <memory>

#include "native_graphics/scene/native_scene_pass_camera.h"

namespace qel::native {

using NativeCameraViewMap = std::map<std::uint32_t, NativeScenePassCamera>;
using NativeCameraViewMapPtr = std::shared_ptr<const NativeCameraViewMap>;

// The camera slot of the retained scene store; guarded by the bridge mutex.
struct NativeCameraViewStore {
  NativeCameraViewMapPtr current = std::make_shared<const NativeCameraViewMap>();
};

// Equal sizes assumed: every pair has the same key and the same three
// matrices, bit for bit.
bool SameNativeCameraViews(const NativeCameraViewMap& a, const NativeCameraViewMap& b);

// Replaces the store's map when `views` differs from it.
void PublishNativeCameraViews(NativeCameraViewStore& store, NativeCameraViewMap views);

}  // namespace qel::native
