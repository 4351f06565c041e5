/*
 * Builds one view's models: it ages the caches, gathers the visible entries into an opaque and a
 * sorted list, resolves each list to draw states, then records both into batches and velocity
 * draws. Caches, counters and epochs persist in the builder between calls, so each build depends
 * on the ones before it. The second function runs such a build and records its batches on a back
 * end.
 */
#include "native_graphics/passes/native_full_frame_models.h"

#include <bit>

#include "native_graphics/bridge/native_guest_classes.h"
#include "native_graphics/bridge/native_render_registry.h"
#include "native_graphics/passes/native_model_recording.h"
#include "native_graphics/scene/native_full_frame_pass_state.h"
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
  // View 0 starts the aging of the capture and row caches; later views leave them alone unless
  // frameIndex is still 0. Both values are taken before Maintain, so the pruning below uses the
  // frame number as it stood on entry.
  const bool maintain = pass.view_index == 0 || build.frameIndex == 0;
  const std::uint64_t frame_before = build.frameIndex;
  build.Maintain(pass.view_index);
  if (maintain) {
    NativeModelRowCaches& caches = rows_;
    // A full cache is dropped whole. The epoch moves when captures are removed here, and stays put
    // when a sweep finds nothing to remove.
    if (caches.captureCache.size() >= NativeModelRowCaches::kCaptureCap) {
      caches.captureCache.clear();
      ++caches.captureEpoch;
    } else if ((++caches.captureClock & 0xFFu) == 0) {
      // The sweep runs on every 256th tick of the clock. At clock 1024 a capture last used at 767
      // goes (1024 - 767 = 257), while one used at 768 stays.
      if (std::erase_if(caches.captureCache,
                        [&caches](const auto& e) { return caches.captureClock - e.second.lastUse >= 257; }) != 0) {
        ++caches.captureEpoch;
      }
    }
    if (frame_before % 64 == 0) {
      // At frame 128 a row stamped 63 goes (63 + 65 = 128) and one stamped 64 stays. Adding to the
      // stamp avoids the unsigned wrap that subtracting a newer stamp would cause.
      std::erase_if(caches.rows, [frame_before](const auto& e) { return e.second.frameStamp + 65 <= frame_before; });
    }
  }
  // Read once, so that clearing, resolving and recording all follow the same decision within this
  // build.
  const bool reuse_off = !state_.ReuseAllowed();
  if (reuse_off) build.ClearForReuseOff();

  if (phase) phase(NativeFullFrameModelPhase::Visibility);
  // The blend factor travels as raw float bits and is reinterpreted here, not converted from an
  // integer.
  const NativeModelInterpolation interpolation{snapshot.tick, std::bit_cast<float>(pass.frame_identity.blend_bits),
                                               static_cast<std::uint8_t>(pass.frame_identity.interpolate ? 1 : 0)};
  built.gather = GatherNativeFullFrameModels(snapshot, MakeNativeModelCullCamera(camera),
                                             {camera.lod_scale, camera.lod_bias},
                                             {pass.gather_order, pass.gather_split}, pass.census, interpolation);
  const NativeModelObjectConstants constants =
      BuildNativeModelViewConstants(build, built.gather.gathered, pass.view_index, 0);

  if (phase) phase(NativeFullFrameModelPhase::Programs);
  NativeModelDrawProviders providers;
  providers.program = sources.group_material;
  providers.geometry = sources.retained_draw;
  providers.generation = sources.source_generation;
  providers.audit = sources.audit;
  const std::uint64_t generation = AdvanceNativeModelSourceGeneration(build, providers, reuse_off);
  // A generation of UINT64_MAX turns source reuse off for this build only; the row and capture
  // caches below follow reuse_off alone.
  const bool reuse = !reuse_off && generation != UINT64_MAX;
  // These counters run on across builds, so their values are kept here and subtracted once both
  // lists are resolved. Going from 100 to 130 hits reports 30.
  const std::uint64_t hits = build.sourceHits, misses = build.sourceMisses;
  NativeModelResolveCounters resolve;
  // Both lists add to the same resolve counters, declines and temporaries, so the totals further
  // down cover the two together.
  built.opaque_states = ResolveNativeModelItems(build, built.gather.opaque, providers, generation, reuse, pass.census,
                                                resolve, built.declines, built.temporaries);
  built.sorted_states = ResolveNativeModelItems(build, built.gather.sortedItems, providers, generation, reuse,
                                                pass.census, resolve, built.declines, built.temporaries);
  resolve.sourceHitsDelta = build.sourceHits - hits;
  resolve.sourceMissesDelta = build.sourceMisses - misses;

  // Reported after resolving has finished, so the time from Programs to here is the resolving and
  // what follows is the recording.
  if (phase) phase(NativeFullFrameModelPhase::Resolve);

  // The two lists recorded: rows, instances, velocity draws and batches.
  if (reuse_off) {
    // Emptied before recording, so that no row or capture of an earlier build can be found by this
    // one.
    rows_.rows.clear();
    rows_.captureCache.clear();
    ++rows_.captureEpoch;
  }
  NativeModelRowContext row;
  row.buildCount = build.buildCount;
  row.frameIndex = build.frameIndex;
  row.constantNameCount = build.constantNameCount;
  row.constantNames = &build.constantNames;
  row.camera = pass.camera;
  row.animation = sources.animation;
  row.pass_state = BuildNativeFullFramePassState(pass.targets);
  // The epoch moves only when the pass state differs from that of the previous build. For states
  // A, A, B, A it moves at B and again at the last A, because only one earlier state is
  // remembered.
  if (!(row.pass_state == lastPassState_)) {
    lastPassState_ = row.pass_state;
    ++passStateEpoch_;
  }
  row.passStateEpoch = passStateEpoch_;
  row.colour_count = pass.targets.colour_count;
  row.sampler_override = pass.sampler_override;
  row.reversed_depth = pass.targets.reversed_depth;
  const NativeBackendViewport& port = pass.viewport.viewport;
  row.viewport = {port.x, port.y, port.width, port.height, port.min_depth, port.max_depth};
  // The row and the recording hold plain pointers to sources, constants and other locals, so all
  // of these must stay alive until both lists are recorded.
  row.capture = &sources.capture;
  row.run = &sources.run_locked;
  row.reuse = !reuse_off;
  NativeModelRecording recording;
  recording.build = &build;
  recording.rows = &rows_;
  recording.poses = &state_;
  recording.instanceSerial = &instanceSerial_;
  recording.row = &row;
  recording.objectConstants = &constants;
  recording.intern = sources.intern_material;
  recording.interpolation = interpolation;
  recording.paletteBones = pass.palette_capacity;
  recording.recordDeclines = pass.census;
  recording.motionVectors = pass.motion_vectors;
  NativeModelRecordingOutput recorded;
  // Each list goes in with the states resolved from it, and the flag tells the sorted list from
  // the opaque one. Both calls share one output, which is moved out only after the second.
  RecordNativeModelItems(recording, built.gather.opaque, built.opaque_states, false, recorded);
  RecordNativeModelItems(recording, built.gather.sortedItems, built.sorted_states, true, recorded);
  built.batches = std::move(recorded.batches);
  built.velocity_draws = std::move(recorded.velocity);

  // Checked after recording, so a build may pass the caps while it runs. Going over empties the
  // whole map, and the next build starts it afresh.
  if (build.itemStates.size() > NativeModelBuildState::kItemStateCap) build.itemStates.clear();
  if (rows_.rows.size() > NativeModelRowCaches::kRowCap) rows_.rows.clear();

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
  // An item can fail while being resolved or while being recorded, so both counts are added;
  // missing geometry is summed the same way below.
  c.failed = resolve.failed + recorded.counters.failed;
  c.calls = 1;
  c.missing[1] += recorded.counters.missingGeometry;
  c.drawn = recorded.counters.drawn;
  c.draws = recorded.counters.draws;
  c.blended = recorded.counters.blended;
  c.scissor_declines = recorded.counters.scissorDeclines;
  c.palette_declines = recorded.counters.paletteDeclines;
  const NativeModelRowCounters& r = recorded.rows;
  c.resolves = r.resolves;
  c.captures = r.captures;
  c.cache_hits = r.cacheHits;
  c.palettes = r.palettes;
  c.palette_captures = r.paletteCaptures;
  c.memo_hits = r.memoHits;
  c.reused = r.reused;
  c.derived = r.derived;
  c.rows = {r.rowsEligible, r.rowsKept};
  c.object_constants = r.objectConstants;
  c.carried = r.carried;
  c.object_materials = {r.objectMaterialsMade, r.objectMaterialsBuilt};
  // The gathering's declines stay in its own list: the census notes each list once.
  built.declines.insert(built.declines.end(), recorded.declines.begin(), recorded.declines.end());

  // Moved on before the pruning, which therefore sees the new frame number. It counts finished
  // builds, so several views in one frame advance it several times.
  ++state_.frame;
  PruneStaleFrameCacheEntries(state_.plans, state_);
  PruneStaleFrameCacheEntries(state_.decompositions, state_);
  return built;
}

// Builds without phase callbacks and records the batches at once. The built models are returned
// afterwards, so the caller decides how long they live. A null counters pointer drops the
// recording's result but not the recording.
NativeFullFrameBuiltModels BuildAndRecordNativeFullFrameModels(
    NativeFullFrameModels& builder, const NativeRenderRegistrySnapshot& snapshot,
    const NativeFullFrameModelCamera& camera, const NativeFullFrameModelPass& pass,
    const NativeFullFrameModelSources& sources, NativeSceneRecordContext& context, NativeRenderBackend& backend,
    NativeSceneRecordResult* counters) {
  NativeFullFrameBuiltModels built = builder.Build(snapshot, camera, pass, sources, {});
  const NativeSceneRecordResult recorded = RecordNativeFullFrameModelBatches(built.batches, context, backend);
  if (counters != nullptr) *counters = recorded;
  return built;
}

}  // namespace qel::native
