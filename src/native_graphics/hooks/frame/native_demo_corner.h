#pragma once

// The demo title's corner quad: the game's own effect (Shader/corner.dxsl,
// entry CornerPS, which includes "../Common.fx") compiled through the
// effect compiler and its shader cache, sampling the game's
// Shader/corner.dds, drawn near the frame's lower right corner. Its place
// and tint are the guest's float registers (the demo writes them every
// frame), uploaded into the two stages' binding sets.

#include <cstdint>
#include <filesystem>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/resources/native_render_surface.h"

namespace qel::native {

// Draws the quad into the scene's colour target with the constants at the guest's corner
// record (`base`: guest memory). Throws with the refusal's text (a missing
// or damaged file, a shader that does not compile, an unreadable record)
// before recording. The guest thread, under the bridge mutex.
void DrawNativeDemoCornerLocked(NativeRenderBackend& backend, NativeBackendRecorder& recorder,
                                NativeRenderSurface& scene, const std::filesystem::path& game_folder,
                                const std::uint8_t* base);

// A pixel of the quad at the centre of the image's texel `column` of its
// first row, where the last draw placed it, and the colour it must have
// there (0xRRGGBBAA). Under the bridge mutex.
struct NativeDemoCornerProbe {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t rgba = 0;
};
NativeDemoCornerProbe DemoCornerProbeLocked(std::uint32_t width, std::uint32_t height, std::uint32_t column);

// Drops what was made on the back end (before the scene back end goes).
// Under the bridge mutex.
void ReleaseNativeDemoCornerLocked();

}  // namespace qel::native
