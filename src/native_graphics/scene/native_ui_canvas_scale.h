#pragma once

// The guest's 1280x720 UI canvas on a native target that is not 16:9:
// either stretched over the whole target or kept in its centred 16:9 area.
// The transform maps clip-space positions of the full target; the scissor
// of a viewport state goes through the same mapping. Called by the UI draw
// hook with the size of the target the UI is drawn into.

#include <cstdint>
#include <string_view>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/materials/native_ui_canvas_math.h"

namespace qel::native {

// The back end's viewport and scissor state; only the scissor changes.
struct NativeUiViewportState {
  NativeBackendViewport viewport;
  NativeBackendScissor scissor;
  std::uint32_t tail = 0;
};
static_assert(sizeof(NativeUiViewportState) == 44);

// "16:9", "console" and "safe" keep the 16:9 area; anything else stretches.
bool NativeUiKeepsSafeArea(std::string_view option);

NativeBackendScissor MapNativeUiScissor(const NativeBackendScissor& scissor, const NativeUiCanvasTransform& transform,
                                        std::uint32_t width, std::uint32_t height);

// The identity while the engine's own render size applies; otherwise the
// transform for the option's current value.
NativeUiCanvasTransform ResolveNativeUiCanvasScale(std::uint32_t width, std::uint32_t height, bool native_size_applies,
                                                   std::string_view safe_area);
NativeUiViewportState ApplyNativeUiCanvasScale(const NativeUiViewportState& state,
                                               const NativeUiCanvasTransform& transform, std::uint32_t width,
                                               std::uint32_t height);

}  // namespace qel::native
