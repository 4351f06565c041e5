#pragma once

// The immutable records the render side reads without locks: a scene
// snapshot (every retained object's instance for one tick), the per-group
// geometry and material tables, and the publication that bundles them.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "native_graphics/materials/native_scene_material_program.h"
#include "native_graphics/native_shared_vector.h"
#include "native_graphics/scene/native_scene_membership.h"
#include "native_graphics/scene/native_scene_object.h"
#include "native_graphics/scene/native_scene_pass_camera.h"
#include "native_graphics/scene/native_scene_sources.h"
#include "native_graphics/scene/native_scene_sources_view.h"

namespace qel::native {

struct NativeSceneTreeImage;

// Snapshot order: (order, key).
using NativeSceneOrderKey = std::array<std::uint64_t, 2>;
using NativeSceneInstanceList = NativeSharedVector<std::pair<NativeSceneOrderKey, NativeSceneInstanceRef>>;
using NativeSceneInstancesByKey = NativeSharedVector<std::pair<std::uint64_t, NativeSceneInstanceRef>>;
using NativeSceneSourceIndex = NativeSharedVector<std::pair<NativeSceneSourceKey, NativeSceneInstanceRef>>;

inline NativeSceneOrderKey NativeSceneOrderOf(const NativeSceneInstance& instance) {
  return {instance.desc.order, instance.key};
}

// What recording reads of a visible instance, kept flat beside the instance
// list: a frame's pass over thousands of instances then reads contiguous
// chunks instead of one separate allocation per instance. The pointers stay
// valid while the snapshot's instance list holds the instances.
struct NativeSceneDrawRecord {
  NativeSceneMatrix world{};
  const NativeRetainedDraw* geometry = nullptr;
  const NativeSceneMaterial* material = nullptr;
  // The instance's bounds; null for none.
  const NativeSceneBounds* bounds = nullptr;
};
using NativeSceneDrawRecordList = NativeSharedVector<std::pair<NativeSceneOrderKey, NativeSceneDrawRecord>>;

inline std::pair<NativeSceneOrderKey, NativeSceneDrawRecord> NativeSceneDrawRecordOf(
    const NativeSceneInstance& instance) {
  const NativeSceneObjectDesc& desc = instance.desc;
  return {NativeSceneOrderOf(instance), NativeSceneDrawRecord{desc.world, desc.geometry.get(), desc.material.get(),
                                                              desc.bounds ? &*desc.bounds : nullptr}};
}

// A geometry and a material that instances draw with.
using NativeSceneAssetPair = std::pair<const NativeRetainedDraw*, const NativeSceneMaterial*>;
using NativeSceneAssetPairs = std::shared_ptr<const std::vector<NativeSceneAssetPair>>;

inline NativeSceneAssetPair NativeSceneAssetPairOf(const NativeSceneInstance& instance) {
  return {instance.desc.geometry.get(), instance.desc.material.get()};
}

struct NativeSceneSnapshot {
  std::uint64_t tick = 0;
  NativeSceneInstanceList instances;
  // One per visible instance, in the same order.
  NativeSceneDrawRecordList draw_records;
  // Every pair the instances use, visible or not, each once; null when the
  // snapshot was made without its draw records.
  NativeSceneAssetPairs asset_pairs;
};
using NativeSceneSnapshotRef = std::shared_ptr<const NativeSceneSnapshot>;

// The group's guest geometry bindings, installed by the scene queue's hand-off.
using NativeSceneGeometryHandoff = std::array<std::uint32_t, 7>;

struct NativeSceneGroupGeometry {
  std::uint32_t address = 0;
  std::uint64_t identity = 0;
  std::shared_ptr<const NativeRetainedDraw> geometry;
  std::optional<NativeSceneGeometryHandoff> handoff;
};

struct NativeSceneGroupMaterial {
  std::uint32_t address = 0;
  std::uint64_t identity = 0;
  std::shared_ptr<const NativeSceneMaterialProgram> program;
  std::vector<NativeMaterialConstantRecord> constants;
};

using NativeSceneGroupGeometryTable = NativeSharedVector<std::shared_ptr<const NativeSceneGroupGeometry>>;
using NativeSceneGroupMaterialTable = NativeSharedVector<std::shared_ptr<const NativeSceneGroupMaterial>>;
using NativeScenePassCameraMap = std::map<std::uint32_t, NativeScenePassCamera>;

struct NativeScenePublication {
  // Empty unless the scene sources are owned natively.
  std::shared_ptr<const NativeSceneSources::Publication> sources;
  // Empty unless membership is owned natively.
  std::shared_ptr<const NativeSceneMembership::Publication> membership;
  std::map<std::uint32_t, std::shared_ptr<const NativeSceneTreeImage>> tree_images;
  NativeSceneSnapshotRef snapshot;
  NativeSceneInstancesByKey instances_by_key;
  NativeSceneSourceIndex source_index;
  NativeSceneGroupGeometryTable group_geometry;
  NativeSceneGroupMaterialTable group_materials;
  std::shared_ptr<const NativeScenePassCameraMap> pass_cameras;
  // World -> its static groups in the producer's order; a world without
  // one is drawn ungrouped.
  std::map<std::uint32_t, std::shared_ptr<const std::vector<std::uint32_t>>> group_orders;
};
using NativeScenePublicationRef = std::shared_ptr<const NativeScenePublication>;

}  // namespace qel::native
