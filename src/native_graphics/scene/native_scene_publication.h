#pragma once

// Once per simulation step the frame hooks turn the store's changes into
// an immutable snapshot and bundle it with the other tables into a
// publication stored in the store's atomic slot. The render side loads the
// publication once per frame and reads it without locks. Every operation
// on the store expects the bridge mutex held (guest thread).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "native_graphics/scene/native_retained_scene_store.h"

namespace qel::native {

// Throws "native scene ticks must increase" (nothing changes) for a tick
// not above the latest snapshot's.
NativeSceneSnapshotRef BuildNativeSceneSnapshot(NativeRetainedSceneStore& store, std::uint64_t tick);

// The inputs are taken over; each is empty unless its owner is native
// (sources: qel_native_scene_sources_owned; membership, tree images and the
// producer's group orders: qel_native_scene_membership_owned).
NativeScenePublicationRef PublishNativeScene(
    NativeRetainedSceneStore& store, std::uint64_t tick, std::shared_ptr<const NativeSceneSources::Publication> sources,
    std::shared_ptr<const NativeSceneMembership::Publication> membership,
    std::map<std::uint32_t, std::shared_ptr<const NativeSceneTreeImage>> tree_images,
    std::map<std::uint32_t, std::shared_ptr<const std::vector<std::uint32_t>>> group_orders = {});

void PublishNativeSceneGroupGeometry(NativeRetainedSceneStore& store, std::uint32_t address, std::uint64_t identity,
                                     std::shared_ptr<const NativeRetainedDraw> geometry,
                                     std::optional<NativeSceneGeometryHandoff> handoff);
std::shared_ptr<const NativeSceneGroupGeometry> FindPublishedNativeSceneGroupGeometry(
    const NativeRetainedSceneStore& store, std::uint32_t address, std::uint64_t identity);
void PublishNativeSceneGroupMaterial(NativeRetainedSceneStore& store, std::uint32_t address, std::uint64_t identity,
                                     std::shared_ptr<const NativeSceneMaterialProgram> program,
                                     std::vector<NativeMaterialConstantRecord> constants,
                                     std::vector<NativeMaterialConstantValue> values = {});
std::shared_ptr<const NativeSceneGroupMaterial> FindPublishedNativeSceneGroupMaterial(
    const NativeRetainedSceneStore& store, std::uint32_t address, std::uint64_t identity);

// Drops group geometry and materials whose (address, identity) the
// sources' group table no longer holds; chunks that keep every entry stay
// shared. No table (null) drops everything.
void PruneStaleNativeScenePublications(NativeRetainedSceneStore& store, const NativeSceneGroupTable* sources);

// By object key; the draws find their instances by source (no caller yet).
NativeSceneInstanceRef FindPublishedSceneObject(const NativeScenePublication& publication, std::uint64_t key);

// Derived instances of published ones, owned by the caller.
struct NativeSceneInstanceCache {
  struct Entry {
    NativeSceneInstanceRef source;
    NativeSceneInstanceRef derived;
    std::uint64_t stamp = 0;
  };
  std::uint64_t misses = 0;
  std::uint64_t hits = 0;
  std::map<const NativeSceneInstance*, Entry> entries;
  std::uint64_t stamp = 0;
};

// The source's published instance, drawn with `material` at `world`: the
// published instance itself when nothing differs; empty when the source
// has no usable published instance.
NativeSceneInstanceRef CreatePublishedNativeSceneInstance(const NativeScenePublication& publication,
                                                          const NativeSceneSourceRef& source,
                                                          const std::shared_ptr<const NativeRetainedDraw>& geometry,
                                                          const NativeSceneMaterialRef& material,
                                                          const NativeSceneMatrix& world,
                                                          NativeSceneInstanceCache* cache);
// The same with the material and its world in one record, without a cache.
NativeSceneInstanceRef CreatePublishedNativeSceneInstance(const NativeScenePublication& publication,
                                                          const NativeSceneSourceRef& source,
                                                          const std::shared_ptr<const NativeRetainedDraw>& geometry,
                                                          const NativeSceneMaterialRecord& record);

}  // namespace qel::native
