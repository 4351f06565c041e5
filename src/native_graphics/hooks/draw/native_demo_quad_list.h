#pragma once

// The demo title's quad list on the native renderer: the guest draws eight
// vertices with the quad-list topology, which has no native counterpart;
// the host draws them as triangles through a generated index pattern kept
// for the run, with the mesh cache and an embedded shader pair.

#include <cstdint>
#include <string_view>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/resources/native_render_surface.h"

namespace qel::native {

// Installs the override of the demo's quad list routine, which notes the
// record for the frame being drawn. False when the address has another
// owner or no slot.
bool InstallNativeDemoQuadListOverride();

// Draws the record the guest drew this frame, if any, into the scene's
// colour target; true when it drew. A refusal (damaged record, refused
// pattern or pipeline) is logged at a falling rate and the rectangles are
// lost for the frame. The guest thread, under the bridge mutex.
bool DrawNativeDemoQuadListLocked(NativeRenderBackend& backend, NativeBackendRecorder& recorder,
                                  NativeRenderSurface& scene, const std::uint8_t* base) noexcept;

// Logs each rectangle's centre pixel of a read-back of `output` against
// the colour its guest vertices give. Under the bridge mutex.
void LogNativeDemoQuadListReadBack(const std::vector<std::uint8_t>& pixels, const NativeBackendRenderTarget& output,
                                   std::string_view backend_name, std::uint64_t frame) noexcept;

// Drops what was made on the back end. Under the bridge mutex.
void ReleaseNativeDemoQuadListLocked();

}  // namespace qel::native
