#pragma once

// The bridge's registries and mesh caches of guest resources (Bridge::resources).

#include "native_graphics/materials/native_draw_contracts.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_declaration.h"
#include "native_graphics/resources/native_generated_index_cache.h"
#include "native_graphics/resources/native_material_parameters.h"
#include "native_graphics/resources/native_mesh_cache.h"
#include "native_graphics/resources/native_published_geometry.h"
#include "native_graphics/resources/native_published_material_load.h"
#include "native_graphics/resources/native_render_state_cache.h"
#include "native_graphics/resources/native_resource_registries.h"
#include "native_graphics/resources/native_scene_surface_table.h"

namespace qel::native {

struct BridgeResources;
struct NativeModelGeometryCache;

// Runs the tests' hook, when one is set, on the members built so far.
struct NativeBridgeResourcesCheckpoint {
  explicit NativeBridgeResourcesCheckpoint(BridgeResources& resources);
};

// A hook that throws fails the construction of BridgeResources right after
// the mesh caches. Tests only.
void SetBridgeResourcesCheckpointForTest(void (*hook)(BridgeResources&));

struct NativeModelPassPrograms;

// Built in this order and released in the reverse one; a member whose
// construction throws releases those before it.
struct BridgeResources {
  NativeMaterialParameterRegistry material_parameters;
  NativeDeclarationRegistry declarations;
  // Index patterns of the guest's non-indexed quad, line and strip draws.
  NativeGeneratedIndexCache generated_indices{NativeGeneratedIndexCache::kEntryLimit,
                                              NativeGeneratedIndexCache::kByteBudget};
  // The native geometry published for the guest's indexed draws.
  NativePublishedGeometryTable published_geometry = DefaultNativePublishedGeometryTable();
  // Guest indexed draws, the static-geometry preload and model geometry.
  NativeMeshCache indexed_mesh_cache{0x4000000, 1024, false};
  // Guest utility draws and recorded draws; their vertices change in place.
  NativeMeshCache immediate_mesh_cache{0x400000, 256, true};
  NativeBridgeResourcesCheckpoint after_mesh_caches{*this};
  // What the resource hooks mirror of the guest's shaders, textures and targets.
  NativeResourceRegistries registries;
  NativeSceneSurfaceTable scene_surfaces;
  NativeMiddlewareShaders middleware_shaders;
  // Releases that dropped a subscription, a scene surface or a middleware
  // shader, for the log line's budget.
  std::uint64_t cross_table_releases = 0;
  // Every draw contract the native paths refused, and those submitted.
  NativeContractCoverage contract_rejections;
  // The model passes' programs by guest material address, made on first
  // use (hooks/draw/native_model_pass_program.h).
  std::shared_ptr<NativeModelPassPrograms> model_pass_programs;
  // The model passes' retained geometry by (batch, vertex shader)
  // (hooks/draw/native_model_geometry.h).
  std::shared_ptr<NativeModelGeometryCache> model_geometry_cache;
  // The model passes' group materials the preload asked for, by group.
  NativePublishedMaterialLoads published_material_loads;
  // Render-state objects by render-state key, kept for the run.
  NativeRenderStateObjectCache render_state_objects;
};

// The bridge's resources; the bridge mutex must be held.
inline BridgeResources& ResourcesLocked(Bridge& bridge) { return *bridge.resources; }

}  // namespace qel::native
