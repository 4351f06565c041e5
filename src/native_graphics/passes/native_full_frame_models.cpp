#include "native_graphics/passes/native_full_frame_models.h"

#include "native_graphics/bridge/native_guest_classes.h"
#include "native_graphics/bridge/native_render_registry.h"

namespace qel::native {

NativeFullFrameBuiltModels NativeFullFrameModels::Build(const NativeRenderRegistrySnapshot& snapshot,
                                                        const NativeFullFrameModelCamera& camera,
                                                        const NativeFullFrameModelPass& pass,
                                                        const NativeFullFrameModelSources& sources,
                                                        const NativeFullFrameModelPhaseCallback& phase) {
  (void)camera;
  (void)pass;
  ++state_.builds[0];
  NativeFullFrameBuiltModels built;
  built.frame = std::make_shared<NativeFullFrameModelFrame>();
  if (phase) phase(NativeFullFrameModelPhase::Visibility);
  built.counters.entries = GatherNativeFullFrameModelEntries(snapshot, kGuestBrokenObjectVtable).size();
  if (phase) phase(NativeFullFrameModelPhase::Programs);
  if (sources.source_generation) (void)sources.source_generation();
  if (phase) phase(NativeFullFrameModelPhase::Resolve);
  ++state_.frame;
  PruneStaleFrameCacheEntries(state_.plans, state_);
  PruneStaleFrameCacheEntries(state_.decompositions, state_);
  return built;
}

std::vector<NativeFullFrameModelEntry> GatherNativeFullFrameModelEntries(const NativeRenderRegistrySnapshot& snapshot,
                                                                         std::uint32_t vtable) {
  std::vector<NativeFullFrameModelEntry> entries;
  for (const NativeRenderEntryPtr& entry : snapshot.entries) {
    if (entry == nullptr || entry->class_info == nullptr || entry->class_info->vtable != vtable) continue;
    entries.push_back({entry->object, entry, nullptr});
  }
  return entries;
}

}  // namespace qel::native
