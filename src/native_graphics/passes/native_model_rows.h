#pragma once

// The rows of the models frame: the state many draws of one kind share (one
// per slot, material, geometry and skinned flag), with the material's
// constants carrying the pass camera and animation values, the constants
// objects may override, the capture of the material's binding for the pass
// and the batch descriptor a draw of the row is recorded with. Rows and the
// capture cache live in the builder from frame to frame. The thread that
// builds the models frame; the capture work runs through the sources'
// runner, under the renderer's bridge locks.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "native_graphics/bridge/scene/native_producer_records.h"
#include "native_graphics/materials/native_material_state.h"
#include "native_graphics/materials/native_scene_material_program.h"
#include "native_graphics/passes/native_full_frame_model_rows.h"
#include "native_graphics/passes/native_model_batches.h"
#include "native_graphics/passes/native_model_object_constants.h"
#include "native_graphics/resources/native_indexed_mesh.h"
#include "native_graphics/scene/native_pass_camera.h"
#include "native_graphics/scene/native_scene_material.h"
#include "native_graphics/scene/native_scene_pass_camera.h"
#include "native_graphics/scene/native_scene_recording.h"

namespace qel::native {

struct NativeSceneGroupMaterial;

// What one capture binds: a group material's program over a retained draw's
// input layout for the pass, with the row's constants (camera and
// animation written in; a skinned row's palette in "g_mWorldArray").
struct NativeModelCaptureRequest {
  std::shared_ptr<const NativeSceneGroupMaterial> program;
  std::shared_ptr<const NativeRetainedDraw> geometry;
  std::vector<NativeMaterialConstantRecord> constants;
  bool skinned = false;
  NativeDrawMaterialState pass_state;
  std::int32_t sampler_override = 0;
  // The pass targets' reversed depth: the binding takes the program's
  // reversed-depth vertex variant.
  std::uint8_t reversed_depth = 0;
  // Set: nothing is bound; the record's palette capture is this material
  // of the row captured with the row's constants, for the row's object
  // materials to be built from.
  NativeSceneMaterialRef base;
};

// A skinned row's material captured once with binding sets of its own:
// each frame's palette goes into a copy of it without binding the material
// again. One build at a time (a build writes the capture's sets).
class NativeModelPaletteCapture {
 public:
  virtual ~NativeModelPaletteCapture() = default;
  // The captured material with these constants' values over its own; throws
  // the palette build's refusals.
  virtual NativeSceneMaterialRef Build(std::span<const NativeNamedConstant> constants) = 0;
};

// What a capture gives the row.
struct NativeModelCaptureRecord {
  NativeSceneMaterialRef material;
  // The camera the binding found in the constants; none without one.
  std::optional<NativeSceneView> camera;
  // The material's world binding takes the guest's words transposed.
  bool world_transposed = false;
  // 1 when the binding took the reversed-depth vertex variant: its draws
  // never batch with those of the other variant.
  std::uint8_t pipelineVariant = 0;
  std::uint8_t blended = 0;
  // Skinned rows: the capture their palettes are built from; none: each
  // palette binds the material afresh.
  std::shared_ptr<NativeModelPaletteCapture> paletteCapture;
};

using NativeModelCaptureWork = std::function<NativeModelCaptureRecord(const NativeModelCaptureRequest&)>;

// The pass's animation values (water time, signal brightness); none when
// not valid.
using NativeModelPassAnimation = std::optional<NativeScenePassAnimation>;

struct NativeModelRowKey4 {
  std::uint32_t slot = 0;
  const void* material = nullptr;
  const void* geometry = nullptr;
  std::uint8_t skinned = 0;
  auto operator<=>(const NativeModelRowKey4&) const = default;
};

struct NativeModelCaptureEntry;

struct NativeModelRowState {
  struct ObjectMaterial {
    std::vector<NativeNamedConstant> constants;
    NativeSceneMaterialRef material;
    std::uint64_t lastFrame = 0;
    std::uint8_t finalized = 0;
    std::vector<std::shared_ptr<NativeSceneInstance>> waiting;
  };

  std::shared_ptr<const NativeSceneMaterialProgram> material;
  std::shared_ptr<const NativeRetainedDraw> geometry;
  std::shared_ptr<const NativeSceneGroupMaterial> program;
  std::vector<NativeMaterialConstantRecord> constants;
  std::vector<std::size_t> worldArrayConstants;
  NativeScenePassCamera camera{};
  NativeModelPassAnimation animation;
  std::uint8_t usesAnimation = 0;
  std::uint8_t stateAllowed = 1;
  std::uint8_t sameBackend = 1;
  std::uint64_t buildStamp = 0, frameStamp = 0;
  std::uint64_t uses = 0;
  std::uint8_t failed = 0;
  std::string failure;
  NativeModelCaptureRecord capture;
  // The cache entry `capture` came from, and whether the constants changed
  // since they were matched with it (rebuilt, or a moved camera written).
  NativeModelCaptureEntry* captureEntry = nullptr;
  std::uint8_t constantsChanged = 1;
  // The cache's erase epoch and the pass-state epoch `captureEntry` was
  // taken under: while both stand the entry is alive and matches.
  std::uint64_t captureEpoch = 0;
  std::uint64_t passStateEpoch = 0;
  NativeModelBatchDescriptor descriptor;
  std::uint8_t blended = 0;
  std::vector<std::uint32_t> constantSlots;
  std::uint64_t slotNameCount = 0;
  std::uint8_t objectConstantsCacheable = 1;
  std::unordered_map<std::uint64_t, std::vector<std::shared_ptr<ObjectMaterial>>> objectMaterials;
  std::uint64_t objectMaterialCount = 0;
  // What the cached object materials are built from: the capture of
  // `baseCaptureMaterial`, which is the row's captured material while they
  // stand.
  std::shared_ptr<NativeModelPaletteCapture> baseCapture;
  NativeSceneMaterialRef baseCaptureMaterial;
};

// One capture kept across rows: the key beyond the row's, the constants it
// was made from and what it made. The constants that hold the camera its
// material binds are marked dynamic when the camera can be rebuilt from
// them: a later row matches with other values in those alone.
struct NativeModelCaptureEntry {
  NativeDrawMaterialState pass_state;
  std::int32_t sampler_override = 0;
  std::uint8_t reversed_depth = 0;
  NativeFullFrameModelRowState constants;
  std::vector<NativeCameraBindingGroup> camera_bindings;
  NativeModelCaptureRecord record;
  std::uint64_t lastUse = 0;
};

struct NativeModelRowCaches {
  static constexpr std::size_t kRowCap = 4096;
  static constexpr std::size_t kCaptureCap = 16385;
  std::map<NativeModelRowKey4, NativeModelRowState> rows;
  std::map<NativeModelRowKey4, NativeModelCaptureEntry> captureCache;
  std::uint64_t captureClock = 0;
  std::uint64_t captureHits = 0, captureRuns = 0;
  // Advanced whenever entries of `captureCache` are erased.
  std::uint64_t captureEpoch = 1;
};

// The counters the row and instance steps add to.
struct NativeModelRowCounters {
  std::uint64_t resolves = 0, memoHits = 0, cacheHits = 0, captures = 0, palettes = 0;
  std::uint64_t reused = 0, derived = 0, rowsEligible = 0, rowsKept = 0;
  std::uint64_t objectConstants = 0, carried = 0, objectMaterialsMade = 0, objectMaterialsBuilt = 0;
  // Palettes built from their row's palette capture.
  std::uint64_t paletteCaptures = 0;
};

// What a row step needs of the view.
struct NativeModelRowContext {
  std::uint64_t buildCount = 0;
  std::uint64_t frameIndex = 0;
  std::uint64_t constantNameCount = 1;
  const std::vector<std::string>* constantNames = nullptr;
  NativeScenePassCamera camera{};
  NativeModelPassAnimation animation;
  NativeDrawMaterialState pass_state;
  // Advanced by the builder whenever the pass state differs from the last
  // build's.
  std::uint64_t passStateEpoch = 0;
  std::uint32_t colour_count = 1;
  std::int32_t sampler_override = 0;
  // The pass targets' reversed-depth flag.
  std::uint8_t reversed_depth = 0;
  std::array<float, 6> viewport{};
  std::array<std::int32_t, 4> scissor{};
  const NativeModelCaptureWork* capture = nullptr;
  const std::function<void(const std::function<void()>&)>* run = nullptr;
  bool reuse = true;
};

// Material work through the context's runner (under the renderer's bridge
// locks), or directly without one.
void RunNativeModelMaterialWork(const NativeModelRowContext& context, const std::function<void()>& work);

// The row of a draw brought up to date once per build. Throws the row's
// failure (kept for the rest of the build) or the capture's.
NativeModelRowState& UpdateNativeModelRow(NativeModelRowCaches& caches, const NativeModelRowContext& context,
                                          const std::shared_ptr<const NativeSceneGroupMaterial>& program,
                                          const std::shared_ptr<const NativeRetainedDraw>& geometry,
                                          std::uint32_t slot, bool skinned, NativeModelRowCounters& counters);

}  // namespace qel::native
