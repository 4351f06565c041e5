#pragma once

// The models frame the full-frame models build makes for one view, and the
// records it is built from: the per-draw state, the grouped draw and the
// items. Plain data with the release and move rules
// the build relies on; the thread that builds the models frame.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "native_graphics/passes/native_model_batches.h"
#include "native_graphics/scene/native_pass_camera.h"

namespace qel::native {

class NativeSceneMaterial;
struct NativeModelLayout;
struct NativeRenderEntry;
struct NativeSceneInstance;
struct NativeSceneSnapshot;

// The state one draw of an item is recorded with. Made with identity
// matrices, every list and reference empty and its constant-slot map made
// with 8 buckets at a load factor of at most 1.
struct NativeFullFrameModelDrawState {
  NativeFullFrameModelDrawState();

  // Released in reverse order: the map first, then the lists, the
  // references and the name.
  NativeCameraMatrix world;
  NativeCameraMatrix view;
  NativeCameraMatrix projection;
  std::string name;
  std::shared_ptr<const NativeSceneMaterialProgram> program;
  std::shared_ptr<const NativeSceneMaterial> material;
  std::vector<std::uint32_t> textures;
  std::vector<NativeMaterialConstantRecord> constants;
  // Constant name to the slot it was last written at.
  std::unordered_map<std::string, std::uint32_t> constant_slots;
};

// Draws of one item that share a material, drawn as one group. Moving
// carries the references, lists and scalars; a record moved onto itself
// keeps everything.
struct NativeFullFrameModelGroupedDraw {
  NativeFullFrameModelGroupedDraw() = default;
  NativeFullFrameModelGroupedDraw(NativeFullFrameModelGroupedDraw&&) noexcept = default;
  NativeFullFrameModelGroupedDraw& operator=(NativeFullFrameModelGroupedDraw&& other) noexcept;
  NativeFullFrameModelGroupedDraw(const NativeFullFrameModelGroupedDraw&) = delete;
  NativeFullFrameModelGroupedDraw& operator=(const NativeFullFrameModelGroupedDraw&) = delete;

  // Released in reverse order: the lists first, then the references.
  std::shared_ptr<const NativeSceneInstance> instance;
  std::shared_ptr<const NativeSceneMaterialProgram> program;
  std::shared_ptr<const NativeSceneMaterial> material;
  std::vector<std::uint32_t> draws;
  std::vector<NativeCameraMatrix> worlds;
  std::vector<NativeCameraMatrix> palette;
  std::vector<NativeMaterialConstantRecord> constants;
  std::vector<std::uint32_t> objects;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::uint32_t sequence = 0;
  std::uint16_t bucket = 0;
  std::uint8_t blended = 0;
};

// One item of a models frame.
struct NativeFullFrameModelItem {
  std::shared_ptr<const NativeSceneInstance> instance;
  std::shared_ptr<const NativeSceneSnapshot> snapshot;
  std::uint8_t blended = 0;
  std::uint16_t bucket = 0;
  std::uint32_t sequence = 0;
};

// A registry entry the build took, with what it holds of it.
struct NativeFullFrameModelEntry {
  std::uint32_t object = 0;
  std::shared_ptr<const NativeRenderEntry> entry;
  std::shared_ptr<const NativeModelLayout> layout;
};

struct NativeFullFrameModelMaterialEntry {
  std::uint64_t key = 0;
  std::shared_ptr<const NativeSceneMaterial> material;
};

// Coverage the build observed: a guest object and what became of it.
struct NativeFullFrameModelObservation {
  std::uint32_t object = 0;
  std::uint32_t outcome = 0;
};

class NativeFullFrameModelFrame final {
 public:
  NativeFullFrameModelFrame() = default;
  // Releases the entries (with their references) first, then the
  // attachments, then the materials' references, then the other lists.
  ~NativeFullFrameModelFrame();
  NativeFullFrameModelFrame(const NativeFullFrameModelFrame&) = delete;
  NativeFullFrameModelFrame& operator=(const NativeFullFrameModelFrame&) = delete;

  std::vector<NativeFullFrameModelEntry> entries;
  std::vector<NativeFullFrameModelEntry> attachments;
  std::vector<NativeFullFrameModelMaterialEntry> materials;
  std::vector<NativeFullFrameModelGroupedDraw> records;
  std::vector<NativeFullFrameModelObservation> observed;
  std::vector<NativeFullFrameModelObservation> declined;
  std::vector<NativeFullFrameModelItem> items;
  std::vector<std::shared_ptr<const NativeSceneInstance>> instances;
  // The opaque list's batches, each recorded with its own camera.
  std::vector<NativeFullFrameModelBatch> batches;
};

}  // namespace qel::native
