#include "native_graphics/passes/native_full_frame_models.h"

#include <bit>

#include "native_graphics/bridge/native_guest_classes.h"
#include "native_graphics/bridge/native_render_registry.h"
#include "native_graphics/scene/native_scene_snapshot.h"

namespace qel::native {

NativeFullFrameBuiltModels NativeFullFrameModels::Build(const NativeRenderRegistrySnapshot& snapshot,
                                                        const NativeFullFrameModelCamera& camera,
                                                        const NativeFullFrameModelPass& pass,
                                                        const NativeFullFrameModelSources& sources,
                                                        const NativeFullFrameModelPhaseCallback& phase) {
  ++state_.builds[0];
  NativeFullFrameBuiltModels built;
  built.frame = std::make_shared<NativeFullFrameModelFrame>();
  NativeModelBuildState& build = build_;
  ++build.buildCount;
  build.Maintain(pass.view_index);
  const bool reuse_off = !state_.ReuseAllowed();
  if (reuse_off) build.ClearForReuseOff();

  if (phase) phase(NativeFullFrameModelPhase::Visibility);
  const NativeModelInterpolation interpolation{snapshot.tick, std::bit_cast<float>(pass.frame_identity.blend_bits),
                                               static_cast<std::uint8_t>(pass.frame_identity.interpolate ? 1 : 0)};
  built.gather = GatherNativeFullFrameModels(snapshot, MakeNativeModelCullCamera(camera),
                                             {camera.lod_scale, camera.lod_bias},
                                             {pass.gather_order, pass.gather_split}, pass.census, interpolation);
  const NativeModelObjectConstants constants =
      BuildNativeModelViewConstants(build, built.gather.gathered, pass.view_index, 0);
  (void)constants;

  if (phase) phase(NativeFullFrameModelPhase::Programs);
  NativeModelDrawProviders providers;
  providers.program = sources.group_material;
  providers.geometry = sources.retained_draw;
  providers.generation = sources.source_generation;
  providers.audit = sources.audit;
  const std::uint64_t generation = AdvanceNativeModelSourceGeneration(build, providers, reuse_off);
  const bool reuse = !reuse_off && generation != UINT64_MAX;
  const std::uint64_t hits = build.sourceHits, misses = build.sourceMisses;
  NativeModelResolveCounters resolve;
  built.opaque_states = ResolveNativeModelItems(build, built.gather.opaque, providers, generation, reuse, pass.census,
                                                resolve, built.declines, built.temporaries);
  built.sorted_states = ResolveNativeModelItems(build, built.gather.sortedItems, providers, generation, reuse,
                                                pass.census, resolve, built.declines, built.temporaries);
  resolve.sourceHitsDelta = build.sourceHits - hits;
  resolve.sourceMissesDelta = build.sourceMisses - misses;

  if (phase) phase(NativeFullFrameModelPhase::Resolve);
  if (build.itemStates.size() > NativeModelBuildState::kItemStateCap) build.itemStates.clear();

  NativeFullFrameModelFrameCounters& c = built.counters;
  const NativeFullFrameModelGather& g = built.gather;
  c.entries = g.entries;
  c.opaque = g.opaqueCount;
  c.transparent = g.sortedCount;
  c.culled = {g.culledDistance, g.culledSphere, g.culledBox};
  c.attachments = g.attachmentItems;
  c.no_attachment = g.noAttachment;
  c.unlisted = g.unlisted;
  c.items = resolve.items;
  c.sourced = resolve.sourced;
  c.providers = {resolve.programFetches, resolve.geometryFetches};
  c.sources = {resolve.sourceHitsDelta, resolve.sourceMissesDelta};
  c.missing = {resolve.missingPrograms, resolve.missingGeometry};
  c.failed = resolve.failed;
  c.calls = 1;
  built.declines.insert(built.declines.begin(), g.declines.begin(), g.declines.end());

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

std::vector<NativeFullFrameModelEntry> GatherNativeFullFrameModelEntries(const NativeRenderRegistrySnapshot& snapshot,
                                                                         const NativeFullFrameModelCamera& camera) {
  const NativeModelCullCamera cull = MakeNativeModelCullCamera(camera);
  const NativeModelKeyDepth depth{camera.lod_scale, camera.lod_bias};
  std::vector<NativeFullFrameModelEntry> entries;
  for (const NativeRenderEntryPtr& entry : snapshot.entries) {
    if (entry == nullptr || entry->class_info == nullptr || entry->class_info->vtable != kGuestBrokenObjectVtable) {
      continue;
    }
    const NativeModelVisibility visibility = ClassifyNativeModelEntry(*entry, cull);
    if (visibility.code != NativeModelVisibilityCode::Visible) continue;
    if (entry->guest_word_52 != 0 && !MakeNativeFullFrameModelKey(*entry, visibility.distance, depth).usable) continue;
    entries.push_back({entry->object, entry, nullptr});
  }
  return entries;
}

}  // namespace qel::native
