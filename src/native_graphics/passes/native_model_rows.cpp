/*
 * Keeps the shared state of model draws current, so a row's constants are filled and its material
 * bound only when something they depend on has changed. UpdateNativeModelRow finds or makes the
 * row, fills or patches its constants, then has Capture pick a binding and Describe turn it into a
 * batch descriptor. Work is avoided by stamps: a build count on the row, a flag for changed
 * constants, and two epochs that vouch for the row's pointer into the capture cache. A step that
 * throws leaves the row emptied and marked failed for that build, and the next build starts it
 * afresh.
 */
#include "native_graphics/passes/native_model_rows.h"

#include <cstring>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "native_graphics/bridge/scene/native_pass_constants.h"
#include "native_graphics/bridge/scene/native_static_world_draw.h"
#include "native_graphics/scene/native_scene_snapshot.h"

namespace qel::native {
namespace {

// A material whose overrides write this state makes its row ineligible, whatever value it writes.
constexpr std::uint32_t kScissorStateId = 200;

// The two accepted classes differ in bit 2 (1 & 2 is 0, 3 & 2 is 2), which ComputeConstantSlots
// uses to tell them apart.
bool GlobalFloatClass(std::uint32_t register_class) { return register_class == 1 || register_class == 3; }

bool IsAnimationName(std::string_view name) { return name == "m_WaterTime" || name == "g_SignalBrightness"; }

// Bytes are compared, not floats: 0.0 and -0.0 count as different, which only costs rewriting the
// camera constants.
bool SameMatrix(const NativeMatrix& a, const NativeMatrix& b) {
  return std::memcmp(a.data(), b.data(), sizeof(NativeMatrix)) == 0;
}

bool SameCamera(const NativeScenePassCamera& a, const NativeScenePassCamera& b) {
  return SameMatrix(a.projection, b.projection) && SameMatrix(a.view, b.view) &&
         SameMatrix(a.view_projection, b.view_projection);
}

// The row constants a capture was made from, marked as the cache's match
// reads them: the camera constants the captured material binds are dynamic
// when the camera can be rebuilt from them.
void StoreCaptureConstants(NativeModelCaptureEntry& entry, const std::vector<NativeMaterialConstantRecord>& constants) {
  entry.camera_bindings.clear();
  if (entry.record.material) entry.camera_bindings = NativeStaticDrawBindings(*entry.record.material);
  entry.constants.parameters = constants;
  entry.constants.dynamic.clear();
  // Without camera bindings the recovery is not tried, and the dynamic marks are kept only when it
  // gave a camera. Otherwise a later row has no constants in which it may differ.
  entry.constants.has_dynamic =
      !entry.camera_bindings.empty() &&
      RecoverNativeCameraFromConstants(entry.camera_bindings, constants, &entry.constants.dynamic).has_value();
  if (!entry.constants.has_dynamic) entry.constants.dynamic.clear();
}

// Bytewise first: the states of one pass are built alike, so the common
// case costs one compare.
bool SamePassState(const NativeDrawMaterialState& a, const NativeDrawMaterialState& b) {
  // Equal states can differ in padding bytes, so a failed byte compare still falls back to the
  // member compare.
  static_assert(std::is_trivially_copyable_v<NativeDrawMaterialState>);
  return std::memcmp(&a, &b, sizeof(a)) == 0 || a == b;
}

// Dropping the program makes the next build rebuild the constants instead of keeping them. The
// failure text and the entry in the capture cache are left alone.
void ResetFailedRow(NativeModelRowState& row) {
  row.program.reset();
  row.constants.clear();
  row.worldArrayConstants.clear();
  row.constantSlots.clear();
  row.slotNameCount = 0;
  row.objectMaterials.clear();
  row.objectMaterialCount = 0;
  row.baseCapture.reset();
  row.baseCaptureMaterial.reset();
  row.capture = {};
  row.captureEntry = nullptr;
  row.constantsChanged = 1;
}

// Drops object materials that only this row still holds and that went unused for a whole frame:
// one last used in frame 10 survives frame 11 and goes in frame 12. It must run before the row's
// frame stamp is advanced, since an equal stamp means this frame's pruning is done.
void PruneObjectMaterials(NativeModelRowState& row, std::uint64_t frameIndex) {
  if (row.frameStamp == frameIndex || row.objectMaterialCount == 0) return;
  for (auto bucket = row.objectMaterials.begin(); bucket != row.objectMaterials.end();) {
    std::vector<std::shared_ptr<NativeModelRowState::ObjectMaterial>>& list = bucket->second;
    for (auto it = list.begin(); it != list.end();) {
      if (it->use_count() == 1 && (*it)->lastFrame + 1 < frameIndex) {
        it = list.erase(it);
        --row.objectMaterialCount;
      } else {
        ++it;
      }
    }
    bucket = list.empty() ? row.objectMaterials.erase(bucket) : std::next(bucket);
  }
}

// The program is cleared first and set again only at the end, so a throw midway can't leave
// half-filled constants looking like a finished set.
void RebuildConstants(NativeModelRowState& row, const NativeModelRowContext& context,
                      const std::shared_ptr<const NativeSceneGroupMaterial>& program, bool skinned) {
  row.program.reset();
  row.worldArrayConstants.clear();
  row.slotNameCount = 0;
  row.constantsChanged = 1;
  row.constants = NativeGroupMaterialPassConstants(*program);
  bool animated = false;
  for (std::size_t i = 0; i < row.constants.size(); ++i) {
    NativeMaterialConstantRecord& constant = row.constants[i];
    // A constant taken by the camera write is not considered for animation or the palette.
    if (WriteNativePassCameraConstant(context.camera, constant)) continue;
    if (GlobalFloatClass(constant.register_class) && IsAnimationName(constant.name)) {
      if (!context.animation) throw std::runtime_error("native full-frame model material needs the world animation");
      ApplyNativePassAnimationConstant(*context.animation, constant);
      animated = true;
    }
    // Indices rather than pointers are kept; they hold until the constants are next rebuilt or
    // reset.
    if (skinned && constant.name == "g_mWorldArray") row.worldArrayConstants.push_back(i);
  }
  row.usesAnimation = animated ? 1 : 0;
  row.program = program;
  row.animation = context.animation;
  row.camera = context.camera;
}

// Finds which constants an object may override. The result is reused while the name count stands,
// so a changed name list has to arrive with a different count; a rebuild zeroes the row's count to
// force a fresh pass.
void ComputeConstantSlots(NativeModelRowState& row, const NativeModelRowContext& context) {
  if (row.slotNameCount == context.constantNameCount) return;
  row.constantSlots.clear();
  row.objectConstantsCacheable = 1;
  for (std::size_t i = 0; i < row.constants.size(); ++i) {
    const NativeMaterialConstantRecord& constant = row.constants[i];
    if (!GlobalFloatClass(constant.register_class) || constant.bytes.size() < 16) continue;
    bool listed = false;
    if (context.constantNames != nullptr) {
      for (const std::string& name : *context.constantNames) listed = listed || name == constant.name;
    }
    if (!listed) continue;
    row.constantSlots.push_back(static_cast<std::uint32_t>(i));
    for (std::size_t j = 0; j < row.constants.size(); ++j) {
      // A second constant of the same name and the same bit 2 makes the row's object constants
      // uncacheable. Two records of class 1 clash, while class 1 beside class 3 does not.
      if (j != i && row.constants[j].name == constant.name &&
          (row.constants[j].register_class & 2u) == (constant.register_class & 2u)) {
        row.objectConstantsCacheable = 0;
      }
    }
  }
  row.slotNameCount = context.constantNameCount;
}

// Tries three ways, cheapest first: the entry the row already points to, then a cache lookup
// matched on pass state and constants, and last a new capture that replaces the key's entry.
void Capture(NativeModelRowCaches& caches, NativeModelRowState& row, const NativeModelRowKey4& key,
             const NativeModelRowContext& context, const std::shared_ptr<const NativeRetainedDraw>& geometry,
             bool skinned, NativeModelRowCounters& counters) {
  // The epoch tests must come before the entry is read through: an erase from the cache advances
  // the epoch, and the pointer may then dangle. The pass-state epoch stands in for comparing the
  // whole state.
  if (row.captureEntry != nullptr && row.constantsChanged == 0 && row.captureEpoch == caches.captureEpoch &&
      row.passStateEpoch == context.passStateEpoch && row.captureEntry->sampler_override == context.sampler_override &&
      row.captureEntry->reversed_depth == context.reversed_depth) {
    // Nothing the entry was matched on changed since the last build.
    row.captureEntry->lastUse = caches.captureClock;
    ++caches.captureHits;
    ++counters.cacheHits;
    return;
  }
  const auto found = caches.captureCache.find(key);
  NativeModelCaptureEntry* candidate = nullptr;
  if (found != caches.captureCache.end() && SamePassState(found->second.pass_state, context.pass_state) &&
      found->second.sampler_override == context.sampler_override &&
      found->second.reversed_depth == context.reversed_depth) {
    candidate = &found->second;
    candidate->lastUse = caches.captureClock;
  }
  // The entry this row took before, with the constants it was matched
  // with: the match would give the same answer.
  const bool unchanged = candidate != nullptr && candidate == row.captureEntry && row.constantsChanged == 0;
  // Rebuilt from the row's constants, which hold the pass camera: the
  // descriptor takes the row's camera.
  NativeConstantCamera rebuilt;
  // The unchanged case arises when an epoch moved but this row's entry survived, for example
  // because another entry was erased. The row then already holds the record and needs no copy.
  if (candidate != nullptr &&
      (unchanged ||
       MatchNativeFullFrameModelRow(candidate->constants, row.constants, &candidate->camera_bindings, rebuilt))) {
    if (!unchanged) row.capture = candidate->record;
    row.captureEntry = candidate;
    row.constantsChanged = 0;
    row.captureEpoch = caches.captureEpoch;
    row.passStateEpoch = context.passStateEpoch;
    ++caches.captureHits;
    ++counters.cacheHits;
    return;
  }
  if (context.capture == nullptr || !*context.capture) {
    throw std::runtime_error("native full-frame model row has no capture");
  }
  NativeModelCaptureRequest request;
  request.program = row.program;
  request.geometry = geometry;
  request.constants = row.constants;
  request.skinned = skinned;
  request.pass_state = context.pass_state;
  request.sampler_override = context.sampler_override;
  request.reversed_depth = context.reversed_depth;
  NativeModelCaptureRecord record;
  if (context.colour_count == 0) throw std::runtime_error("native full-frame model pass has no color target");
  // The record is filled through a reference and read right afterwards, so the runner has to
  // finish the work before it returns.
  RunNativeModelMaterialWork(context, [&] { record = (*context.capture)(request); });
  // An entry that fitted the pass but not the constants counts as a capture; no fitting entry at
  // all counts as a resolve.
  if (candidate != nullptr) {
    ++counters.captures;
  } else {
    ++counters.resolves;
  }
  ++caches.captureRuns;
  row.capture = record;
  // There is one entry per key, so a capture for another pass state overwrites the former one in
  // place. Map nodes don't move on insertion, which keeps the pointers held by other rows valid,
  // and the erase epoch need not advance.
  NativeModelCaptureEntry& entry = caches.captureCache[key];
  entry.pass_state = context.pass_state;
  entry.sampler_override = context.sampler_override;
  entry.reversed_depth = context.reversed_depth;
  entry.record = std::move(record);
  // Has to follow the record's assignment, because the camera bindings are read from the entry's
  // own material.
  StoreCaptureConstants(entry, row.constants);
  entry.lastUse = caches.captureClock;
  row.captureEntry = &entry;
  row.constantsChanged = 0;
  row.captureEpoch = caches.captureEpoch;
  row.passStateEpoch = context.passStateEpoch;
}

// Runs even after a cache hit, since viewport, scissor and camera can change without a new
// capture. The captured camera only tells whether there is one; without it the matrices are
// identity and marked invalid.
void Describe(NativeModelRowState& row, const NativeModelRowContext& context) {
  NativeModelBatchDescriptor& d = row.descriptor;
  if (row.capture.camera) {
    d.projection = row.camera.projection;
    d.view = row.camera.view;
    d.viewProjection = row.camera.view_projection;
    d.viewProjectionValid = 1;
  } else {
    constexpr NativeSceneMatrix kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    d.projection = d.view = d.viewProjection = kIdentity;
    d.viewProjectionValid = 0;
  }
  d.viewport = context.viewport;
  d.scissor = context.scissor;
  d.pipelineVariant = row.capture.pipelineVariant;
  row.blended = row.capture.blended;
}

}  // namespace

void RunNativeModelMaterialWork(const NativeModelRowContext& context, const std::function<void()>& work) {
  if (context.run != nullptr && *context.run) {
    (*context.run)(work);
  } else {
    work();
  }
}

NativeModelRowState& UpdateNativeModelRow(NativeModelRowCaches& caches, const NativeModelRowContext& context,
                                          const std::shared_ptr<const NativeSceneGroupMaterial>& program,
                                          const std::shared_ptr<const NativeRetainedDraw>& geometry,
                                          std::uint32_t slot, bool skinned, NativeModelRowCounters& counters) {
  if (!program || !program->program || !geometry) throw std::runtime_error("native full-frame model row has no sources");
  // Keyed by the inner program's address, so group materials sharing one program share a row; the
  // kept test below then compares the group material itself.
  const NativeModelRowKey4 key{slot, program->program.get(), geometry.get(), static_cast<std::uint8_t>(skinned)};
  auto [it, inserted] = caches.rows.try_emplace(key);
  NativeModelRowState& row = it->second;
  if (inserted) {
    // Owning the material and geometry keeps their addresses, which form the key, from being
    // reused by other objects while the row lives.
    row.material = program->program;
    row.geometry = geometry;
    row.stateAllowed = 1;
    for (const NativeMaterialStateOverride& write : program->program->state_overrides) {
      if (write.id == kScissorStateId) row.stateAllowed = 0;
    }
    row.sameBackend = program->program->backend != nullptr && program->program->backend == geometry->backend() ? 1 : 0;
  }
  // Later draws in the same build get the row as it stands, or its stored failure thrown again.
  // New rows are stamped 0, so build counts have to start above 0.
  if (row.buildStamp == context.buildCount) {
    if (row.failed != 0) throw std::runtime_error(row.failure);
    return row;
  }
  PruneObjectMaterials(row, context.frameIndex);
  row.buildStamp = context.buildCount;
  row.frameStamp = context.frameIndex;
  row.uses = 0;
  row.failed = 0;
  // An ineligible row comes back without an exception and without being filled, so a caller has to
  // check both flags before using its capture or descriptor.
  if (row.stateAllowed == 0 || row.sameBackend == 0) return row;
  ++counters.rowsEligible;
  try {
    const bool kept = context.reuse && row.program == program && !row.constants.empty() &&
                      (row.usesAnimation == 0 || row.animation == context.animation);
    if (kept) {
      // A moved camera patches the kept constants in place. If the material has no camera
      // constant, nothing is marked changed and Capture can still take its shortest path.
      if (!SameCamera(row.camera, context.camera)) {
        for (NativeMaterialConstantRecord& constant : row.constants) {
          if (GlobalFloatClass(constant.register_class) && WriteNativePassCameraConstant(context.camera, constant)) {
            row.constantsChanged = 1;
          }
        }
        row.camera = context.camera;
      }
      ++counters.rowsKept;
    } else {
      RebuildConstants(row, context, program, skinned);
    }
    ComputeConstantSlots(row, context);
    Capture(caches, row, key, context, geometry, skinned, counters);
    Describe(row, context);
  } catch (const std::exception& error) {
    // The build stamp is already set, so the stored text answers the row's other draws in this
    // build, while the first caller receives the original exception.
    row.failed = 1;
    row.failure = error.what();
    ResetFailedRow(row);
    throw;
  }
  return row;
}

}  // namespace qel::native
