#pragma once

// The demo title's corner quad: the game's own effect (Shader/corner.dxsl,
// entry CornerPS, which includes "../Common.fx") compiled through the
// effect compiler and its shader cache, sampling the game's
// Shader/corner.dds, drawn into the frame's lower right corner.

#include <cstdint>
#include <filesystem>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

// Draws the quad into `output`. Throws with the refusal's text (a missing
// or damaged file, a shader that does not compile) before recording. The
// guest thread, under the bridge mutex.
void DrawNativeDemoCornerLocked(NativeRenderBackend& backend, NativeBackendRecorder& recorder,
                                NativeBackendRenderTarget& output, const std::filesystem::path& game_folder);

// A pixel of the quad at the centre of the image's texel `column` of its
// first row, and the colour it must have there (0xRRGGBBAA).
struct NativeDemoCornerProbe {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t rgba = 0;
};
NativeDemoCornerProbe DemoCornerProbe(std::uint32_t width, std::uint32_t height, std::uint32_t column);

// Drops what was made on the back end (before the scene back end goes).
// Under the bridge mutex.
void ReleaseNativeDemoCornerLocked();

}  // namespace qel::native
