#pragma once

// The models frame's batches: runs of recorded draws that share one pass
// camera and pipeline variant, recorded by the scene back end as one
// instanced snapshot. The opaque list is reordered to bring equal slots
// together (blended draws keep their place); in the sorted list a batch
// never spans two items, so back-to-front order survives. The thread that
// records the full frame.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "native_graphics/native_shared_vector.h"
#include "native_graphics/scene/native_scene_object.h"
#include "native_graphics/scene/native_scene_recording.h"

namespace qel::native {

class NativeRenderBackend;

struct NativeModelBatchDescriptor {
  NativeSceneMatrix projection{};
  NativeSceneMatrix view{};
  NativeSceneMatrix viewProjection{};
  std::uint8_t viewProjectionValid = 0;
  // x, y, width, height, minimum depth, maximum depth; then the scissor.
  std::array<float, 6> viewport{};
  std::array<std::int32_t, 4> scissor{};
  std::uint8_t pipelineVariant = 0;
};

// Identity first; then the matrices float by float (a NaN never equal,
// +0 equal to -0), the view-projection only when both carry one, and the
// pipeline variant. The viewport is not compared.
bool NativeModelDescriptorsMatch(const NativeModelBatchDescriptor& batch, const NativeModelBatchDescriptor& draw);

struct NativeFullFrameModelBatch {
  NativeModelBatchDescriptor descriptor;
  NativeSharedVector<NativeSceneInstanceRef> instances;
  std::uint8_t sorted = 0;
  std::uint16_t key = 0;
  std::uint32_t item = 0;
};

// One recorded draw of an item, with its row's ordering key.
struct NativeModelDrawReference {
  std::uint32_t item = 0;
  const NativeModelBatchDescriptor* descriptor = nullptr;
  NativeSceneInstanceRef instance;
  std::uint32_t slotPosition = 0;
  std::uint32_t drawWord = 0;
  std::uint32_t slot = 0;
  std::uint8_t pinned = 0;
  // The item's depth key, for the sorted list.
  std::uint16_t key = 0;
};

// Appends the list's batches; returns the draws placed.
std::uint64_t BatchNativeModelDraws(std::span<const NativeModelDrawReference> references, bool sortedList,
                                    std::vector<NativeFullFrameModelBatch>& batches);

NativeSceneView MakeNativeModelBatchView(const NativeModelBatchDescriptor& descriptor);

// Records every batch in order; exceptions of the recording propagate.
NativeSceneRecordResult RecordNativeFullFrameModelBatches(std::span<const NativeFullFrameModelBatch> batches,
                                                          NativeSceneRecordContext& context,
                                                          NativeRenderBackend& backend);

}  // namespace qel::native
