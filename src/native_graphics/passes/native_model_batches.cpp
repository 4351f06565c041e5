/*
 * Packs recorded model draws into batches and later replays the batches through the scene back
 * end. BatchNativeModelDraws chooses a visiting order and keeps one run open: a draw that matches
 * the run's first draw joins it, any other closes it through Flush and opens the next.
 * RecordNativeFullFrameModelBatches makes a view from each batch's descriptor and adds up the
 * results.
 */
#include "native_graphics/passes/native_model_batches.h"

#include "native_graphics/passes/native_model_draw_rows.h"

namespace qel::native {
namespace {

bool SameFloats(const NativeSceneMatrix& a, const NativeSceneMatrix& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// An empty run gives no batch. The run is cleared after it has been handed over, so the caller can
// go on filling the same vector; key and item stay 0 in a batch of the unsorted list.
void Flush(std::vector<NativeSceneInstanceRef>& pending, const NativeModelBatchDescriptor& descriptor, bool sorted,
           const NativeModelDrawReference& first, std::vector<NativeFullFrameModelBatch>& batches) {
  if (pending.empty()) return;
  NativeFullFrameModelBatch& batch = batches.emplace_back();
  batch.descriptor = descriptor;
  batch.instances = NativeSharedVector<NativeSceneInstanceRef>::FromVector(pending);
  batch.sorted = sorted ? 1 : 0;
  if (sorted) {
    batch.key = first.key;
    batch.item = first.item;
  }
  pending.clear();
}

}  // namespace

bool NativeModelDescriptorsMatch(const NativeModelBatchDescriptor& batch, const NativeModelBatchDescriptor& draw) {
  // Because of this shortcut a descriptor that holds a NaN still matches itself.
  if (&batch == &draw) return true;
  if (!SameFloats(batch.projection, draw.projection) || !SameFloats(batch.view, draw.view)) return false;
  // Flags 1 and 0 keep two draws apart; 0 and 0 match without a look at the view-projection
  // matrices.
  if (batch.viewProjectionValid == 1 && draw.viewProjectionValid != 0) {
    if (!SameFloats(batch.viewProjection, draw.viewProjection)) return false;
  } else if (batch.viewProjectionValid != draw.viewProjectionValid) {
    return false;
  }
  return batch.pipelineVariant == draw.pipelineVariant;
}

std::uint64_t BatchNativeModelDraws(std::span<const NativeModelDrawReference> references, bool sortedList,
                                    std::vector<NativeFullFrameModelBatch>& batches) {
  std::vector<std::uint32_t> order;
  if (sortedList) {
    order.resize(references.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  } else {
    std::vector<NativeModelRowKey> keys;
    keys.reserve(references.size());
    for (const NativeModelDrawReference& r : references) keys.push_back({r.slotPosition, r.drawWord, r.slot, r.pinned});
    order = OrderNativeModelRows(keys);
  }
  std::uint64_t draws = 0;
  std::vector<NativeSceneInstanceRef> pending;
  const NativeModelDrawReference* current = nullptr;
  for (const std::uint32_t index : order) {
    const NativeModelDrawReference& r = references[index];
    // Such a draw is not counted and does not close the run, so its neighbours can still join each
    // other.
    if (r.descriptor == nullptr) continue;
    // The comparison is with the run's first draw, whose descriptor, viewport and scissor
    // included, the whole batch takes. Three sorted draws of items 4, 4 and 5 with equal
    // descriptors become two batches, of two draws and one.
    const bool joins = current != nullptr && !pending.empty() &&
                       NativeModelDescriptorsMatch(*current->descriptor, *r.descriptor) &&
                       (!sortedList || r.item == current->item);
    if (!joins) {
      if (current != nullptr) Flush(pending, *current->descriptor, sortedList, *current, batches);
      current = &r;
    }
    pending.push_back(r.instance);
    ++draws;
  }
  // The last run has no following draw to close it, so it is flushed here.
  if (current != nullptr) Flush(pending, *current->descriptor, sortedList, *current, batches);
  return draws;
}

NativeSceneView MakeNativeModelBatchView(const NativeModelBatchDescriptor& descriptor) {
  NativeSceneView view;
  view.view = descriptor.view;
  view.projection = descriptor.projection;
  view.view_projection = descriptor.viewProjection;
  view.view_projection_engaged = descriptor.viewProjectionValid != 0;
  view.viewport = descriptor.viewport;
  view.scissor = descriptor.scissor;
  return view;
}

NativeSceneRecordResult RecordNativeFullFrameModelBatches(std::span<const NativeFullFrameModelBatch> batches,
                                                          NativeSceneRecordContext& context,
                                                          NativeRenderBackend& backend) {
  NativeSceneRecordResult total;
  // Declared outside the loop so that its storage serves one batch after another.
  std::vector<NativeSceneInstanceRef> instances;
  for (const NativeFullFrameModelBatch& batch : batches) {
    instances.assign(batch.instances.begin(), batch.instances.end());
    NativeSceneRecordResult one;
    RecordNativeSceneInstances(context, one, backend, instances, MakeNativeModelBatchView(batch.descriptor));
    total.drawn += one.drawn;
    total.culled += one.culled;
    total.draws += one.draws;
    total.instanced_draws += one.instanced_draws;
  }
  return total;
}

}  // namespace qel::native
