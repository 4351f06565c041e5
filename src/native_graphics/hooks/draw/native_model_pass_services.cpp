/*
 * Supplies the working steps of the native model pass as a table of replaceable functions.
 * Recording resolves each draw item's program, geometry, palette and render state in order,
 * carrying the state from one item to the next, and sends instances to the back end only after all
 * items have succeeded. It returns the handoffs and programs in item order, which the replay step
 * then walks by the same index to bring the guest's own state along. Publishing follows for the
 * state ids it is given. Code that needs both bridge locks takes the gate before the mutex.
 */
#include "native_graphics/hooks/draw/native_model_pass_services.h"

#include <bit>
#include <atomic>
#include <mutex>
#include <stdexcept>

#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/bridge/native_physical_writer_registry.h"
#include "native_graphics/hooks/draw/native_activation_device.h"
#include "native_graphics/hooks/draw/native_device_render_state.h"
#include "native_graphics/hooks/draw/native_material_render_state.h"
#include "native_graphics/hooks/draw/native_material_sampler_state.h"
#include "native_graphics/hooks/draw/native_model_geometry.h"
#include "native_graphics/hooks/draw/native_model_pass_palette.h"
#include "native_graphics/hooks/draw/native_model_pass_program.h"
#include "native_graphics/hooks/draw/native_queued_group_material.h"
#include "native_graphics/hooks/draw/native_queued_instance_append.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/scene/native_retained_scene_store.h"
#include "native_graphics/hooks/draw/native_static_group_eligibility.h"
#include "native_graphics/hooks/draw/render_state_producers.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/materials/native_scene_material_program.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_guest_target_state.h"
#include "native_graphics/scene/native_scene_snapshot.h"
#include "native_graphics/world/native_model_publications.h"

namespace qel::native {
namespace {

using Reason = NativeModelPassReason;

std::uint32_t SamplerMaskOf(const NativeSceneMaterialProgram& program) {
  std::uint32_t mask = 0;
  for (const NativeMaterialSamplerOverride& sampler : program.samplers) {
    // Shifting a 32-bit value by 32 or more is undefined, so higher slots are left out. Slots 0
    // and 3 give the mask 9.
    if (sampler.slot < 32) mask |= 1u << sampler.slot;
  }
  return mask;
}

using PassDraw = NativeModelPassDraw;

// The bound material's camera in the pass viewport: the device's viewport
// and scissor, as the guest's own draws would use them.
NativeSceneView PassView(const NativeSceneView& bound, const NativeViewport& pass) {
  // The viewport and scissor of this view are overwritten below, so only its other fields come
  // from the bound material.
  NativeSceneView view = QueuedGroupBatchView(NativeSceneView{}, bound, 0, 0);
  const NativeBackendViewport& v = pass.viewport;
  view.viewport = {v.x, v.y, v.width, v.height, v.min_depth, v.max_depth};
  const NativeBackendScissor& s = pass.scissor;
  view.scissor = {s.left, s.top, s.right, s.bottom};
  // The scissor is the viewport's rectangle unless the guest clips it.
  view.scissor_enable = true;
  return view;
}

// Counts up for the life of the process and is not reset between passes, so instance keys do not
// repeat from one model to the next.
std::atomic<std::uint64_t> g_instances{0};

// Steps 14 to 28 under the bridge gate and mutex: every draw item resolved
// and bound before the first is recorded; a decline records nothing.
NativeModelPassRecording RecordLocked(const NativeModelPassRecordRequest& request) {
  NativeModelPassRecording out;
  const auto decline = [&](Reason reason) {
    out.declined = reason;
    return out;
  };
  Bridge& bridge = BridgeInstance();
  // Gate first, then mutex, as in PublishNativeReplayedRenderStates; taking them in opposite
  // orders could deadlock two threads. The timed calls do the locking and the adopting guards only
  // release. Both stay held until the function returns, so the cache entries and back end used
  // below cannot change hands between resolving and recording.
  LockBridgeGateTimed(bridge.gate);
  const std::unique_lock gate(bridge.gate, std::adopt_lock);
  LockBridgeMutexTimed(bridge.mutex);
  const std::unique_lock mutex(bridge.mutex, std::adopt_lock);
  NativeModelPassScene state;
  state.shader_bridge = bridge.scene_backend != nullptr;
  state.pending_writes = NativePhysicalWriterRegistry().Written();
  const NativeFullScene* scene = OpenFullSceneLocked(bridge);
  state.scene_open = bridge.frame_open && scene != nullptr;
  // Inside a render-target scope the guest draws elsewhere than the scene.
  state.scoped = !ResourcesLocked(bridge).registries.render_target_scopes.empty();
  if (state.scene_open) {
    // `targets` is a local copy, so setting its open scene surface does not alter the bridge's
    // record. `scene` may be dereferenced here because scene_open includes its null test.
    NativeGuestTargetState targets = GuestTargetStateLocked(bridge);
    targets.open_scene_surface = GuestSurfaceEntryOf(scene->render_surface);
    state.target = DescribeCurrentTargetLocked(targets);
  }
  if (const std::optional<Reason> reason = NativeModelPassSceneDecline(state)) return decline(*reason);
  NativeViewport viewport;
  try {
    viewport = ReadNativeDeviceViewport(*request.reader, request.device);
  } catch (const std::exception& e) {
    NativeModelPassLog::LogDeclined(e.what());
    return decline(Reason::kScene);
  }
  // Both caches are bounded by wholesale clearing.
  NativeModelGeometryCache& geometry = ModelGeometryCacheLocked(bridge);
  // Clearing happens ahead of the loop, because the palette binding looks up the program entry
  // made earlier in the same iteration. An oversized cache is emptied as a whole and fills again
  // as items are resolved.
  if (geometry.entries.size() > kNativeModelGeometryCacheLimit) geometry.entries.clear();
  NativeModelPassPrograms& programs = ModelPassProgramsLocked(bridge);
  if (programs.entries.size() > kNativeModelGeometryCacheLimit) {
    programs.erased += programs.entries.size();
    programs.entries.clear();
  }
  if (!bridge.retained_scene) bridge.retained_scene = std::make_shared<NativeRetainedSceneStore>();
  NativeRetainedSceneStore& store = *bridge.retained_scene;
  GuestPageCache cache(*request.reader, nullptr);
  // The running state: each item resolves on top of what the previous one left, as successive
  // guest draws would. A state set by item 0 and untouched by item 1 therefore still applies to
  // item 1.
  NativeDrawMaterialState current = *request.initial;
  std::vector<PassDraw> draws;
  for (const NativeModelDrawItem& item : request.items) {
    // The items must come from this very layout, since mesh and batch index it directly;
    // bone_worlds likewise needs a matrix for each mesh used.
    const NativeModelBatchLayout& batch = request.layout->batches[item.mesh].draws[item.batch];
    const NativeModelDrawLayout layout = ReadNativeModelLayout(*request.reader, batch, item.draw_item);
    std::shared_ptr<const NativeSceneGroupMaterial> program;
    try {
      // For a skinned model the cached palette is not refreshed, because the binding below reads
      // it from the guest again and replaces its bones.
      program = NativeModelPassProgramLocked(bridge, cache, item.draw_item, request.layout->skinned != 0,
                                             [](const std::string& text) { NativeModelPassLog::LogDeclined(text); });
    } catch (const std::exception& e) {
      // Nothing is recorded yet: the guest draws this model, the pass stays on.
      NativeModelPassLog::LogDeclined(e.what());
    }
    // Covers a failed build, a lookup that threw and a material without a program alike.
    if (!program || !program->program) return decline(Reason::kProgram);
    for (const NativeMaterialStateOverride& write : program->program->state_overrides) {
      // The pass takes one scissor from the device before the loop and uses it for all items, so a
      // material that writes the scissor state itself is left to the guest.
      if (write.id == kNativeScissorStateId) return decline(Reason::kScissor);
    }
    std::shared_ptr<const NativeRetainedDraw> draw;
    try {
      draw = ResolveNativeModelGeometry(bridge, *request.reader, layout, batch);
    } catch (const std::exception& e) {
      NativeModelPassLog::LogDeclined(e.what());
    }
    // Geometry that belongs to another back end than the bridge's present one cannot be drawn with
    // it, so it counts as missing.
    if (!draw || draw->backend() != bridge.scene_backend) return decline(Reason::kGeometry);
    const bool skinned = request.layout->skinned != 0;
    // Stays blank for a model that is not skinned, whose constants are taken straight from the
    // shared program.
    NativeSceneGroupMaterial bound_values;
    if (skinned) {
      // The bones go into a private copy of the material's values.
      std::optional<std::vector<NativeMaterialConstantValue>> palette;
      try {
        // The entry holds the slots that tie each constant to its guest address. Without it a
        // palette constant cannot be checked and the binding refuses.
        const auto entry = programs.entries.find(item.draw_item);
        palette = BindNativeModelPaletteConstants(*request.reader, *program,
                                                  entry == programs.entries.end() ? nullptr : &entry->second,
                                                  request.poses, {request.palette, request.palette_capacity});
      } catch (const std::exception& e) {
        NativeModelPassLog::LogDeclined(e.what());
      }
      // Reached empty both when the binding refused and when a guest read threw.
      if (!palette) return decline(Reason::kPalette);
      // The cached material is shared and const, so it is copied whole before the values are
      // swapped for the ones with this pose.
      bound_values = *program;
      bound_values.values = std::move(*palette);
    }
    PassDraw pass;
    try {
      NativeDrawMaterialState resolved;
      // The result goes to a separate object, and `current` takes it over only after the rest of
      // the item has been bound.
      current.ResolveNativeMaterialRenderState(resolved, *program->program);
      NativeQueuedSceneGroup group;
      group.groupMaterial = program;
      group.passConstants = NativeGroupMaterialPassConstants(skinned ? bound_values : *program);
      group.renderState = resolved.state;
      group.samplers = resolved.samplers;
      const NativeQueuedGroupBound bound = BindQueuedGroupMaterialLocked(store, group, *draw, skinned);
      const std::array<std::uint8_t, 64>& bone_world = request.bone_worlds[item.mesh];
      auto instance = std::make_shared<NativeSceneInstance>();
      // fetch_add returns the count before the increment, so the first key is 0x4000000000000001
      // and the next ends in 2. Relaxed order is enough because only uniqueness matters.
      instance->key = g_instances.fetch_add(1, std::memory_order_relaxed) + 0x4000000000000001ull;
      instance->desc.geometry = draw;
      instance->desc.material = bound.material;
      instance->desc.world = NativeInstanceWorldFromGuest(bone_world, bound.world_transposed);
      // Both matrices are equal, so the instance itself carries no movement between previous and
      // current.
      instance->previous_world = instance->desc.world;
      pass.instance = std::move(instance);
      pass.view = PassView(bound.view, viewport);
      current = resolved;
    } catch (const std::exception& e) {
      NativeModelPassLog::LogDeclined(e.what());
      return decline(Reason::kPassState);
    }
    draws.push_back(std::move(pass));
    // Handoffs, programs and draws grow together, one per finished item, so index i means the same
    // item in all of them. The program pointer is moved last because the handoff is filled from
    // it.
    NativeHandoffEntry entry;
    entry.writes = program->program->state_overrides;
    entry.sampler_mask = SamplerMaskOf(*program->program);
    out.handoffs.push_back(entry);
    out.programs.push_back(std::move(program));
  }
  // Step 26: the handoff the replay will leave must end where the pass did.
  try {
    NativeMaterialState state = request.initial->state;
    std::vector<NativeStateSetterList> lists;
    for (const NativeHandoffEntry& entry : out.handoffs) lists.push_back(entry.writes);
    // The writes of all items are applied to the initial state in order, and the result must equal
    // the state reached step by step above. Checking before the recording means a mismatch can
    // still decline with nothing drawn. With no items there is nothing to compare.
    if (!out.handoffs.empty() && !(BuildNativeStaticWorldHandoff(state, lists).state == current.state)) {
      return decline(Reason::kPassState);
    }
  } catch (const std::exception& e) {
    NativeModelPassLog::LogDeclined(e.what());
    return decline(Reason::kPassState);
  }

  // Step 27: recorded in groups of equal state; a failure leaves the pass.
  try {
    RecordNativeModelPassGroups(draws, [&bridge](NativeQueuedSceneGroup& group) {
      FlushNativeQueuedSceneGroup(bridge, group);
    });
  } catch (...) {
    // Some groups may already have been flushed when one throws, so the epoch advances on this
    // path too. The exception is passed on instead of becoming a decline, since a decline promises
    // that nothing was recorded.
    ++bridge.bound_state_epoch;
    throw;
  }
  ++bridge.bound_state_epoch;
  out.draws = draws.size();
  out.final_state = current.state;
  return out;
}

NativeDrawMaterialState InitialState(const GuestReader& reader, std::uint32_t device) {
  const NativeActivationDevice window(reader, device);
  NativeDrawMaterialState read;
  read.state = ReadNativeMaterialState(window);
  // Raw sampler values for 16 slots are gathered in `read`; what the caller receives is whatever
  // the translation writes to `out`.
  for (std::uint32_t slot = 0; slot < 16; ++slot) read.samplers[slot] = ReadNativeMaterialSamplerState(reader, device, slot);
  NativeDrawMaterialState out;
  TranslateNativeMaterialSamplers(read, out);
  return out;
}

std::uint32_t Eligibility(const GuestReader& reader, std::uint32_t device, std::uint32_t scratch,
                          const NativeModelDrawLayout& layout) {
  // The initializer is positional, so its order must follow the members of NativeGroupGeometry.
  const NativeGroupGeometry geometry{layout.vertex_buffer, layout.index_buffer, layout.declaration, layout.stride,
                                     layout.index_count,   layout.draw_item,    layout.vertex_shader_key};
  return EvaluateNativeStaticGroupEligibility(reader, device, scratch, geometry);
}

NativeStaticWorldHandoff Replay(const GuestReader& reader, std::uint32_t device, const NativeDrawMaterialState& initial,
                           std::vector<NativeHandoffEntry>& handoffs,
                           std::span<const std::shared_ptr<const NativeSceneGroupMaterial>> programs,
                           std::span<const NativeModelDrawItem> items, PPCContext& ctx, std::uint8_t* base,
                           std::uint64_t& replays) {
  // The bind effects of all items are acquired before the replay starts. `items` must be at least
  // as long as the shorter of the other two lists, as the loop does not test its length.
  for (std::size_t i = 0; i < handoffs.size() && i < programs.size(); ++i) {
    handoffs[i].effects = AcquireNativeBindEffects(reader, items[i].draw_item, device, programs[i]);
  }
  NativeReplayCounters counters;
  const NativeStaticWorldHandoff handoff = ReplayNativeModelHandoff(
      reader, device, initial.state, initial.samplers, handoffs, items, ctx, base, GuestNativeReplayCalls(), counters);
  // Added only after the replay returns, so one that throws leaves the caller's total as it was.
  replays += counters.replays;
  return handoff;
}

}  // namespace

std::optional<NativeModelPassReason> NativeModelPassSceneDecline(const NativeModelPassScene& scene) {
  if (!scene.shader_bridge) return Reason::kScene;
  // Tested before the scene, so a pending write is reported as kPending even when no scene is
  // open. A missing back end still comes first.
  if (scene.pending_writes) return Reason::kPending;
  if (!scene.scene_open || scene.scoped) return Reason::kScene;
  // The guest's current target must be one the native scene can draw into.
  if (scene.target.present == 0 || scene.target.target == nullptr) return Reason::kScene;
  return std::nullopt;
}

bool NativeModelPassGroupStatesEqual(const NativeModelPassDraw& a, const NativeModelPassDraw& b) {
  const NativeSceneView& x = a.view;
  const NativeSceneView& y = b.view;
  // The view-projection block counts only where both carry it.
  const bool both_engaged = x.view_projection_engaged && y.view_projection_engaged;
  // A view with the combined matrix engaged never matches one without it. When neither has it
  // engaged, the contents of that matrix are ignored, so leftover values there do not split a
  // group.
  return a.instance->desc.material == b.instance->desc.material && SameNativeSceneMatrix(x.view, y.view) &&
         SameNativeSceneMatrix(x.projection, y.projection) &&
         x.view_projection_engaged == y.view_projection_engaged &&
         (!both_engaged || SameNativeSceneMatrix(x.view_projection, y.view_projection)) && x.viewport == y.viewport &&
         x.scissor == y.scissor && x.scissor_enable == y.scissor_enable;
}

// Only neighbouring draws are merged, which keeps the draw order. States A, A, B, A lead to three
// flushes with 2, 1 and 1 instances.
void RecordNativeModelPassGroups(std::span<const NativeModelPassDraw> draws,
                                 const std::function<void(NativeQueuedSceneGroup&)>& flush) {
  NativeQueuedSceneGroup group;
  for (std::size_t i = 0; i < draws.size(); ++i) {
    // A group with instances implies that i is at least 1, so draws[i - 1] exists. Comparing with
    // the previous draw suffices because that draw already matched the rest of its group.
    if (!group.instances.empty() && !NativeModelPassGroupStatesEqual(draws[i - 1], draws[i])) {
      flush(group);
      // The same group object is reused; without the clear, the next flush would record these
      // instances again.
      group.instances.clear();
    }
    group.sceneView = draws[i].view;
    group.instances.push_back(draws[i].instance);
  }
  // The loop flushes only when the state changes, so the last group is still waiting here. An
  // empty list of draws flushes nothing.
  if (!group.instances.empty()) flush(group);
}

void PublishNativeReplayedRenderStates(const GuestReader& reader, std::uint8_t* base, std::uint32_t device,
                                       std::span<const std::uint32_t> ids) {
  Bridge& bridge = BridgeInstance();
  for (const std::uint32_t id : ids) {
    const std::uint32_t producer = GuestRenderStateProducerFor(id);
    if (id == kNativeAlphaReferenceStateId) continue;
    if (id == kNativeBlendFactorStateId) {
      // 0xFFFFD7A0 plus 0x2860 is exactly 2^32, so from this address on the sum below would wrap
      // round to the start of guest memory.
      if (device >= 0xFFFFD7A0u) throw std::runtime_error("guest shader reference overflow");
      const std::array<std::uint32_t, 4> words = ReadGuestWords4(reader, device + 0x2860);
      // The words hold the bits of floats and are reinterpreted, not converted: 0x3F800000 becomes
      // 1.0.
      const std::array<float, 4> factor = {std::bit_cast<float>(words[0]), std::bit_cast<float>(words[1]),
                                           std::bit_cast<float>(words[2]), std::bit_cast<float>(words[3])};
      // The mutex is held for this one publication and released when the iteration ends. It must
      // be free again before the gate is taken below, or the order of gate before mutex would be
      // broken.
      LockBridgeMutexTimed(bridge.mutex);
      const std::unique_lock lock(bridge.mutex, std::adopt_lock);
      bridge.render_state->publications.PublishNativeBlendFactor(device, factor, producer);
      continue;
    }
    PublishProducedRenderState(base, device, producer);
  }
  LockBridgeGateTimed(bridge.gate);
  const std::unique_lock gate(bridge.gate, std::adopt_lock);
  LockBridgeMutexTimed(bridge.mutex);
  const std::unique_lock mutex(bridge.mutex, std::adopt_lock);
  // Advanced once after all ids, and also when the list is empty.
  ++bridge.bound_state_epoch;
}

// The lambdas capture nothing and fetch the registry or flag at each call, so the table can be
// built early and still sees later changes.
NativeModelPassServices DefaultNativeModelPassServices() {
  NativeModelPassServices s;
  s.find = [](std::uint32_t model) -> std::optional<NativeModelPassPublication> {
    const std::optional<NativeModelPublication> found =
        FindNativeModelPublication(NativeTrackedModelRegistryInstance(), model);
    if (!found) return std::nullopt;
    return NativeModelPassPublication{found->generation, found->layout};
  };
  s.mark_dependent = [](std::uint32_t model, std::uint64_t id) {
    MarkNativeModelRenderDependent(NativeTrackedModelRegistryInstance(), model, id);
  };
  s.is_dependent = [](std::uint32_t model, std::uint64_t id) {
    // Asks whether the handoff for this id is confirmed, which is a different registry call from
    // the marking above.
    return IsNativeModelHandoffConfirmed(NativeTrackedModelRegistryInstance(), model, id);
  };
  s.poses = [] { return CurrentNativeModelPosePublication(NativeTrackedModelRegistryInstance()); };
  s.render_tick = [] { return CurrentNativeRenderTick(); };
  s.skinned_enabled = [] { return FLAGS_qel_native_model_pass_skinned_storage_(); };
  s.eligibility = Eligibility;
  s.initial_state = InitialState;
  s.record = RecordLocked;
  s.retire = [](const PPCContext& ctx, std::uint8_t* base, std::uint32_t device, const NativeModelDrawLayout& layout) {
    // The progress record lives only for this call, so the caller learns the outcome from a return
    // or an exception alone.
    NativeGeometryInstallation progress;
    RetireNativeStaticGeometry(ctx, base, device, layout, progress);
  };
  s.replay = Replay;
  s.publish = [](const GuestReader& reader, std::uint8_t* base, std::uint32_t device,
                 const std::vector<std::uint32_t>& ids) { PublishNativeReplayedRenderStates(reader, base, device, ids); };
  s.audit_enabled = [] {
    // Either audit flag alone is enough to turn this on.
    return FLAGS_qel_native_material_state_audit_storage_() || FLAGS_qel_native_material_sampler_audit_storage_();
  };
  return s;
}

NativeModelPassServices& NativeModelPassServicesInstance() {
  // Built on the first call and shared by the whole process. The reference is mutable, so a
  // service replaced through it stays replaced until it is set again.
  static NativeModelPassServices services = DefaultNativeModelPassServices();
  return services;
}

}  // namespace qel::native
