/*
 * Picks the UI canvas transform for a target and applies it to the scissor of a viewport state.
 * The transform from ResolveNativeUiCanvasScale is meant for ApplyNativeUiCanvasScale with the
 * same width and height.
 */
#include "native_graphics/scene/native_ui_canvas_scale.h"

namespace qel::native {

bool NativeUiKeepsSafeArea(std::string_view option) {
  // The match is exact and case-sensitive, so "Safe" or an empty option stretches.
  return option == "16:9" || option == "console" || option == "safe";
}

NativeBackendScissor MapNativeUiScissor(const NativeBackendScissor& scissor, const NativeUiCanvasTransform& t,
                                        std::uint32_t width, std::uint32_t height) {
  const NativeGuestRect mapped =
      MapNativeUiRectToCanvas({scissor.left, scissor.top, scissor.right, scissor.bottom}, t, width, height);
  return {mapped.left, mapped.top, mapped.right, mapped.bottom};
}

NativeUiCanvasTransform ResolveNativeUiCanvasScale(std::uint32_t width, std::uint32_t height, bool native_size_applies,
                                                   std::string_view safe_area) {
  // The default transform is the identity, which ApplyNativeUiCanvasScale recognises by
  // comparison.
  if (!native_size_applies) return {};
  return ComputeNativeUiCanvasTransform(width, height, NativeUiKeepsSafeArea(safe_area));
}

NativeUiViewportState ApplyNativeUiCanvasScale(const NativeUiViewportState& state,
                                               const NativeUiCanvasTransform& transform, std::uint32_t width,
                                               std::uint32_t height) {
  // With the identity the scissor skips the mapping and keeps its exact values.
  if (transform == NativeUiCanvasTransform{}) return state;
  NativeUiViewportState out = state;
  out.scissor = MapNativeUiScissor(state.scissor, transform, width, height);
  return out;
}

}  // namespace qel::native
