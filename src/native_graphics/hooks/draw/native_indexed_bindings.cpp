/*
 * Binds and draws one indexed scene draw in one of two ways. The direct way binds state and
 * shaders on the Direct3D 11 context, skipping what the cache in g_totals lets it reuse; the seam
 * way hands the draw to the backend recorder, at once or through a queued scene group. Both begin
 * with the same render-state key and binding decision. The binding sets must be chosen beforehand
 * with SelectIndexedBindingSetsLocked, and bridge.bound_state_epoch is advanced whenever a direct
 * draw rebinds the context's state.
 */
#include "native_graphics/hooks/draw/native_indexed_bindings.h"

#include <spdlog/spdlog.h>

#include <stdexcept>
#include <utility>

#include "kuv/logging.h"
#include "kuv/memory/memory.h"
#include "native_graphics/backend/native_render_state.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/draw/native_device_render_state.h"
#include "native_graphics/hooks/draw/native_queued_scene_draw.h"
#include "native_graphics/hooks/draw/native_recorded_draw.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_indexed_mesh.h"
#include "native_graphics/resources/native_render_state_cache.h"
#include "native_graphics/shaders/native_shader_bindings.h"

#ifdef _WIN32
#include "native_graphics/hooks/draw/native_d3d11_direct_draw_win.h"
#endif

namespace qel::native {
namespace {

constexpr int kPhaseIndexedBindings = 31;
constexpr int kPhaseIndexedRecord = 54;
constexpr int kPhaseIndexedDraw = 55;
// Once the scene state's list holds this many queries, further draws go without one.
constexpr std::size_t kOcclusionQueryLimit = 2048;
constexpr std::uint32_t kBlendFactorOffset = 0x2860;
constexpr std::uint64_t kRecordedReuseEvery = 100000;
constexpr std::uint64_t kAuditEvery = 1000000;

NativeIndexedBindingTotals g_totals;
std::unique_ptr<NativeD3D11DirectDraw> g_direct;
// Set once creation has succeeded or a test has installed its own object. A failed creation is
// therefore tried again on the next call, while a null installed by a test stays null.
bool g_direct_tried = false;

[[noreturn]] void MissingKey() { throw std::out_of_range("invalid map<K, T> key"); }

// The render state as far as a machine without Direct3D 11 knows it: its
// translation (so refusals still throw) and whether it needs a factor.
class TranslatedStateObject final : public NativeD3D11StateObject {
 public:
  explicit TranslatedStateObject(const NativeIndexedRenderKey& words)
      : uses_blend_factor_(TranslateGuestBlendRasterState(words).uses_blend_factor != 0) {}
  bool UsesBlendFactor() const override { return uses_blend_factor_; }
  // Seam draws in BindAndRecordIndexedDrawLocked only ask UsesBlendFactor, so they do without a
  // device.
  void Bind() override { throw std::runtime_error("native render state has no Direct3D 11 device"); }
  void BindWithBlendFactor(const std::array<float, 4>&) override { Bind(); }

 private:
  bool uses_blend_factor_ = false;
};

// Shares ownership of the Direct3D query, so the query lives as long as the scene state's entry
// for it.
class VisibilityQuery final : public NativeVisibilityQuery {
 public:
  explicit VisibilityQuery(std::shared_ptr<NativeD3D11OcclusionQuery> query) : query_(std::move(query)) {}
  std::optional<std::uint64_t> TryRead() override { return query_->TryRead(); }

 private:
  std::shared_ptr<NativeD3D11OcclusionQuery> query_;
};

// The innermost render-target scope's owner, or 0 outside any scope.
std::uint32_t ActiveGuestTarget(Bridge& bridge) {
  const NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  return registries.render_target_scopes.empty() ? 0 : registries.render_target_scopes.back().owner;
}

NativeRecordedDrawRequest RecordRequest(const NativeIndexedDrawCall& call, const NativeIndexedRenderKey& key) {
  NativeRecordedDrawRequest request;
  request.vertex = call.sets.vertex;
  request.pixel = call.sets.pixel;
  request.vertex_code = RecordedShaderCodeOf(*call.sets.vertex);
  request.pixel_code = RecordedShaderCodeOf(*call.sets.pixel);
  request.viewport = call.viewport;
  request.render_words = key;
  request.input_elements = call.mesh->input_elements().elements();
  request.input_layout_hash = call.mesh->input_layout_hash();
  // The lowest bit holds the depth direction, because the same guest vertex shader may use another
  // binding set when reversed: 0x82001000 gives 0x104002000, or 0x104002001 when inverted.
  // Widening to 64 bits first keeps the handle's top bit.
  request.vertex_key = std::uint64_t{call.vertex_shader} * 2 + (call.viewport.depth_inverted ? 1 : 0);
  request.pixel_key = call.pixel_shader;
  request.topology = static_cast<std::uint32_t>(NativeBackendTopology::TriangleList);
  // Asked for only at the queued group's draw site, and only with the world instancing option on.
  request.constant_patching = call.caller == kQueuedGroupDrawSite && FLAGS_qel_native_world_instancing_storage_();
  return request;
}

// With cached_draw set the caller vouches that the mesh already holds this range;
// IndexedRecordStage looks it up before setting the flag.
void RecordOnMesh(NativeBackendRecorder& recorder, const NativeIndexedDrawCall& call) {
  if (call.cached_draw) {
    call.mesh->CachedDraw(call.first, call.count, call.base).Record(recorder);
  } else {
    call.mesh->RecordTriangles(recorder, call.first, call.count, call.base);
  }
}

// The reuse lines follow the call's request number and the batch lines the audit's own draw count,
// so the two need not come out together. Without a core logger the draw is still added to the
// audit.
void WriteAudit(const NativeIndexedDrawCall& call, const NativeIndexedRenderKey& key) {
  NativeIndexedBindingTotals& totals = g_totals;
  const std::shared_ptr<spdlog::logger> core = kuv::GetLogger("core");
  if (call.request_count % kAuditEvery == 0 && core) {
    core->info("{}", NativeIndexedBindingReuseLine(totals.counters));
    core->info("{}", NativeIndexedMaterialReuseLine(totals.counters, call.request_count));
  }
  totals.audit.Add({call.vertex_buffer, call.index_buffer, call.declaration, call.vertex_shader, call.pixel_shader,
                    call.first, call.count, call.base, key},
                   call.register_signature);
  if (totals.audit.draws % kAuditEvery == 0 && core) {
    core->info("{}", NativeBatchAuditLine(totals.audit));
    core->info("{}", NativeBatchShapeLine(totals.audit));
  }
}

}  // namespace

NativeIndexedBindingTotals& IndexedBindingTotalsLockedForTest() { return g_totals; }

void ResetIndexedBindingTotalsForTest() { g_totals = {}; }

void InstallNativeDirectDrawForTest(std::unique_ptr<NativeD3D11DirectDraw> direct) {
  g_direct = std::move(direct);
  g_direct_tried = true;
}

// Creates the direct drawer on first use; the result is null where there is none, which callers
// must handle.
NativeD3D11DirectDraw* NativeDirectDrawLocked(Bridge& bridge) {
  if (!g_direct && !g_direct_tried) {
#ifdef _WIN32
    g_direct = MakeNativeD3D11DirectDraw(bridge);
#else
    (void)bridge;
#endif
    g_direct_tried = g_direct != nullptr;
  }
  return g_direct.get();
}

bool NativeSeamDrawsEnabled() {
  return FLAGS_qel_native_seam_draws_storage_() || NativeGateEnabled(NativeGate::kSeamDraws);
}

// Returns pointers into the shader registry, which the caller does not own. Both shaders must be
// registered with bindings, or this throws std::out_of_range.
NativeIndexedBindingSets SelectIndexedBindingSetsLocked(Bridge& bridge, std::uint32_t vertex_shader,
                                                        std::uint32_t pixel_shader, bool reversed) {
  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  const auto vertex = registries.shaders.find(vertex_shader);
  const auto pixel = registries.shaders.find(pixel_shader);
  if (vertex == registries.shaders.end() || pixel == registries.shaders.end() || !vertex->second.bindings ||
      !pixel->second.bindings) {
    MissingKey();
  }
  NativeIndexedBindingSets sets{vertex->second.bindings.get(), pixel->second.bindings.get()};
  // A reversed draw whose vertex shader has no reversed set keeps the ordinary one.
  // MirrorConstants must come before the switch, while sets.vertex still names the ordinary set.
  if (reversed && vertex->second.reversed_bindings) {
    ShaderBindings& alternative = *vertex->second.reversed_bindings;
    if (vertex->second.same_layout) alternative.MirrorConstants(*sets.vertex);
    sets.vertex = &alternative;
  }
  return sets;
}

// Looks the key up among the bridge's state objects, with a factory for a missing one: a real
// Direct3D 11 state when there is a direct drawer, otherwise the translation-only object, which is
// enough for seam draws.
NativeD3D11StateObject& IndexedRenderStateLocked(Bridge& bridge, const NativeIndexedRenderKey& key,
                                                 NativeRenderStateUser user, bool reuse_off) {
  NativeD3D11DirectDraw* direct = NativeDirectDrawLocked(bridge);
  return ResourcesLocked(bridge).render_state_objects.Find(
      key, user, reuse_off,
      [direct](const NativeRenderStateKey& words) -> std::unique_ptr<NativeD3D11StateObject> {
        if (direct != nullptr) return direct->CreateRenderState(words);
        return std::make_unique<TranslatedStateObject>(words);
      });
}

void BindIndexedRenderState(NativeD3D11StateObject& state, const NativeSceneCpuWindow<GuestReader>& window,
                            std::uint32_t device, std::uint64_t& bind_generation) {
  // Raised before the bind, so the generation changes even when the bind throws.
  ++bind_generation;
  if (!state.UsesBlendFactor()) {
    state.Bind();
    return;
  }
  // All 16 bytes of the factor must lie below 4 GiB: with the device at 0xFFFFD790 they end
  // exactly at 0x100000000 and pass, one byte higher throws.
  if (std::uint64_t{device} + kBlendFactorOffset + 16 > 0x100000000ull) {
    throw std::runtime_error("guest shader reference overflow");
  }
  // The owned factor, audited against the device's words when asked, the
  // words themselves with both options off.
  state.BindWithBlendFactor(ResolveNativeDrawBlendFactor(window.root_reader(), device));
}

// Throws std::invalid_argument without a mesh or either set, and std::runtime_error when seam
// draws are off and there is no direct drawer. A failing step's exception goes through to the
// caller; otherwise the result is true.
bool BindAndRecordIndexedDrawLocked(Bridge& bridge, const NativeSceneCpuWindow<GuestReader>& window,
                                    const NativeIndexedDrawCall& call, NativeIndexedDrawOutcome* outcome) {
  if (call.mesh == nullptr || call.sets.vertex == nullptr || call.sets.pixel == nullptr) {
    throw std::invalid_argument("an indexed draw needs its mesh and binding sets");
  }
  NativeIndexedBindingTotals& totals = g_totals;
  HookTiming bindings_phase(kPhaseIndexedBindings);
  const NativeIndexedRenderKey key = AuditNativeRenderStateOwnership(window, call.device);
  NativeD3D11StateObject& state = IndexedRenderStateLocked(bridge, key);

  // What the reuse decision is made from. Of the viewport only the depth direction is included,
  // which is why ApplyViewport below runs for every direct draw, even one that skips the bind.
  NativeIndexedBindingState binding;
  binding.key = key;
  binding.target = ActiveGuestTarget(bridge);
  binding.scene = FullSceneStateLocked(bridge).open_owner;
  binding.output = FullSceneStateLocked(bridge).pending_output_owner;
  binding.epoch = bridge.bound_state_epoch;
  binding.vertex_shader = call.vertex_shader;
  binding.pixel_shader = call.pixel_shader;
  binding.reversed = call.viewport.depth_inverted;
  binding.needs_blend_factor = state.UsesBlendFactor();
  const NativeIndexedBindingDecision decision =
      DecideIndexedBinding(totals.cache, binding, FLAGS_qel_native_reuse_material_storage_());

  const bool seam = NativeSeamDrawsEnabled();
  // Filled before the clip probe runs, because IndexedRecordStage's probe reads the key and seam
  // flag from it.
  if (outcome != nullptr) *outcome = {key, seam};
  NativeD3D11DirectDraw* direct = nullptr;
  if (!seam) {
    direct = NativeDirectDrawLocked(bridge);
    if (direct == nullptr) throw std::runtime_error("native indexed direct draw has no Direct3D 11 context");
    if (decision.skip_bind) {
      ++totals.counters.skipped;
    } else {
      direct->RestoreGuestTargets();
      // The context's binds are no longer what the scene recorder left.
      ++bridge.bound_state_epoch;
      BindIndexedRenderState(state, window, call.device, totals.cache.bind_generation);
      // Taken again after the increment: with the epoch going from 7 to 8, an entry noted with 7
      // would not match the next draw's 8. Noting comes after the bind, so a bind that throws is
      // never cached as done.
      binding.epoch = bridge.bound_state_epoch;
      NoteIndexedStateBind(totals.cache, binding);
      ++totals.counters.bound;
    }
    direct->ApplyViewport(call.viewport);
    // The shaders themselves are kept; the constants are sent again, as they can change between
    // draws that share shaders.
    if (decision.constants_only) {
      direct->BindShaderConstants(*call.sets.vertex);
      direct->BindShaderConstants(*call.sets.pixel);
      ++totals.counters.constants_only;
    } else {
      direct->BindShaderSet(*call.sets.vertex);
      direct->BindShaderSet(*call.sets.pixel);
      NoteIndexedShaderBind(totals.cache, binding);
    }
  }
  // Ends the binding time here, so the capture and probe callbacks are not charged to it.
  bindings_phase.Finish();
  if (call.sample_capture_state) call.sample_capture_state();

  std::shared_ptr<NativeD3D11OcclusionQuery> query;
  if (!seam) {
    // Runs before the query begins, so nothing the probe draws is counted in it.
    if (call.clip_probe) call.clip_probe();
    const NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
    if (!FLAGS_qel_native_scene_capture_storage_().Get().empty() &&
        scenes.visibility_queries.size() < kOcclusionQueryLimit) {
      query = direct->BeginOcclusionQuery();
    }
  }

  const NativeRecordedStateCounters& recorded = RecordedStateLocked(bridge).counters();
  // Zero is ruled out first because 0 % 100000 is 0 too, which would log before any recorded draw.
  if (recorded.recorded_draws != 0 && recorded.recorded_draws % kRecordedReuseEvery == 0) {
    if (const auto core = kuv::GetLogger("core")) {
      core->info("{}", NativeRecordedBindingReuseLine(recorded.recorded_draws, recorded.pipeline_skips,
                                                      recorded.material_skips, recorded.constant_buffer_skips));
    }
  }
  if (FLAGS_qel_native_batch_audit_storage_()) WriteAudit(call, key);

  if (!seam) {
    direct->DrawTriangles(*call.mesh, call.first, call.count, call.base);
  } else {
    HookTiming record_phase(kPhaseIndexedRecord);
    NativeQueuedSceneGroup* group = QueuedSceneGroupForCaller(call.caller);
    const NativeRecordedDrawRequest request = RecordRequest(call, key);
    // Holds this function's locals and arguments by reference, so it is valid only until this
    // function returns. An ungrouped draw runs it at once; a grouped one passes it along with the
    // draw.
    const auto record_now = [&bridge, &window, &call, &request] {
      NativeBackendRecorder& recorder = BindRecordedDrawLocked(bridge, window, call.device, request);
      HookTiming draw_phase(kPhaseIndexedDraw);
      RecordOnMesh(recorder, call);
    };
    if (group == nullptr) {
      record_now();
      return true;
    }
    NativeQueuedSceneDraw draw;
    draw.memory = window.root_reader().memory().virtual_membase();
    draw.mesh = call.mesh;
    draw.device = call.device;
    draw.start = call.first;
    draw.count = call.count;
    draw.base = call.base;
    draw.vertex_shader = call.vertex_shader;
    draw.pixel_shader = call.pixel_shader;
    draw.reversed = call.viewport.depth_inverted;
    draw.vertex_bindings = call.sets.vertex;
    draw.pixel_bindings = call.sets.pixel;
    draw.viewport = call.viewport;
    draw.scissor = key[5] != 0;
    draw.record_now = record_now;
    // Owned scene materials bind their own program: the group's draws need
    // no recorded-draw binding then.
    if (QueuedSceneDrawUsesSceneRecorder()) {
      SceneRecorderLocked(bridge);
    } else {
      BindRecordedDrawLocked(bridge, window, call.device, request);
      const NativeRecordedStateMemory& memory = RecordedStateLocked(bridge);
      draw.pipeline = memory.pipeline();
      if (draw.pipeline != nullptr && draw.pipeline->UsesBlendFactor()) draw.blend_factor = memory.blend_factor();
    }
    // Closes the recording time before the draw time starts, so the two phases do not overlap.
    record_phase.Finish();
    HookTiming draw_phase(kPhaseIndexedDraw);
    DrawQueuedSceneGroupDrawLocked(bridge, *group, draw);
  }

  // Set only on the direct path with scene capture on. End comes after the draw and before the
  // pointer is moved into the stored entry, which keeps the shader handles and key words 2 and 1
  // beside it.
  if (query) {
    query->End();
    FullSceneStateLocked(bridge).visibility_queries.push_back(
        {std::make_shared<VisibilityQuery>(std::move(query)), call.vertex_shader, call.pixel_shader, key[2], key[1]});
  }
  return true;
}

}  // namespace qel::native
