/*
 * Replaces the guest's between-frame step with RunBetweenFrameStep over one process-wide state.
 * Process() builds that state on first use and ties together the geometry and material scenes, the
 * between-frame scene, the tracked model poses and the callbacks through which they reach the
 * bridge's registries. On each call the override fills a BetweenFrameCall from the guest
 * registers, runs the step, then publishes scene membership and scene sources. The mesh source and
 * the model pass come in through setters; until they are set, the geometry back end throws and the
 * model pass lookup gives null.
 */
#include "native_graphics/hooks/frame/between_frame_step_override.h"

#include <memory>
#include <stdexcept>
#include "native_graphics/bridge/hook_timing/engine_region.h"
#include "native_graphics/bridge/native_load_trace.h"
#include "native_graphics/bridge/native_physical_writer_registry.h"
#include "native_graphics/hooks/draw/native_scene_shader_reference.h"
#include "native_graphics/hooks/frame/between_frame_model_poses.h"
#include "native_graphics/hooks/frame/between_frame_scene.h"
#include "native_graphics/hooks/frame/between_frame_step.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/native_model_layout_capture.h"
#include "native_graphics/hooks/frame/native_render_registry_tick.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/hooks/frame/static_geometry_scene.h"
#include "native_graphics/hooks/frame/static_material_scene.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/hooks/scene/membership_overrides.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/hooks/scene/scene_source_overrides.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_worker_pool.h"

namespace qel::native {
namespace {

GuestOverride g_between_frame_step{"between-frame engine step", kBetweenFrameStepAddress};
// Set at start-up, before the engine's threads run.
NativeStaticGroupModelPass g_model_pass;

// The parts hold pointers to process-wide objects and to the caller's buffer table, so the table
// has to outlive the scene built from them.
StaticGeometrySceneParts ProcessSceneParts(StaticGeometryBufferTable& buffers) {
  Bridge& bridge = BridgeInstance();
  StaticGeometrySceneParts parts;
  parts.sources = &SceneMirror().sources;
  parts.hub = &NativePhysicalWriterRegistry().hub();
  parts.buffers = &buffers;
  parts.declarations = &ResourcesLocked(bridge).declarations;
  parts.registries = &ResourcesLocked(bridge).registries;
  parts.existing_store = [&bridge] { return bridge.retained_scene.get(); };
  parts.meshes.backend = []() -> std::shared_ptr<NativeRenderBackend> {
    throw std::runtime_error("native scene geometry has no back end");
  };
  // The model buffer constructors track every buffer object a group's
  // geometry names; the bridge mutex is held around the preload.
  parts.tracked = [](std::uint32_t object) -> std::optional<StaticGeometryTrackedBuffer> {
    const NativeTrackedModelBuffer* buffer = TrackedModelBuffers().Find(object);
    if (buffer == nullptr) return std::nullopt;
    // Matters only for index buffers: a stride of 4 means 32-bit indices, anything else is taken
    // as 16-bit. The last field below is therefore a format code for an index buffer but the plain
    // stride for a vertex buffer, so a vertex stride of 32 is passed on as 32.
    const std::uint32_t format = buffer->stride == 4 ? kStaticIndexFormat32 : kStaticIndexFormat16;
    return StaticGeometryTrackedBuffer{buffer->index() ? kStaticIndexBufferKind : kStaticVertexBufferKind, buffer->data,
                                       buffer->size, buffer->index() ? format : buffer->stride};
  };
  return parts;
}

// The lookups go to the bridge or to g_model_pass at the time they are called, so resources
// registered or replaced after start-up are found without rebuilding the scene.
NativeStaticMaterialScene::Parts ProcessMaterialParts() {
  Bridge& bridge = BridgeInstance();
  NativeStaticMaterialScene::Parts parts;
  parts.backend = [&bridge] { return bridge.scene_backend; };
  parts.existing_store = [&bridge] { return bridge.retained_scene.get(); };
  // Until the meshes' source is set, which makes the store on first use.
  parts.store = [&bridge]() -> NativeRetainedSceneStore& {
    if (!bridge.retained_scene) throw std::runtime_error("native scene materials have no retained scene");
    return *bridge.retained_scene;
  };
  // A handle registered for the other stage gives no code: the pass leaves
  // such a program with the guest instead of failing its pipeline.
  parts.shader = [&bridge](std::uint32_t handle, NativeShaderStage stage, bool reversed) {
    const NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
    const auto found = registries.shaders.find(handle);
    if (found == registries.shaders.end()) return NativeSceneShaderReference{};
    // A reversed request falls back to the ordinary bindings when the shader has no reversed ones;
    // the bindings lookup further down gives null in that case instead.
    const ShaderBindings* bindings = reversed && found->second.reversed_bindings ? found->second.reversed_bindings.get()
                                                                                 : found->second.bindings.get();
    if (bindings == nullptr || bindings->Stage() != static_cast<std::uint8_t>(stage)) return NativeSceneShaderReference{};
    return NativeSceneShaderReferenceOf(*bindings);
  };
  parts.parameters = [&bridge](std::uint32_t material) -> std::shared_ptr<const NativeMaterialParameters::Groups> {
    const NativeMaterialParameterRegistry& registry = ResourcesLocked(bridge).material_parameters;
    const auto found = registry.find(material);
    return found == registry.end() ? nullptr : found->second;
  };
  parts.bindings = [&bridge](std::uint32_t handle, bool variant) -> const ShaderBindings* {
    const NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
    const auto found = registries.shaders.find(handle);
    if (found == registries.shaders.end()) return nullptr;
    // No fallback here: null for the variant tells the caller that the shader has no reversed
    // bindings.
    return variant ? found->second.reversed_bindings.get() : found->second.bindings.get();
  };
  parts.texture = [&bridge](std::uint32_t texture) -> std::shared_ptr<NativeBackendTexture> {
    const NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
    const auto found = registries.textures.find(texture);
    // An entry that is present but not valid counts as absent, so its texture pointer is not
    // handed out.
    if (found == registries.textures.end() || !found->second.valid) return nullptr;
    return found->second.texture;
  };
  parts.model_pass = [](const GuestReader& reader, std::uint32_t group,
                        std::uint32_t material) -> std::shared_ptr<const NativeSceneGroupMaterial> {
    // Tested at call time, since g_model_pass may be set after this lambda was made; invoking an
    // empty std::function would throw std::bad_function_call.
    return g_model_pass ? g_model_pass(reader, group, material) : nullptr;
  };
  return parts;
}

// Owns the scenes and the state that points at them. The state keeps addresses of sibling members
// and a lambda holding this, so the object must stay where it was made; a copy would still point
// into the first one.
struct ProcessBetweenFrames {
  ProcessBetweenFrames() {
    state.bridge_mutex = &FrameBridge().mutex;
    state.scene_mutex = &BridgeInstance().mutex;
    state.refresh_preload_inputs = [this] { geometry.Refresh(); };
    state.scene = &scene;
    state.models = &models;
    state.geometry = &geometry;
    state.materials = &materials;
    state.registry_tick = [](const std::uint8_t* base, std::uint32_t scene, std::uint64_t tick, bool render_only) {
      // The layouts name the tracked buffers their batches draw from, so
      // the full frame's models find their geometry.
      static const NativeModelBufferSource buffers{&BridgeInstance().mutex, &TrackedModelBuffers()};
      TickNativeRenderRegistry(base, scene, tick, render_only, &buffers);
    };
  }

  // Members are constructed in declaration order, and the initialisers rely on it: geometry is
  // given the address of buffers, and materials takes geometry.Groups(). Moving materials above
  // geometry would use an object that does not exist yet. The constructor body runs after all of
  // them and only wires addresses and callbacks into state.
  StaticGeometryBufferTable buffers;
  NativeStaticGeometryScene geometry{ProcessSceneParts(buffers)};
  NativeStaticMaterialScene materials{geometry.Groups(), ProcessMaterialParts()};
  NativeBetweenFrameScene scene{BridgeInstance()};
  NativeTrackedModelPoses models{NativeTrackedModelRegistryInstance()};
  BetweenFrameState state;
};

// Never destroyed: an engine thread may still be in a step while the
// process exits, and its registry worker ends with the process.
ProcessBetweenFrames& Process() {
  // A function-local static is initialised once even if two threads arrive together, so all
  // callers share one instance.
  static ProcessBetweenFrames* process = new ProcessBetweenFrames();
  return *process;
}

void BetweenFrameStepOverride(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_between_frame_step, ctx, base, [](OverrideCall& call) {
    IsEngineThread() = true;
    BetweenFrameState& state = BetweenFrameStepState();
    const BetweenFrameOptions options = BetweenFrameOptions::Current();
    // The trace record is made only while the trace is on.
    state.load_trace = options.load_trace ? &NativeLoadTraceState() : nullptr;
    BetweenFrameCall step;
    step.base = call.base();
    step.scene = call.ctx().r3.u32;
    step.fpscr = call.ctx().fpscr;
    // Captures the call by reference, so it must not be kept beyond this override's run.
    step.guest = [&call] {
      ThisThreadCameraState().frame = NativeFrameInterpolationOf(ThisThreadEngineStepGrant());
      call.CallOriginal();
    };
    step.grant = [] { return ThisThreadEngineStepGrant(); };
    RunBetweenFrameStep(state, options, step);
    // The step's scene-mirror publications; neither throws. The tree owners
    // the producer completed belong to this step only.
    StepNativeSceneMembership(call.base());
    StepNativeSceneSources();
    ThisThreadCompletedTreeOwners().clear();
  });
}

}  // namespace

// For example, an active grant of 1 step at tick 120 with fraction 0.25 and divisor 1 gives {true,
// 1, 120, 0.25, 1}; with divisor 2, or with an inactive grant, the last value is 0.
NativeFrameInterpolation NativeFrameInterpolationOf(const NativeEngineStepGrant& grant) {
  return {grant.active, grant.steps, grant.tick, grant.fraction, grant.active && grant.divisor == 1 ? 1u : 0u};
}

BetweenFrameState& BetweenFrameStepState() { return Process().state; }

NativeStaticMaterialScene& StaticMaterialsLocked() { return Process().materials; }

void SetStaticGeometryMeshSource(StaticGeometryMeshSource source) {
  // Group materials go into the same store as the group geometry.
  Process().materials.SetStore(source.store);
  Process().geometry.SetMeshSource(std::move(source));
}

void SetNativeStaticGroupModelPass(NativeStaticGroupModelPass lookup) { g_model_pass = std::move(lookup); }

bool InstallBetweenFrameStepOverride() { return InstallGuestOverride(g_between_frame_step, &BetweenFrameStepOverride); }

}  // namespace qel::native
