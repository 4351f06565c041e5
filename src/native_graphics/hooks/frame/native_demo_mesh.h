#pragma once

// The demo title's mesh on the native renderer: the mesh named by the
// guest's mesh record is taken from a mesh cache and drawn into the open
// full scene with the guest's current material, or with embedded shaders
// when there is none.

#include <cstdint>
#include <string>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/hooks/draw/native_activation_mesh_draw.h"
#include "native_graphics/resources/native_render_surface.h"

namespace qel::native {

// Guest address of the demo title's mesh routine (r3 scene manager, r4 the
// mesh record).
inline constexpr std::uint32_t kDemoMeshDrawAddress = 0x821A5180;

// Draws the mesh of the record at `record` into the scene's colour target.
// Throws with the refusal's text before recording when the record or its
// data are unusable. The guest thread, under the bridge mutex.
void DrawNativeDemoMeshLocked(NativeRenderBackend& backend, NativeBackendRecorder& recorder,
                              NativeRenderSurface& scene, const std::uint8_t* base, std::uint32_t record);

// The demo quad's colour as the output holds it, 0xRRGGBBAA.
std::uint32_t DemoMeshColourRgba();

// The activation the last mesh was drawn with (vertex_shader 0: the
// demo's own shaders).
NativeActivationDraw LastDemoMeshActivation();

// The cache's counters as one log line.
std::string NativeDemoMeshCacheLine();

// Drops the cache and shaders (before the scene back end goes).
// Under the bridge mutex.
void ReleaseNativeDemoMeshLocked();

}  // namespace qel::native
