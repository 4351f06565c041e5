#include "native_graphics/hooks/draw/native_model_pass_services.h"

#include <bit>
#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>

#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/bridge/native_physical_writer_registry.h"
#include "native_graphics/hooks/draw/native_activation_device.h"
#include "native_graphics/hooks/draw/native_material_render_state.h"
#include "native_graphics/hooks/draw/native_material_sampler_state.h"
#include "native_graphics/hooks/draw/native_model_geometry.h"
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
#include "native_graphics/scene/native_scene_snapshot.h"

namespace qel::native {
namespace {

using Reason = NativeModelPassReason;

// Model -> publication id, guarded by the registry's mutex.
std::map<std::uint32_t, std::uint64_t>& RenderDependentMarks() {
  static std::map<std::uint32_t, std::uint64_t> marks;
  return marks;
}

std::uint32_t SamplerMaskOf(const NativeSceneMaterialProgram& program) {
  std::uint32_t mask = 0;
  for (const NativeMaterialSamplerOverride& sampler : program.samplers) {
    if (sampler.slot < 32) mask |= 1u << sampler.slot;
  }
  return mask;
}

// One resolved draw item, bound, before anything is recorded.
struct PassDraw {
  NativeSceneInstanceRef instance;
  NativeSceneView view;
};

// Draws of one group state flush together.
bool SameGroupState(const PassDraw& a, const PassDraw& b) {
  return a.instance->desc.material == b.instance->desc.material && a.view.viewport == b.view.viewport &&
         a.view.scissor == b.view.scissor && a.view.scissor_enable == b.view.scissor_enable &&
         a.view.view_projection_engaged == b.view.view_projection_engaged && SameNativeSceneMatrix(a.view.view, b.view.view) &&
         SameNativeSceneMatrix(a.view.projection, b.view.projection) &&
         SameNativeSceneMatrix(a.view.view_projection, b.view.view_projection);
}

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
  LockBridgeGateTimed(bridge.gate);
  const std::unique_lock gate(bridge.gate, std::adopt_lock);
  LockBridgeMutexTimed(bridge.mutex);
  const std::unique_lock mutex(bridge.mutex, std::adopt_lock);
  if (NativePhysicalWriterRegistry().Written()) return decline(Reason::kPending);
  const NativeFullScene* scene = OpenFullSceneLocked(bridge);
  if (!bridge.frame_open || scene == nullptr || !bridge.scene_backend) return decline(Reason::kScene);
  NativeModelGeometryCache& geometry = ModelGeometryCacheLocked(bridge);
  if (geometry.entries.size() > kNativeModelGeometryCacheLimit) geometry.entries.clear();
  if (!bridge.retained_scene) bridge.retained_scene = std::make_shared<NativeRetainedSceneStore>();
  NativeRetainedSceneStore& store = *bridge.retained_scene;
  const NativeBackendRenderTarget* target = scene->render_surface.target.get();
  GuestPageCache cache(*request.reader, nullptr);
  NativeDrawMaterialState current = *request.initial;
  std::vector<PassDraw> draws;
  for (const NativeModelDrawItem& item : request.items) {
    const NativeModelBatchLayout& batch = request.layout->batches[item.mesh].draws[item.batch];
    const NativeModelDrawLayout layout = ReadNativeModelLayout(*request.reader, batch, item.draw_item);
    std::shared_ptr<const NativeSceneGroupMaterial> program;
    try {
      program = NativeModelPassProgramLocked(bridge, cache, item.draw_item, request.layout->skinned != 0,
                                             [](const std::string& text) { NativeModelPassLog::LogDeclined(text); });
    } catch (const std::exception& e) {
      // Nothing is recorded yet: the guest draws this model, the pass stays on.
      NativeModelPassLog::LogDeclined(e.what());
    }
    if (!program || !program->program) return decline(Reason::kProgram);
    for (const NativeMaterialStateOverride& write : program->program->state_overrides) {
      if (write.id == kNativeScissorStateId) return decline(Reason::kScissor);
    }
    std::shared_ptr<const NativeRetainedDraw> draw;
    try {
      draw = ResolveNativeModelGeometry(bridge, *request.reader, layout, batch);
    } catch (const std::exception& e) {
      NativeModelPassLog::LogDeclined(e.what());
    }
    if (!draw || draw->backend() != bridge.scene_backend) return decline(Reason::kGeometry);
    // The bone palette's binding is not built on this road: a skinned model
    // is left to the guest.
    if (request.layout->skinned != 0) {
      NativeModelPassLog::LogDeclined("native model pass palette binding is not available");
      return decline(Reason::kPalette);
    }
    PassDraw pass;
    try {
      NativeDrawMaterialState resolved;
      current.ResolveNativeMaterialRenderState(resolved, *program->program);
      NativeQueuedSceneGroup group;
      group.groupMaterial = program;
      group.passConstants = NativeGroupMaterialPassConstants(*program);
      group.renderState = resolved.state;
      group.samplers = resolved.samplers;
      const NativeQueuedGroupBound bound = BindQueuedGroupMaterialLocked(store, group, *draw);
      const std::array<std::uint8_t, 64>& bone_world = request.bone_worlds[item.mesh];
      auto instance = std::make_shared<NativeSceneInstance>();
      instance->key = g_instances.fetch_add(1, std::memory_order_relaxed) + 0x4000000000000001ull;
      instance->desc.geometry = draw;
      instance->desc.material = bound.material;
      instance->desc.world = NativeInstanceWorldFromGuest(bone_world, bound.world_transposed);
      instance->previous_world = instance->desc.world;
      pass.instance = std::move(instance);
      pass.view = QueuedGroupBatchView(NativeSceneView{}, bound.view, target ? target->Width() : 0,
                                       target ? target->Height() : 0);
      current = resolved;
    } catch (const std::exception& e) {
      NativeModelPassLog::LogDeclined(e.what());
      return decline(Reason::kPassState);
    }
    draws.push_back(std::move(pass));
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
    if (!out.handoffs.empty() && !(BuildNativeStaticWorldHandoff(state, lists).state == current.state)) {
      return decline(Reason::kPassState);
    }
  } catch (const std::exception& e) {
    NativeModelPassLog::LogDeclined(e.what());
    return decline(Reason::kPassState);
  }

  // Step 27: recorded in groups of equal state; a failure leaves the pass.
  try {
    NativeQueuedSceneGroup group;
    for (std::size_t i = 0; i < draws.size(); ++i) {
      if (!group.instances.empty() && !SameGroupState(draws[i - 1], draws[i])) FlushNativeQueuedSceneGroup(bridge, group);
      group.sceneView = draws[i].view;
      group.instances.push_back(draws[i].instance);
    }
    FlushNativeQueuedSceneGroup(bridge, group);
  } catch (...) {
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
  for (std::uint32_t slot = 0; slot < 16; ++slot) read.samplers[slot] = ReadNativeMaterialSamplerState(reader, device, slot);
  NativeDrawMaterialState out;
  TranslateNativeMaterialSamplers(read, out);
  return out;
}

std::uint32_t Eligibility(const GuestReader& reader, std::uint32_t device, std::uint32_t scratch,
                          const NativeModelDrawLayout& layout) {
  const NativeGroupGeometry geometry{layout.vertex_buffer, layout.index_buffer, layout.declaration, layout.stride,
                                     layout.index_count,   layout.draw_item,    layout.vertex_shader_key};
  return EvaluateNativeStaticGroupEligibility(reader, device, scratch, geometry);
}

NativeStaticWorldHandoff Replay(const GuestReader& reader, std::uint32_t device, const NativeDrawMaterialState& initial,
                           std::vector<NativeHandoffEntry>& handoffs,
                           std::span<const std::shared_ptr<const NativeSceneGroupMaterial>> programs,
                           std::span<const NativeModelDrawItem> items, PPCContext& ctx, std::uint8_t* base,
                           std::uint64_t& replays) {
  for (std::size_t i = 0; i < handoffs.size() && i < programs.size(); ++i) {
    handoffs[i].effects = AcquireNativeBindEffects(reader, items[i].draw_item, device, programs[i]);
  }
  NativeReplayCounters counters;
  const NativeStaticWorldHandoff handoff = ReplayNativeModelHandoff(
      reader, device, initial.state, initial.samplers, handoffs, items, ctx, base, GuestNativeReplayCalls(), counters);
  replays += counters.replays;
  return handoff;
}

// Step 33's publications and step 34: the guest's setters would have
// published what the replay wrote; the recorder's cached bindings no longer
// hold.
void Publish(const GuestReader& reader, std::uint8_t* base, std::uint32_t device, const std::vector<std::uint32_t>& ids) {
  Bridge& bridge = BridgeInstance();
  for (const std::uint32_t id : ids) {
    const std::uint32_t producer = GuestRenderStateProducerFor(id);
    if (id == kNativeAlphaReferenceStateId) continue;
    if (id == kNativeBlendFactorStateId) {
      if (device >= 0xFFFFD7A0u) throw std::runtime_error("guest shader reference overflow");
      const std::array<std::uint32_t, 4> words = ReadGuestWords4(reader, device + 0x2860);
      const std::array<float, 4> factor = {std::bit_cast<float>(words[0]), std::bit_cast<float>(words[1]),
                                           std::bit_cast<float>(words[2]), std::bit_cast<float>(words[3])};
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
  ++bridge.bound_state_epoch;
}

// Until the publication registry keeps them: the render-dependent marks.
void MarkRenderDependent(NativeTrackedModelRegistry& registry, std::uint32_t model, std::uint64_t id) {
  const std::lock_guard lock(registry.mutex);
  const auto found = registry.layouts.find(model);
  if (found != registry.layouts.end() && found->second.serial == id) RenderDependentMarks()[model] = id;
}

bool IsRenderDependent(NativeTrackedModelRegistry& registry, std::uint32_t model, std::uint64_t id) {
  const std::lock_guard lock(registry.mutex);
  const auto found = RenderDependentMarks().find(model);
  return found != RenderDependentMarks().end() && found->second == id;
}

}  // namespace

NativeModelPassServices DefaultNativeModelPassServices() {
  NativeModelPassServices s;
  s.find = [](std::uint32_t model) -> std::optional<NativeModelPassPublication> {
    NativeTrackedModelRegistry& registry = NativeTrackedModelRegistryInstance();
    const std::lock_guard lock(registry.mutex);
    const auto found = registry.layouts.find(model);
    if (found == registry.layouts.end()) return std::nullopt;
    return NativeModelPassPublication{found->second.serial, found->second.layout};
  };
  s.mark_dependent = [](std::uint32_t model, std::uint64_t id) {
    MarkRenderDependent(NativeTrackedModelRegistryInstance(), model, id);
  };
  s.is_dependent = [](std::uint32_t model, std::uint64_t id) {
    return IsRenderDependent(NativeTrackedModelRegistryInstance(), model, id);
  };
  s.poses = [] {
    NativeTrackedModelRegistry& registry = NativeTrackedModelRegistryInstance();
    const std::lock_guard lock(registry.mutex);
    return registry.posePublication;
  };
  s.render_tick = [] { return CurrentNativeRenderTick(); };
  s.skinned_enabled = [] { return FLAGS_qel_native_model_pass_skinned_storage_(); };
  s.eligibility = Eligibility;
  s.initial_state = InitialState;
  s.record = RecordLocked;
  s.retire = [](const PPCContext& ctx, std::uint8_t* base, std::uint32_t device, const NativeModelDrawLayout& layout) {
    NativeGeometryInstallation progress;
    RetireNativeStaticGeometry(ctx, base, device, layout, progress);
  };
  s.replay = Replay;
  s.publish = Publish;
  return s;
}

NativeModelPassServices& NativeModelPassServicesInstance() {
  static NativeModelPassServices services = DefaultNativeModelPassServices();
  return services;
}

}  // namespace qel::native
