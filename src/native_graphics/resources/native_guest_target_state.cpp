#include "native_graphics/resources/native_guest_target_state.h"

#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"

#if defined(_WIN32)
#include <d3d11.h>
#endif

namespace qel::native {

NativeGuestTargetState GuestTargetStateLocked(Bridge& bridge) {
  const NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  NativeGuestTargetState state;
  state.current_scope = registries.render_target_scopes.empty() ? 0 : registries.render_target_scopes.back().owner;
  state.current_colour_surface = registries.current_colour_target;
#if defined(_WIN32)
  state.d3d11_context = bridge.d3d11_context.get();
#endif
  state.bound_state_epoch = &bridge.bound_state_epoch;
  for (const auto& [owner, entry] : registries.render_targets) {
    NativeGuestSurfaceEntry surface;
    surface.target = entry.native.target.get();
#if defined(_WIN32)
    surface.render_target_view = entry.native.d3d11_target_view.Get();
#endif
    surface.format = entry.native.target_format;
    surface.sample_count = entry.native.samples;
    surface.width = entry.native.Width();
    surface.height = entry.native.Height();
    state.registered_targets.emplace(owner, surface);
    state.render_surfaces.emplace(entry.surface, surface);
  }
  return state;
}

}  // namespace qel::native
