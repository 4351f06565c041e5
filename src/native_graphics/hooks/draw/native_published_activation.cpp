/*
 * Applies a queued group's published material program to the shader bindings, without reading live
 * material state. The current group must match the material and have its inputs ready; then, under
 * the bridge locks, its material, program and identity are compared with what is published now.
 * Only when all agree are the shader stages linked, the samplers built and the resources matched
 * to the bindings. The result is left in the shared activation observation state, whose active
 * vertex shader and plan are filled in last.
 */
#include "native_graphics/hooks/draw/native_published_activation.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/hooks/draw/native_material_resource_matching.h"
#include "native_graphics/hooks/draw/native_model_pass_program.h"
#include "native_graphics/hooks/draw/native_published_registers.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/hooks/draw/native_scene_material_binding.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/scene_sources_for_pass.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_sampler_translation.h"
#include "native_graphics/scene/native_retained_scene_store.h"
#include "native_graphics/scene/native_scene_publication.h"
#include "native_graphics/scene/native_scene_snapshot.h"
#include "native_graphics/scene/native_scene_sources_group_table.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"

#ifdef _WIN32
#include <d3d11.h>
#endif

namespace qel::native {
namespace {

// Atomic because the test accessors read and reset it without taking the bridge locks.
std::atomic<std::uint64_t> g_published{0};

[[noreturn]] void Fail(const char* text) { throw std::runtime_error(text); }

// The published group material the pass's publication holds, else the
// bridge's retained store's.
std::shared_ptr<const NativeSceneGroupMaterial> FindGroupMaterial(Bridge& bridge, const NativeSceneGroupMaterial& group) {
  // When this thread renders from a publication, that publication alone decides: a missing or
  // differing entry returns null and does not fall back to the retained store.
  if (const auto* publication = static_cast<const NativeScenePublication*>(ThisThreadRenderView().scene.get())) {
    const auto* found = publication->group_materials.FindByKey(group.address);
    if (found == nullptr || (*found)->identity != group.identity) return nullptr;
    return *found;
  }
  if (!bridge.retained_scene) return nullptr;
  return FindPublishedNativeSceneGroupMaterial(*bridge.retained_scene, group.address, group.identity);
}

}  // namespace

bool ObservePublishedActivation(std::uint32_t material) {
  NativeQueuedSceneGroup* group = CurrentQueuedSceneGroup();
  if (group == nullptr || group->guestMaterial != material || !group->groupMaterial || !group->materialInputsReady) {
    return false;
  }
  // These shared pointers keep the material and program alive through the call, even if the group
  // or the store lets go of them.
  const std::shared_ptr<const NativeSceneGroupMaterial> held = group->groupMaterial;
  if (!held->program) return false;
  const std::shared_ptr<const NativeSceneMaterialProgram> program = held->program;

  Bridge& bridge = BridgeInstance();
  BridgeGateAndMutex locks(bridge);

  const std::shared_ptr<const NativeSceneGroupMaterial> published = FindGroupMaterial(bridge, *held);
  // Compares the program objects themselves, so a republished program counts as changed even if
  // its contents are equal.
  if (!published || published->program != program) return false;
  const NativeSceneSourcesGroupTable sources(NativeSceneSourcesForPass(bridge));
  const std::optional<std::uint64_t> identity = sources.GroupIdentity(held->address);
  if (!identity || *identity != held->identity) return false;

  // Runs before the two lookups below, whose at() would throw for a handle that is no longer
  // registered.
  if (!ProgramShadersCurrentLocked(bridge, *program)) return false;
  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  RegisteredShader& vs = registries.shaders.at(program->vertex_shader);
  RegisteredShader& ps = registries.shaders.at(program->pixel_shader);

  NativeActivationObservationState& state = ActivationObservationLocked();
  const std::pair<std::uint32_t, std::uint32_t> pair{program->vertex_shader, program->pixel_shader};
  // Linkage is checked once for each shader pair, for the normal and the reversed vertex bindings.
  // The pair is inserted only after both checks return, so one that throws is checked again next
  // time.
  if (!state.linked_pairs.contains(pair)) {
    CheckShaderStageLinkage(vs.bindings->StageView(), ps.bindings->StageView());
    CheckShaderStageLinkage(vs.reversed_bindings->StageView(), ps.bindings->StageView());
    state.linked_pairs.insert(pair);
  }
  std::shared_ptr<const NativeVertexParameterPlan> plan;
  PublishedVertexParameterBindings(vs, plan, program);

  // Checked before the sampler words are merged, whose own slot check
  // would otherwise answer for the program's entries.
  for (const NativeMaterialSamplerOverride& entry : program->samplers) {
    if (entry.slot > 15) Fail("invalid published activation sampler slot");
  }
  NativeMaterialSamplerStates working = group->samplers;
  NativeMaterialSamplerStates words;
  program->ApplyNativeMaterialSamplerOverrides(words, working);
  // A model-pass group material binds one sampler per texture entry, the
  // preload's own one per sampler override.
  const bool model_pass = !held->values.empty() || !program->texture_entries.empty();
  // The order of slots fixes the order of samplers, and repeats are kept. Texture entries on slots
  // 3, 0, 3 give three samplers, built from words 3, 0 and 3.
  std::vector<std::uint32_t> slots;
  if (model_pass) {
    for (const NativeMaterialTextureEntry& entry : program->texture_entries) {
      if (entry.slot > 15) Fail("invalid published activation sampler slot");
      slots.push_back(entry.slot);
    }
  } else {
    for (const NativeMaterialSamplerOverride& entry : program->samplers) slots.push_back(entry.slot);
  }
  std::vector<NativeBackendSampler*> samplers;
  samplers.reserve(slots.size());
  const std::uint32_t anisotropy = static_cast<std::uint32_t>(FLAGS_qel_native_anisotropic_filtering_storage_());
  for (const std::uint32_t slot : slots) {
    const NativeMaterialSamplerState& word = words[slot];
    GuestSamplerKey key{word.words[0], word.words[1], word.words[2], word.words[3]};
    // Applied to the key and not to the merged words, so the filtering option affects only the
    // sampler that is looked up.
    ApplyGuestSamplerOverrides(key, anisotropy);
    samplers.push_back(state.samplers.SamplerForKey(*program->backend, key));
  }

  // Cleared before matching starts. If a match throws, the state shows no active vertex shader and
  // no plan, instead of an old plan beside half-changed bindings.
  state.active_vertex_shader = 0;
  state.vertex_plan.reset();
  const auto match = [&](ShaderBindings& vertex_set) {
    if (model_pass) {
      MatchNativeMaterialResourcesToShaders(*program, vertex_set, *ps.bindings, held->values, samplers);
    } else {
      MatchNativeMaterialResourcesToShaders(*program, vertex_set, *ps.bindings, held->constants, samplers);
    }
  };
  match(*vs.bindings);
  // The reversed bindings need a match of their own only when their layout differs from the normal
  // ones.
  if (!vs.same_layout) match(*vs.reversed_bindings);
#ifdef _WIN32
  // With no D3D11 context the bindings are still matched, just not bound to one.
  if (ID3D11DeviceContext* context = bridge.d3d11_context.get()) {
    vs.bindings->BindToContext(context);
    ps.bindings->BindToContext(context);
  }
#endif
  // Reached only after matching and binding succeeded, so these fields always describe one
  // complete activation.
  state.last_linked = pair;
  state.vertex_plan = std::move(plan);
  state.active_vertex_shader = program->vertex_shader;
  state.active_pixel_shader = program->pixel_shader;
  group->activationPublished = true;
  ++state.statistics.activation;
  // fetch_add returns the value before the addition, hence the + 1. The first four activations are
  // logged, then each 100000th.
  const std::uint64_t count = g_published.fetch_add(1, std::memory_order_relaxed) + 1;
  if (count < 5 || count % 100000 == 0) {
    kuv::GetLogger("core")->info("Native published activation: count={} (no live material constants or texture reads)",
                                 count);
  }
  return true;
}

std::uint64_t NativePublishedActivationsForTest() { return g_published.load(); }
void ResetNativePublishedActivationsForTest() { g_published = 0; }

}  // namespace qel::native
