#pragma once

// The demo's draw that samples its render target's resolved texture: a
// small quad in the scene's upper right showing the guest texture the
// render target resolves into, as a guest draw sampling that texture would
// see it. Nothing is drawn while the texture holds no resolved content.

#include <cstdint>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/resources/native_render_surface.h"

namespace qel::native {

struct Bridge;

// True when the quad was recorded. Throws with the refusal's text (a shader
// that does not compile, a refused pipeline or sampler) before recording.
// Under the bridge mutex.
bool DrawNativeDemoResolvedTargetLocked(Bridge& bridge, NativeRenderBackend& backend, NativeBackendRecorder& recorder,
                                        NativeRenderSurface& scene);

// "Native demo resolved target read back: frame=… backend=… rgba=…
// expected=…" from the output's pixels at the quad's centre, the expected
// colour being what the guest cleared its target to; nothing before the
// quad was drawn. Under the bridge mutex.
void LogNativeDemoResolvedTargetReadBack(const std::vector<std::uint8_t>& pixels, const NativeBackendRenderTarget& target,
                                         std::string_view backend, std::uint64_t frame);

// Drops what was made on the back end (before the scene back end goes).
void ReleaseNativeDemoResolvedTargetLocked();

}  // namespace qel::native
