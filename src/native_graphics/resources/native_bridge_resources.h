#pragma once

// The bridge's registries and mesh caches of guest resources (Bridge::resources).

#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_declaration.h"
#include "native_graphics/resources/native_material_parameters.h"
#include "native_graphics/resources/native_mesh_cache.h"
#include "native_graphics/resources/native_resource_registries.h"
#include "native_graphics/resources/native_scene_surface_table.h"

namespace qel::native {

struct BridgeResources {
  NativeMaterialParameterRegistry material_parameters;
  NativeDeclarationRegistry declarations;
  // Guest indexed draws, the static-geometry preload and model geometry.
  NativeMeshCache indexed_mesh_cache{0x4000000, 1024, false};
  // Guest utility draws and recorded draws; their vertices change in place.
  NativeMeshCache immediate_mesh_cache{0x400000, 256, true};
  // What the resource hooks mirror of the guest's shaders, textures and targets.
  NativeResourceRegistries registries;
  NativeSceneSurfaceTable scene_surfaces;
  NativeMiddlewareShaders middleware_shaders;
  // Releases that dropped a subscription, a scene surface or a middleware
  // shader, for the log line's budget.
  std::uint64_t cross_table_releases = 0;
};

// The bridge's resources; the bridge mutex must be held.
inline BridgeResources& ResourcesLocked(Bridge& bridge) { return *bridge.resources; }

}  // namespace qel::native
