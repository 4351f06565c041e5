#pragma once

// Recording one item list of the models frame: each item's pose chosen
// (interpolated between ticks or not), posed into batch worlds and a bone
// palette, compared with what was recorded before, its previous values
// kept for motion vectors; its draws walked through their rows and made
// into scene instances (rigid ones kept while nothing changed, object
// constants specialising the row's material, skinned palettes written into
// "g_mWorldArray"); the drawn items' draws batched, and moving models
// given velocity draws. Every item is contained: a throw drops that item
// alone ("models_failed"). The thread that builds the models frame.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "native_graphics/passes/native_model_batches.h"
#include "native_graphics/passes/native_model_frame_caches.h"
#include "native_graphics/passes/native_model_gather.h"
#include "native_graphics/passes/native_model_item_states.h"
#include "native_graphics/passes/native_model_rows.h"
#include "native_graphics/post/native_motion_vector_pass.h"

namespace qel::native {

struct NativeModelRecordingCounters {
  std::uint64_t drawn = 0, draws = 0, blended = 0, failed = 0, missingGeometry = 0;
  std::uint64_t scissorDeclines = 0, paletteDeclines = 0;
};

// What one recording call reads and the builder state it updates.
struct NativeModelRecording {
  NativeModelBuildState* build = nullptr;
  NativeModelRowCaches* rows = nullptr;
  NativeFullFrameModelsState* poses = nullptr;
  std::uint64_t* instanceSerial = nullptr;
  const NativeModelRowContext* row = nullptr;
  // Per entry, its object constants of the view (null: none in force).
  const NativeModelObjectConstants* objectConstants = nullptr;
  // The interned form of a new object material; empty: kept as made.
  std::function<NativeSceneMaterialRef(NativeSceneMaterialRef)> intern;
  NativeModelInterpolation interpolation;
  std::uint32_t paletteBones = 68;
  bool recordDeclines = false;
  bool motionVectors = false;
};

struct NativeModelRecordingOutput {
  NativeModelRecordingCounters counters;
  NativeModelRowCounters rows;
  std::vector<NativeModelDecline> declines;
  std::vector<NativeFullFrameModelBatch> batches;
  NativeMotionVelocityDraws velocity;
};

// One list (`second`: the depth-sorted list); `states` has one pointer per
// item, null for an item not drawn.
void RecordNativeModelItems(const NativeModelRecording& recording,
                            std::span<const NativeFullFrameModelGatherItem> items,
                            std::span<NativeFullFrameModelItemState* const> states, bool second,
                            NativeModelRecordingOutput& out);

// The 64-bit hash of object constants a row caches object materials under.
std::uint64_t HashNativeObjectConstants(std::span<const NativeNamedConstant> constants);

}  // namespace qel::native
