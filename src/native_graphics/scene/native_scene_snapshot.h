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
#include "native_graphics/scene/native_scene_draw_pack.h"
#include "native_graphics/scene/native_scene_membership.h"
#include "native_graphics/scene/native_scene_object.h"
#include "native_graphics/scene/native_scene_pass_camera.h"
#include "native_graphics/scene/native_scene_sources.h"
#include "native_graphics/scene/native_scene_sources_view.h"

namespace qel::native {

struct NativeSceneTreeImage;

using NativeSceneInstancesByKey = NativeSharedVector<std::pair<std::uint64_t, NativeSceneInstanceRef>>;
using NativeSceneSourceIndex = NativeSharedVector<std::pair<NativeSceneSourceKey, NativeSceneInstanceRef>>;

inline NativeSceneOrderKey NativeSceneOrderOf(const NativeSceneInstance& instance) {
  return {instance.desc.order, instance.key};
}

using NativeSceneAssetPairs = std::shared_ptr<const std::vector<NativeSceneAssetPair>>;

struct NativeSceneSnapshot {
  std::uint64_t tick = 0;
  NativeSceneInstanceList instances;
  // One per chunk of `instances`, in the same order.
  NativeSceneDrawPacks draw_packs;
  // Every pair the instances use, visible or not, each once; null when the
  // snapshot was made without its draw packs.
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
  // A model-pass material's constant values, one per slot of its layout;
  // the retained store's materials keep `constants` instead.
  std::vector<NativeMaterialConstantValue> values;
};

// The constants the passes bind a group material with, in guest byte
// order: a model-pass material's values as records (class: pixel 2,
// global +1), else the preload's constants.
inline std::vector<NativeMaterialConstantRecord> NativeGroupMaterialPassConstants(
    const NativeSceneGroupMaterial& material) {
  if (material.values.empty()) return material.constants;
  std::vector<NativeMaterialConstantRecord> records;
  records.reserve(material.values.size());
  for (const NativeMaterialConstantValue& value : material.values) {
    const std::uint32_t register_class = (value.stage != 0 ? 2u : 0u) + (value.global != 0 ? 1u : 0u);
    records.push_back(
        {register_class, value.name, value.bytes, 0, NativeConstantRefreshedPerFrame(register_class, value.name)});
  }
  return records;
}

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
