#pragma once

// The native renderer's persistent mirror of the static scene objects the
// hooks have taken over, with the indexes and caches through which guest
// draws and groups find them, the material registry and the published
// group tables. One member of the bridge; every operation expects the
// bridge mutex held, on a guest thread. The render side reads only what
// the two atomic slots publish.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "native_graphics/scene/native_scene_snapshot.h"

namespace qel::native {

struct NativeSceneObjectEntry {
  NativeSceneObjectDesc desc;
  // The instance last built for a snapshot, and the one last built on demand.
  NativeSceneInstanceRef published;
  NativeSceneInstanceRef immediate;
  // The description changed since `published` was built.
  bool dirty = false;
};

// Vertex buffer object, index buffer object, layout hash, start, count, base.
using NativeRetainedDrawKey = std::array<std::uint64_t, 6>;

struct NativeSceneGroupCacheEntry {
  std::uint64_t identity = 0;
  std::weak_ptr<const NativeRetainedDraw> geometry;
  std::weak_ptr<const NativeSceneMaterial> material;
  // Sorted, without repeats.
  std::vector<std::uint32_t> dependencies;
  std::uint64_t rejected = 0;
  std::uint32_t retries = 0;
};

inline constexpr std::size_t kNativeRememberedMaterialLimit = 16384;

struct NativeRetainedSceneStore {
  std::map<std::uint64_t, NativeSceneObjectEntry> objects;
  std::set<std::uint64_t> dirty_keys;
  NativeSceneInstanceList snapshot_instances;
  NativeSceneDrawPacks snapshot_draw_packs;
  // How many instances of `snapshot_instances` use each pair.
  std::map<NativeSceneAssetPair, std::uint64_t> snapshot_asset_counts;
  NativeSceneAssetPairs snapshot_asset_pairs = std::make_shared<const std::vector<NativeSceneAssetPair>>();
  NativeSceneInstancesByKey instances_by_key;
  std::atomic<NativeSceneSnapshotRef> latest_snapshot;
  std::uint64_t next_key = 1;
  std::shared_ptr<const NativeScenePassCameraMap> pass_cameras = std::make_shared<const NativeScenePassCameraMap>();
  std::atomic<NativeScenePublicationRef> publication;
  std::map<NativeSceneSourceKey, std::uint64_t> source_objects;
  NativeSceneSourceIndex source_index;
  std::set<NativeSceneSourceKey> dirty_sources;
  std::map<NativeRetainedDrawKey, std::weak_ptr<const NativeRetainedDraw>> retained_draws;
  NativeSceneGroupGeometryTable group_geometry;
  NativeSceneGroupMaterialTable group_materials;
  std::map<std::uint64_t, std::vector<std::weak_ptr<const NativeSceneMaterial>>> material_registry;
  std::map<std::uint32_t, std::weak_ptr<const NativeSceneMaterial>> remembered_materials;
  std::map<std::uint32_t, NativeSceneGroupCacheEntry> group_cache;
  std::map<std::uint32_t, std::set<std::uint32_t>> group_dependents;
  std::uint64_t observe_count = 0;
  std::uint64_t forget_count = 0;
  std::uint64_t dependent_drops = 0;
};

// Objects. Throw std::runtime_error on a refused description and
// std::out_of_range on an unknown key; a failure changes nothing.
void ValidateNativeSceneObject(const NativeSceneObjectDesc& desc);
std::uint64_t AddNativeSceneObject(NativeRetainedSceneStore& store, NativeSceneObjectDesc desc);
void UpdateNativeSceneObject(NativeRetainedSceneStore& store, std::uint64_t key, NativeSceneObjectDesc desc);
bool RemoveNativeSceneObject(NativeRetainedSceneStore& store, std::uint64_t key);
// No step of the renderer empties the store or takes a list of instances
// yet; the store is dropped whole and read object by object.
void ClearNativeSceneObjects(NativeRetainedSceneStore& store);
NativeSceneInstanceRef AcquireObservedSceneInstance(NativeRetainedSceneStore& store, std::uint64_t key);
NativeSharedVector<NativeSceneInstanceRef> AcquireNativeSceneInstances(NativeRetainedSceneStore& store,
                                                                       const std::vector<std::uint64_t>& keys);
// Sweeps expired group cache entries, remembered materials, retained draws
// and registry references; resets the forget count.
void PruneNativeSceneCaches(NativeRetainedSceneStore& store);

// Materials: the registered equal material or the candidate itself.
NativeSceneMaterialRef InternNativeSceneMaterial(NativeRetainedSceneStore& store, NativeSceneMaterialRef candidate);
void RememberNativeSceneMaterial(NativeRetainedSceneStore& store, std::uint32_t address,
                                 const NativeSceneMaterialRef& material);
NativeSceneMaterialRef FindRememberedNativeSceneMaterial(const NativeRetainedSceneStore& store, std::uint32_t address);

}  // namespace qel::native
