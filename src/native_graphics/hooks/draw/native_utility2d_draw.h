#pragma once

// The guest's generic 2D layer (its utility effect's flat-coloured and
// textured quads and lines: menus, fades, frames) drawn natively into the
// open scene or, with none open, onto the ordinary output, its 1280x720
// canvas stretched to the native render size.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/materials/native_ui_canvas_math.h"

namespace qel::native {

class NativeUtilityDrawCall;
struct RegisteredShader;

// The canvas of a draw onto the ordinary output: the constants the 2D
// vertex shader gets in place of the guest's `_g_DX2DScale` and
// `_g_DX2DOffset`, and the canvas the viewport is moved by. None when the
// canvas is the identity or the shader lacks either constant. An
// untextured draw whose vertices span an axis keeps that axis whole, so a
// full-screen fill is not squeezed into the 16:9 area. "invalid native
// canvas constant" for a render-size factor that is not finite and
// positive.
struct NativeUtilityCanvas {
  NativeUiCanvasTransform canvas;
  std::array<std::uint8_t, 16> scale{};
  std::array<std::uint8_t, 16> offset{};
};
std::optional<NativeUtilityCanvas> ResolveNativeUtilityCanvas(const RegisteredShader& vertex, bool textured,
                                                              float fx, float fy, NativeUiCanvasTransform canvas,
                                                              NativeByteSpan vertices, std::uint32_t stride);

// Claims on a Utility 2D kind; every refusal after that throws. Under the
// bridge gate and mutex.
void DrawNativeUtility2d(NativeUtilityDrawCall& call);

// Under the bridge mutex.
struct NativeUtility2dCounters {
  std::uint64_t submitted = 0;
  std::uint64_t element_failures = 0;
  std::uint64_t element_builds = 0;
  std::uint64_t transient = 0;
};
const NativeUtility2dCounters& Utility2dCountersLocked();
void ResetUtility2dForTest();

// Where an untextured quad drawn onto the ordinary output put its colour:
// its corners' mean in clip space and its first vertex's colour word
// (0xAARRGGBB), so that a read-back of the frame can check it.
struct NativeUtilityQuadProbe {
  double x = 0;
  double y = 0;
  std::uint32_t argb = 0;
};
inline constexpr std::size_t kUtilityQuadProbes = 8;
// The first quads drawn since the last take, at most kUtilityQuadProbes.
// Under the bridge mutex.
std::vector<NativeUtilityQuadProbe> TakeUtilityOutputQuadsLocked();

}  // namespace qel::native
