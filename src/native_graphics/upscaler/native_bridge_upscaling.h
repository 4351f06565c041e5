#pragma once

// The bridge's upscaler and the scene resolve that arms frames for it
// (Bridge::upscaling). Under the bridge mutex.

#include "native_graphics/upscaler/native_fsr_scene_resolve.h"
#include "native_graphics/upscaler/native_fsr_upscaler.h"

namespace qel::native {

struct NativeBridgeUpscaling {
  NativeFsrUpscaler upscaler;
  NativeFsrSceneResolve resolve{upscaler};

  // No frame stays armed and the upscaler drops its device objects.
  void Release() {
    resolve.Disarm();
    upscaler.Reset();
  }
};

}  // namespace qel::native
