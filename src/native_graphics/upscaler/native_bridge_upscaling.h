#pragma once

// The bridge's upscaler and the scene resolve that arms frames for it
// (Bridge::upscaling). Under the bridge mutex.

#include <array>
#include <cstdint>
#include <optional>

#include "native_graphics/upscaler/native_fsr_scene_resolve.h"
#include "native_graphics/upscaler/native_fsr_upscaler.h"

namespace qel::native {

struct NativeBridgeUpscaling {
  NativeFsrUpscaler upscaler;
  NativeFsrSceneResolve resolve{upscaler};
  // Set by the full frame's view while it draws jittered, for the post.
  std::optional<std::array<float, 2>> projection_jitter;
  NativeUpscaleSize upscale_size;
  NativeUpscaleSize post_upscale_size;
  // The static world was copied into the upscaler's opaque-only texture.
  bool opaque_copied = false;

  // No frame stays armed and the upscaler drops its device objects.
  void Release() {
    resolve.Disarm();
    upscaler.Reset();
  }
};

}  // namespace qel::native
