#include "native_graphics/hooks/draw/native_model_pass_services.h"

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
#include "native_graphics/hooks/draw/native_static_group_eligibility.h"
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

// Steps 14 to 21 under the bridge gate and mutex.
NativeModelPassRecording RecordLocked(const NativeModelPassRecordRequest& request) {
  NativeModelPassRecording out;
  Bridge& bridge = BridgeInstance();
  LockBridgeGateTimed(bridge.gate);
  const std::unique_lock gate(bridge.gate, std::adopt_lock);
  LockBridgeMutexTimed(bridge.mutex);
  const std::unique_lock mutex(bridge.mutex, std::adopt_lock);
  if (NativePhysicalWriterRegistry().Written()) {
    out.declined = Reason::kPending;
    return out;
  }
  NativeModelGeometryCache& geometry = ModelGeometryCacheLocked(bridge);
  if (geometry.entries.size() > kNativeModelGeometryCacheLimit) geometry.entries.clear();
  GuestPageCache cache(*request.reader, nullptr);
  NativeMaterialState current = request.initial->state;
  for (const NativeModelDrawItem& item : request.items) {
    const NativeModelBatchLayout& batch = request.layout->batches[item.mesh].draws[item.batch];
    const NativeModelDrawLayout layout = ReadNativeModelLayout(*request.reader, batch, item.draw_item);
    std::shared_ptr<const NativeSceneGroupMaterial> program = NativeModelPassProgramLocked(
        bridge, cache, item.draw_item, request.layout->skinned != 0,
        [](const std::string& text) { NativeModelPassLog::LogDeclined(text); });
    if (!program || !program->program) {
      out.declined = Reason::kProgram;
      return out;
    }
    for (const NativeMaterialStateOverride& write : program->program->state_overrides) {
      if (write.id == kNativeScissorStateId) {
        out.declined = Reason::kScissor;
        return out;
      }
    }
    std::shared_ptr<const NativeRetainedDraw> draw;
    try {
      draw = ResolveNativeModelGeometry(bridge, *request.reader, layout, batch);
    } catch (const std::exception& e) {
      NativeModelPassLog::LogDeclined(e.what());
    }
    if (!draw || draw->backend() != bridge.scene_backend) {
      out.declined = Reason::kGeometry;
      return out;
    }
    NativeHandoffEntry entry;
    entry.writes = program->program->state_overrides;
    entry.sampler_mask = SamplerMaskOf(*program->program);
    out.handoffs.push_back(entry);
    out.programs.push_back(std::move(program));
  }
  // The group binding and recording of the resolved draws is not reached
  // from here: every resolved model is left to the guest.
  NativeModelPassLog::LogDeclined("native model pass material binding is not available on this road");
  out.declined = Reason::kPassState;
  out.final_state = current;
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

NativeMaterialState Replay(const GuestReader& reader, std::uint32_t device, const NativeDrawMaterialState& initial,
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
  return handoff.state;
}

}  // namespace

void MarkNativeModelRenderDependent(NativeTrackedModelRegistry& registry, std::uint32_t model, std::uint64_t id) {
  const std::lock_guard lock(registry.mutex);
  const auto found = registry.layouts.find(model);
  if (found != registry.layouts.end() && found->second.serial == id) RenderDependentMarks()[model] = id;
}

bool IsNativeModelRenderDependent(NativeTrackedModelRegistry& registry, std::uint32_t model, std::uint64_t id) {
  const std::lock_guard lock(registry.mutex);
  const auto found = RenderDependentMarks().find(model);
  return found != RenderDependentMarks().end() && found->second == id;
}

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
    MarkNativeModelRenderDependent(NativeTrackedModelRegistryInstance(), model, id);
  };
  s.is_dependent = [](std::uint32_t model, std::uint64_t id) {
    return IsNativeModelRenderDependent(NativeTrackedModelRegistryInstance(), model, id);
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
  return s;
}

NativeModelPassServices& NativeModelPassServicesInstance() {
  static NativeModelPassServices services = DefaultNativeModelPassServices();
  return services;
}

}  // namespace qel::native
