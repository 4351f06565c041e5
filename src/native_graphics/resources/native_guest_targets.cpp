/*
 * Picks the surface that counts as the guest's current target, either to describe it or to bind it
 * again on the Direct3D 11 context. An open scope comes first, then the colour surface, then the
 * depth surface; describing falls back last to the open scene's surface. A later choice is tried
 * only when the handles before it are 0, so a nonzero handle that is not registered ends the
 * search without a target.
 */
#include "native_graphics/resources/native_guest_targets.h"

#ifdef _WIN32
#include <d3d11.h>
#endif

namespace qel::native {
namespace {

// The auxiliary pair is filled only for a current colour surface; the other choices leave it null
// and 0.
NativeTargetDescription Described(const NativeGuestSurfaceEntry& entry, bool auxiliary) {
  NativeTargetDescription description;
  description.target = entry.target;
  description.present = 1;
  description.format = entry.format;
  description.sample_count = entry.sample_count;
  description.width = entry.width;
  description.height = entry.height;
  if (auxiliary) {
    description.auxiliary_reference = entry.auxiliary_reference;
    description.auxiliary_value = entry.auxiliary_value;
  }
  return description;
}

// The pointer goes into the map itself, so it lasts only as long as the state's entry.
const NativeGuestSurfaceEntry* Find(const std::unordered_map<std::uint32_t, NativeGuestSurfaceEntry>& map,
                                    std::uint32_t key) {
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

}  // namespace

NativeTargetDescription DescribeCurrentTargetLocked(const NativeGuestTargetState& state) {
  if (const NativeGuestSurfaceEntry* scope = Find(state.registered_targets, state.current_scope)) {
    return Described(*scope, false);
  }
  // An open scope whose target is not registered describes nothing.
  if (state.current_scope != 0) return {};
  if (const NativeGuestSurfaceEntry* colour = Find(state.render_surfaces, state.current_colour_surface)) {
    return Described(*colour, true);
  }
  if (state.current_colour_surface == 0) {
    if (const NativeGuestSurfaceEntry* depth = Find(state.render_surfaces, state.current_depth_surface)) {
      return Described(*depth, false);
    }
    if (state.current_depth_surface == 0 && state.open_scene_surface) {
      return Described(*state.open_scene_surface, false);
    }
  }
  return {};
}

void RestoreGuestTargetsLocked(const NativeGuestTargetState& state) {
  // Comes before the early return, so the epoch advances even when there is no context to restore.
  if (state.bound_state_epoch) ++*state.bound_state_epoch;
#ifdef _WIN32
  ID3D11DeviceContext* context = state.d3d11_context;
  if (!context) return;
  if (const NativeGuestSurfaceEntry* scope = Find(state.registered_targets, state.current_scope)) {
    ID3D11RenderTargetView* view = scope->render_target_view;
    // Only this branch also sets a viewport, covering the whole target; the branches below leave
    // the viewport as it was.
    context->OMSetRenderTargets(1, &view, nullptr);
    const D3D11_VIEWPORT viewport = {0.0f, 0.0f, static_cast<float>(scope->width), static_cast<float>(scope->height),
                                     0.0f, 1.0f};
    context->RSSetViewports(1, &viewport);
    return;
  }
  const NativeGuestSurfaceEntry* colour =
      state.current_scope == 0 ? Find(state.render_surfaces, state.current_colour_surface) : nullptr;
  if (colour) {
    ID3D11RenderTargetView* view = colour->render_target_view;
    context->OMSetRenderTargets(1, &view, colour->depth_stencil_view);
  } else {
    // Also reached for an open scope that is not registered: everything is unbound.
    context->OMSetRenderTargets(0, nullptr, nullptr);
  }
  if (state.current_scope == 0 && state.current_colour_surface == 0) {
    if (const NativeGuestSurfaceEntry* depth = Find(state.render_surfaces, state.current_depth_surface)) {
      // Replaces the unbinding above: the depth surface is bound as a colour target, without a
      // depth view.
      ID3D11RenderTargetView* view = depth->depth_colour_view;
      context->OMSetRenderTargets(1, &view, nullptr);
    }
  }
#endif
}

}  // namespace qel::native
