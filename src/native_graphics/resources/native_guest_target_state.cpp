/*
 * Copies the bridge's registries into a state object that the target lookups can read without
 * knowing the bridge. Each registered render target becomes a plain entry, filed once under its
 * owner and once under its guest surface.
 */
#include "native_graphics/resources/native_guest_target_state.h"

#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_render_surface.h"

#if defined(_WIN32)
#include <d3d11.h>
#endif

namespace qel::native {

NativeGuestTargetState GuestTargetStateLocked(Bridge& bridge) {
  const NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  NativeGuestTargetState state;
  // Scopes form a stack, so the back is the one opened last; 0 stands for none.
  state.current_scope = registries.render_target_scopes.empty() ? 0 : registries.render_target_scopes.back().owner;
  state.current_colour_surface = registries.current_colour_target;
#if defined(_WIN32)
  state.d3d11_context = bridge.d3d11_context.get();
#endif
  // Passed by address, so that restoring the targets advances the bridge's own counter and not a
  // copy.
  state.bound_state_epoch = &bridge.bound_state_epoch;
  for (const auto& [owner, entry] : registries.render_targets) {
    const NativeGuestSurfaceEntry surface = GuestSurfaceEntryOf(entry.native);
    state.registered_targets.emplace(owner, surface);
    // emplace keeps an existing key, so of two targets naming one guest surface the first visited
    // stays.
    state.render_surfaces.emplace(entry.surface, surface);
  }
  return state;
}

NativeGuestSurfaceEntry GuestSurfaceEntryOf(const NativeRenderSurface& native) {
  NativeGuestSurfaceEntry surface;
  surface.target = native.target.get();
#if defined(_WIN32)
  surface.render_target_view = native.d3d11_target_view.Get();
#endif
  surface.format = native.target_format;
  surface.sample_count = native.samples;
  surface.width = native.Width();
  surface.height = native.Height();
  return surface;
}

}  // namespace qel::native
