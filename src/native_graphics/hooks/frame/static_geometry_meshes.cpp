/*
 * Builds a mesh source out of callbacks into the bridge and registers it for the static geometry.
 */
#include "native_graphics/hooks/frame/static_geometry_meshes.h"

#include "native_graphics/hooks/frame/between_frame_step_override.h"
#include "native_graphics/hooks/frame/static_geometry_scene.h"
#include "native_graphics/hooks/scene/native_scene_draw_seam.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/resources/native_bridge_resources.h"

namespace qel::native {

void ConnectStaticGeometryMeshes() {
  Bridge& bridge = BridgeInstance();
  const BridgeLock lock(bridge);
  StaticGeometryMeshSource source;
  // Runs on demand, so the back end is made at first need and not here. The lock above has been
  // released by then; the caller must hold it for the Locked calls.
  source.backend = [&bridge] {
    EnsureSceneBackendLocked(bridge);
    return bridge.scene_backend;
  };
  source.shader = [] { return NativeLitTexturedMeshShaderLocked(); };
  source.meshes = &ResourcesLocked(bridge).indexed_mesh_cache;
  // Returns a reference to the bridge's own store, not a copy.
  source.store = [&bridge]() -> NativeRetainedSceneStore& { return RetainedSceneLocked(bridge); };
  SetStaticGeometryMeshSource(std::move(source));
}

}  // namespace qel::native
