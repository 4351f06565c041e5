#pragma once

// Test aid: a native draw with the current activation, so a test can read
// back what the observed binding sets draw: the pipeline of the observed
// shader pair over the draw's input layout, both stages' constant buffers
// as the observation left them, the pixel stage's textures and samplers.

#include <cstdint>
#include <span>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/hooks/frame/native_demo_draw.h"

namespace qel::native {

class GuestReader;

struct NativeActivationDraw {
  std::uint32_t vertex_shader = 0;
  std::uint32_t pixel_shader = 0;
  std::uint32_t textures = 0;
  std::uint32_t samplers = 0;
};

// Sets the recorder up for a draw with the current activation and answers
// what it bound; vertex_shader 0 when there is no current activation (or
// its shaders are no longer registered), the recorder then untouched.
// The pipeline is made for `target`; one that blends against a constant
// takes the activation device's blend factor as the draws resolve it.
// Throws when the back end refuses the pipeline or the factor cannot be
// resolved. Under the bridge mutex.
NativeActivationDraw BindCurrentActivationLocked(NativeRenderBackend& backend, NativeBackendRecorder& recorder,
                                                 std::span<const NativeBackendInputElement> layout,
                                                 const NativeDemoTargetFormat& target, const GuestReader& reader);

// Takes the activation's textures off the recorder again.
void UnbindActivationTextures(NativeBackendRecorder& recorder, const NativeActivationDraw& draw);

// Drops the pipelines made on a back end (before it goes).
void ReleaseActivationPipelinesLocked();

}  // namespace qel::native
