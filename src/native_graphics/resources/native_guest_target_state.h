#pragma once

// The guest's current target as the bridge's registries hold it: the
// innermost open render-target scope, the current colour surface, the
// registered targets by owner and their surfaces by guest surface, the
// bridge's Direct3D 11 context and its bound-state epoch. Under the bridge
// mutex; the state points into the registries until they change.

#include "native_graphics/resources/native_guest_targets.h"

namespace qel::native {

struct Bridge;
class NativeRenderSurface;

NativeGuestTargetState GuestTargetStateLocked(Bridge& bridge);

// The surface as the target lookups describe it.
NativeGuestSurfaceEntry GuestSurfaceEntryOf(const NativeRenderSurface& surface);

}  // namespace qel::native
