/*
 * Gives a static world pass its access to guest memory and the bridge, from the first device read
 * to the return of device state. A snapshot turns the live device into a cursor, a lookup resolves
 * a group key to its published material and geometry, recording turns that group's instances into
 * queued draws, and the handoff replays the pending groups so that the device ends up where the
 * cursor says. The bridge's bound-state epoch and the thread's camera, selection and queues are
 * the shared state. The group lookup and recording rely on the pass's lock, while the snapshot and
 * the handoff take theirs themselves.
 */
#include "native_graphics/hooks/scene/native_static_world_pass_services.h"

#include <cstring>
#include <span>
#include <string>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/scene/native_pass_constants.h"
#include "native_graphics/hooks/draw/native_activation_readers.h"
#include "native_graphics/hooks/draw/native_device_render_state.h"
#include "native_graphics/hooks/draw/native_guest_draw_replay.h"
#include "native_graphics/hooks/draw/native_material_render_state.h"
#include "native_graphics/hooks/draw/native_material_sampler_state.h"
#include "native_graphics/hooks/draw/native_model_pass_services.h"
#include "native_graphics/hooks/draw/native_queued_group_material.h"
#include "native_graphics/hooks/draw/native_queued_group_setup.h"
#include "native_graphics/hooks/draw/native_queued_instance_append.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/hooks/draw/native_recorded_draw_bindings.h"
#include "native_graphics/hooks/draw/native_static_group_eligibility.h"
#include "native_graphics/hooks/draw/scene_queue_override.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/scene_sources_for_pass.h"
#include "native_graphics/hooks/scene/camera_overrides.h"
#include "native_graphics/hooks/scene/scene_hooks_log.h"
#include "native_graphics/hooks/scene/scene_walk_thread.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/scene/native_pass_camera.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_guest_target_state.h"
#include "native_graphics/resources/native_guest_targets.h"
#include "native_graphics/scene/native_retained_scene_store.h"
#include "native_graphics/scene/native_scene_publication.h"

namespace qel::native {
namespace {

constexpr const char* kPassName = "RenderNativeStaticWorldPass";

// Each overridden slot sets one bit, and duplicates collapse into it. The modulo keeps the shift
// within 32 bits, so slot 33 would set the same bit as slot 1.
std::uint32_t SamplerMask(const NativeSceneMaterialProgram& program) {
  std::uint32_t mask = 0;
  for (const NativeMaterialSamplerOverride& sampler : program.samplers) mask |= 1u << (sampler.slot % 32);
  return mask;
}

// The raw state and sixteen sampler slots are gathered first and then translated, and only the
// translated copy is returned. Snapshot and the audit in Handoff both read through here, so the
// values they compare have the same form.
NativeDrawMaterialState ReadDeviceMaterial(const GuestReader& reader, std::uint32_t device) {
  NativeDrawMaterialState read;
  read.state = ReadNativeMaterialStateVia(reader, device);
  for (std::uint32_t slot = 0; slot < 16; ++slot) {
    read.samplers[slot] = ReadNativeMaterialSamplerState(reader, device, slot);
  }
  NativeDrawMaterialState out;
  TranslateNativeMaterialSamplers(read, out);
  return out;
}

// The material is read before the bridge lock is taken; the lock then covers the shader reference
// read and the description of the current target.
NativeStaticPassCursor Snapshot(const GuestReader& reader, std::uint32_t device) {
  const NativeDrawMaterialState material = ReadDeviceMaterial(reader, device);
  NativeStaticPassCursor cursor;
  cursor.device = device;
  cursor.material.state = material.state;
  // The colour scale is a fixed constant here and is not read from the device.
  cursor.material.colour_scale = kGuestColorScaleBits;
  cursor.material.samplers = material.samplers;
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  const NativeDeviceViewportWords words = ReadGuestShaderReference(reader, device);
  std::copy(words.words.begin(), words.words.end(), cursor.view.words.begin());
  // Set after the copy, so that this flag is the value that stays in word 10.
  cursor.view.words[10] = words.scissor_enable;
  cursor.view.valid = true;
  cursor.view.target = DescribeCurrentTargetLocked(GuestTargetStateLocked(bridge));
  return cursor;
}

// Edits the records in place and leaves those that belong to neither camera nor animation as they
// were. A valid camera slot is required even if no record uses it. When the animation is missing,
// the throw comes midway, so earlier records may already have been changed.
void WritePassConstants(std::vector<NativeMaterialConstantRecord>& constants) {
  const NativeCameraThreadState& camera = ThisThreadCameraState();
  if (!camera.slot_valid) throw std::runtime_error("native material pass has no camera");
  for (NativeMaterialConstantRecord& constant : constants) {
    // The camera writer goes first and a record it accepts is finished. Animation is looked up
    // only for a record that needs it, so a pass without animation works as long as no constant
    // asks for one.
    if (WriteNativePassCameraConstant(camera.slot, constant) || !IsNativePassAnimationConstant(constant)) continue;
    const std::optional<NativeScenePassAnimation>& animation = ThisThreadPassAnimation();
    if (!animation) throw std::runtime_error("missing native animation pass");
    ApplyNativePassAnimationConstant(*animation, constant);
  }
}

// Bridge gate and mutex held (the pass holds them over the group step).
NativeStaticWorldRecording Record(std::uint8_t* base, const NativeStaticWorldRecordRequest& request) {
  NativeStaticWorldRecording out;
  // With no instances the call only reports on the cached binding: nothing is resolved or drawn,
  // and the bridge isn't touched.
  if (request.instances.empty()) {
    out.has_binding = request.cached_binding != nullptr;
    if (request.cached_binding != nullptr) out.resolved_geometry = request.cached_binding->geometry;
    return out;
  }
  Bridge& bridge = BridgeInstance();
  if (!bridge.frame_open) return out;
  const GuestReader reader(base);
  const NativeStaticWorldPublishedGroup& published = *request.published;
  NativeQueuedSceneGroup group;
  // This cast makes no runtime check. It holds because FindNativeStaticWorldPublishedGroup fills
  // the record from the scene's group materials.
  group.groupMaterial = std::static_pointer_cast<const NativeSceneGroupMaterial>(published.record);
  group.passConstants.assign(request.constants.begin(), request.constants.end());
  // Render state and samplers come from the request, not from a device read at this point.
  group.renderState = request.material->state;
  group.samplers = request.material->samplers;
  group.materialInputsReady = true;
  group.activationByHandoff = true;
  PPCContext unused{};
  NativeQueuedGroupCall call{group, request.group, request.device, reader, unused, base};

  // Every draw is built before the first one is appended. If the third of five instances declines,
  // the function returns with nothing queued and the resolved count not set, so the caller never
  // gets a half-recorded group.
  std::vector<NativePublishedInstanceDraw> draws;
  draws.reserve(request.instances.size());
  for (const std::uint32_t object : request.instances) {
    NativePublishedInstanceDraw draw;
    // Zero means the draw was built; any other code declines the whole group, not just this
    // instance.
    const std::uint32_t code = BuildPublishedInstanceDraw(call, object, draw);
    if (code != 0) {
      // Codes without a text (a group whose parts are not published yet
      // among them) fall back silently.
      if (const char* text = NativePublishedDrawDeclineText(code); text != nullptr) {
        LogNativeStaticWorldGroupDeclined(text);
      }
      return out;
    }
    draws.push_back(std::move(draw));
  }
  out.resolved = draws.size();
  // Both ends exist because an empty request has already returned. The first draw supplies the
  // geometry, shaders and view for the group, and the last one supplies the world matrix to be
  // reported as the final one.
  const NativePublishedInstanceDraw& first = draws.front();
  const NativePublishedInstanceDraw& last = draws.back();
  NativeStaticGroupBinding binding;
  // The program and geometry are stored as raw pointers that own nothing, so whoever keeps the
  // binding must also keep the published record and the geometry alive.
  binding.program = published.program_record.get();
  binding.geometry = first.geometry.get();
  binding.view = *request.view;
  binding.material = first.instance->desc.material;
  binding.world = NativeStaticWorldConstant{"g_mWorld", first.world_register};
  // The binding states the layout the opposite way round from the draw: a transposed world is one
  // that is not used as stored.
  binding.world_as_stored = !first.world_transposed;
  binding.valid = true;
  // Set whether or not a binding was cached, so a caller with a cached binding can still see which
  // geometry this call resolved. The binding itself is returned only when there was none.
  out.resolved_geometry = first.geometry.get();
  if (request.cached_binding == nullptr) out.binding = binding;
  out.has_binding = true;
  out.world_register = last.world_register;
  out.last_world = last.world;

  // These counters are running totals, so they are sampled before the first append and subtracted
  // at the end. A flush count going from 40 to 42 gives two batches, and a flush triggered during
  // the appends is counted too.
  const std::uint64_t flushes = NativeQueuedGroupFlushes();
  const std::uint64_t recorded_draws = NativeQueuedGroupDraws();
  try {
    group.publishedGeometry = first.geometry;
    group.retainedMaterial = first.instance->desc.material;
    group.worldRegister = first.world_register;
    group.worldTransposed = first.world_transposed;
    group.vertexShaderKey = first.vertex_shader_key;
    group.pixelShaderKey = first.pixel_shader_key;
    ResetRecordedDrawBindings(bridge, group);
    const NativeFullScene* scene = OpenFullSceneLocked(bridge);
    // Without an open scene or a target the size falls back to zero by zero, and the batch view is
    // still computed.
    const NativeBackendRenderTarget* target = scene != nullptr ? scene->render_surface.target.get() : nullptr;
    group.sceneView = QueuedGroupBatchView(group.sceneView, first.view, target ? target->Width() : 0,
                                           target ? target->Height() : 0);
    for (NativePublishedInstanceDraw& draw : draws) {
      // The instance is handed over by move, which is why everything needed from first.instance is
      // read before this loop.
      AppendNativeQueuedInstance(bridge, group, draw.view, std::move(draw.instance));
    }
    FlushNativeQueuedSceneGroup(bridge, group);
  } catch (...) {
    // The failure may have come after some draws were already recorded, so the bound state is
    // marked as changed before the error travels on.
    ++bridge.bound_state_epoch;
    throw;
  }
  out.batches = NativeQueuedGroupFlushes() - flushes;
  out.draws = NativeQueuedGroupDraws() - recorded_draws;
  return out;
}

// Replays the pending groups over the base state, compares the outcome with the cursor, and only
// then publishes render states, writes the final world and advances the epoch. The order matters:
// once publication starts, this function has no way to undo it.
NativeStaticWorldHandoffResult Handoff(PPCContext& ctx, std::uint8_t* base, std::uint32_t owner,
                                       const NativeStaticWorldHandoffRequest& request) {
  const GuestReader reader(base);
  std::vector<NativeHandoffEntry> entries;
  std::vector<std::uint32_t> items;
  entries.reserve(request.pending.size());
  for (const NativeStaticWorldPendingGroup& pending : request.pending) {
    NativeHandoffEntry entry;
    entry.writes = pending.program->state_overrides;
    entry.sampler_mask = SamplerMask(*pending.program);
    // Bind effects are acquired for the draw item, not for the group. Entries and items grow in
    // step, so index i in both lists refers to the same pending group.
    entry.effects = AcquireNativeBindEffects(reader, pending.draw_item, request.device,
                                             std::static_pointer_cast<const NativeSceneGroupMaterial>(pending.record));
    entries.push_back(std::move(entry));
    items.push_back(pending.draw_item);
  }
  NativeReplayCounters counters;
  const NativeStaticWorldHandoff replayed = ReplayNativeStaticWorldHandoff(
      reader, request.device, *request.base_state, request.cursor->material.samplers, entries, items, ctx, base,
      GuestNativeReplayCalls(), counters);
  NativeStaticWorldHandoffResult result;
  // State and counts are filled in before the comparison, so a diverging replay still reports what
  // it reached.
  result.state = replayed.state;
  result.replays = counters.replays;
  result.binds = counters.binds;
  // A diverging replay is the pass's to refuse before anything is published.
  if (!NativeRenderStateEquals(result.state, request.cursor->material.state)) return result;
  PublishNativeReplayedRenderStates(reader, base, request.device, replayed.applied_ids);
  {
    Bridge& bridge = BridgeInstance();
    BridgeGateAndMutex locks(bridge);
    // A temporary group carrying just the world matrix, its register and the two shader keys is
    // enough for the constant writer. Without a final world the write is skipped, but the epoch
    // below still advances.
    if (request.final_world != nullptr) {
      NativeQueuedSceneGroup world;
      world.instanceWorld = request.final_world->world;
      world.instanceWorldPending = true;
      world.worldRegister = request.final_world->world_register;
      world.vertexShaderKey = request.final_world->vertex_shader;
      world.pixelShaderKey = request.final_world->pixel_shader;
      WriteInstanceWorldConstants(bridge, reader, request.device, world);
    }
    ++bridge.bound_state_epoch;
  }
  // Either option turns on the audit, and both comparisons then run. It has to follow the
  // publication and the world write because it reads the live device back; a mismatch therefore
  // throws after those writes have been made.
  if (FLAGS_qel_native_material_state_audit_storage_() || FLAGS_qel_native_material_sampler_audit_storage_()) {
    const NativeDrawMaterialState live = ReadDeviceMaterial(reader, request.device);
    const bool render_equal = NativeRenderStateEquals(live.state, request.cursor->material.state);
    const bool samplers_equal = live.samplers == request.cursor->material.samplers;
    if (!render_equal || !samplers_equal) {
      SceneHooksLog(kPassName, spdlog::level::err,
                    "Native static world handoff mismatch: owner={:#x} render_equal={} samplers_equal={}", owner,
                    render_equal, samplers_equal);
      throw std::runtime_error("native static world handoff differs from the pass cursor");
    }
  }
  return result;
}

}  // namespace

// Order within the camera group follows the constants. For example, a class 0 g_mWorld plus
// per-frame g_mView and g_mViewProjection of another class give group 0 with {0, 0, 0} and group 1
// with {1, 0, 1} and {3, 0, 1}.
std::vector<NativeCameraBindingGroup> NativeStaticWorldCameraBindings(
    std::span<const NativeMaterialConstantRecord> constants) {
  NativeCameraBindingGroup world{0, {}};
  NativeCameraBindingGroup camera{1, {}};
  for (const NativeMaterialConstantRecord& constant : constants) {
    if (constant.register_class == 0 && constant.name == "g_mWorld") {
      // A repeated world constant adds no second binding.
      if (world.bindings.empty()) world.bindings.push_back({0, 0, 0});
      continue;
    }
    // Past the world check, class 0 constants are skipped whatever their name, as are those not
    // marked per frame.
    if (constant.register_class == 0 || constant.per_frame != 1) continue;
    std::int32_t kind = 0;
    if (constant.name == "g_mView") kind = 1;
    if (constant.name == "g_mProjection") kind = 2;
    if (constant.name == "g_mViewProjection") kind = 3;
    if (constant.name == "g_mViewTranspose") kind = 5;
    // The pass camera's writer leaves the registers holding the rows the
    // material reads register by register.
    if (kind != 0) camera.bindings.push_back({kind, 0, 1});
  }
  std::vector<NativeCameraBindingGroup> groups;
  if (camera.bindings.empty()) return groups;
  if (!world.bindings.empty()) groups.push_back(std::move(world));
  groups.push_back(std::move(camera));
  return groups;
}

// Word i lands at byte 4 * i, so word 5 occupies bytes 20 to 23. The key has room for eight words;
// a longer handoff would write past its end.
std::array<std::uint8_t, 32> NativeStaticWorldDrawKey(const NativeSceneGeometryHandoff& handoff) {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < handoff.size(); ++i) kuv::StoreBE32(key.data() + 4 * i, handoff[i]);
  return key;
}

// Reverses NativeStaticWorldDrawKey for the first 28 bytes and ignores the last four.
NativeGroupGeometry NativeStaticWorldDrawKeyGeometry(const std::array<std::uint8_t, 32>& key) {
  std::array<std::uint32_t, 7> w{};
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = kuv::LoadBE32(key.data() + 4 * i);
  return {w[0], w[1], w[2], w[3], w[4], w[5], w[6]};
}

// The result comes in two grades. A group with a record but no matching geometry is returned
// without a draw key, which the eligibility service then turns down; a full match also carries the
// key, geometry and draw item.
std::optional<NativeStaticWorldPublishedGroup> FindNativeStaticWorldPublishedGroup(
    const NativeScenePublication* scene, const NativeSceneSources::Publication* sources,
    const NativeRetainedSceneStore* store, const void* backend, std::uint32_t group) {
  if (scene == nullptr) return std::nullopt;
  const auto* record = scene->group_materials.FindByKey(group);
  if (record == nullptr || *record == nullptr) return std::nullopt;
  NativeStaticWorldPublishedGroup out;
  out.record = *record;
  out.program = (*record)->program;
  out.program_record = *record;
  out.constants = NativeGroupMaterialPassConstants(**record);
  // The record's own pass constants take precedence. The program's constants serve only to derive
  // the camera bindings, and out.constants stays empty in that case.
  if (out.constants) {
    out.camera_bindings = NativeStaticWorldCameraBindings(*out.constants);
  } else if (out.program) {
    out.camera_bindings = NativeStaticWorldCameraBindings(out.program->constants);
  }
  if (sources == nullptr || store == nullptr) return out;
  const auto* member = sources->groups.FindByKey(group);
  if (member == nullptr) return out;
  // The store is asked for the exact revision the sources name, so geometry kept under another
  // revision isn't picked up.
  const std::shared_ptr<const NativeSceneGroupGeometry> stored =
      FindPublishedNativeSceneGroupGeometry(*store, group, member->second.revision);
  const auto* selected = scene->group_geometry.FindByKey(group);
  // The scene must have selected the very object the store returned: this compares pointers, so
  // equal contents in another object don't count. The backend check keeps out geometry created for
  // a different backend.
  if (stored == nullptr || selected == nullptr || *selected != stored || !stored->handoff || !stored->geometry ||
      stored->geometry->backend().get() != backend) {
    return out;
  }
  out.draw_key = NativeStaticWorldDrawKey(*stored->handoff);
  out.geometry = stored;
  // The scene queue activates the handoff's material (word 5), not the group.
  out.draw_item = (*stored->handoff)[5];
  return out;
}

// The callables keep only the base pointer and look up thread and bridge state when called, so
// guest memory must outlive them.
NativeStaticWorldPassServices DefaultNativeStaticWorldPassServices(std::uint8_t* base) {
  NativeStaticWorldPassServices s;
  s.group_order = [](std::uint32_t owner) {
    return FindPublishedStaticGroupOrder(ThisThreadSceneSelection(), ThisThreadSceneWalk().scene_queues, owner);
  };
  s.queues = [] { return ThisThreadSceneWalk().scene_queues; };
  // The pass holds the bridge gate and mutex here.
  s.published_group = [](std::uint32_t group) {
    Bridge& bridge = BridgeInstance();
    const std::shared_ptr<const NativeSceneSources::Publication> sources = NativeSceneSourcesForPass(bridge);
    return FindNativeStaticWorldPublishedGroup(ThisThreadSceneSelection(), sources.get(), bridge.retained_scene.get(),
                                               bridge.scene_backend.get(), group);
  };
  // A missing key, a nonzero status and a standard exception all end as an empty result, so the
  // caller sees one kind of refusal.
  s.eligibility = [base](std::uint32_t device, std::uint32_t stack_top, const NativeStaticWorldPublishedGroup& group)
      -> std::optional<NativeStaticGroupEligibility> {
    if (!group.draw_key) return std::nullopt;
    const GuestReader reader(base);
    NativeStaticGroupEligibility out;
    try {
      if (EvaluateNativeStaticGroupEligibility(reader, device, stack_top,
                                               NativeStaticWorldDrawKeyGeometry(*group.draw_key), &out) != 0) {
        return std::nullopt;
      }
    } catch (const std::exception&) {
      return std::nullopt;
    }
    return out;
  };
  s.snapshot = Snapshot;
  s.pass_constants = WritePassConstants;
  // The pointer leads to the calling thread's own camera slot, not to a copy, so later changes to
  // that slot show through it.
  s.pass_camera = []() -> const NativeScenePassCamera* {
    const NativeCameraThreadState& camera = ThisThreadCameraState();
    return camera.slot_valid ? &camera.slot : nullptr;
  };
  s.record = [base](const NativeStaticWorldRecordRequest& request) { return Record(base, request); };
  // The owner appears only in the audit's log message, so zero is enough for this default.
  s.handoff = [](PPCContext& ctx, std::uint8_t* memory, const NativeStaticWorldHandoffRequest& request) {
    return Handoff(ctx, memory, 0, request);
  };
  s.group_callback = [](PPCContext& ctx, std::uint8_t* memory) { sub_821D96D8(ctx, memory); };
  s.filtering = [] { return FLAGS_qel_native_anisotropic_filtering_storage_(); };
  // Both read under the bridge mutex the pass holds; a shader registration
  // or release advances the set.
  s.shader_set = [] {
    // Zero stands for a bridge that has no resources yet.
    Bridge& bridge = BridgeInstance();
    return bridge.resources ? ResourcesLocked(bridge).registries.shader_generation : std::uint64_t{0};
  };
  // Returned as a shared pointer, so the backend stays alive for as long as the caller holds the
  // result.
  s.backend = []() -> std::shared_ptr<const void> { return BridgeInstance().scene_backend; };
  // Read once when the services are built, unlike the filtering option, which is read again on
  // each call.
  s.pass_owned = FLAGS_qel_native_scene_pass_owned_storage_();
  return s;
}

// Swaps in a handoff that knows the real owner, so a mismatch is logged against it. The services
// are local and last only for this call.
void RenderHookedNativeStaticWorldPass(PPCContext& ctx, std::uint8_t* base, std::uint32_t owner,
                                       NativeStaticWorldPassRun& run) {
  NativeStaticWorldPassServices services = DefaultNativeStaticWorldPassServices(base);
  services.handoff = [owner](PPCContext& context, std::uint8_t* memory, const NativeStaticWorldHandoffRequest& request) {
    return Handoff(context, memory, owner, request);
  };
  RenderNativeStaticWorldPass(ctx, base, owner, run, services);
}

}  // namespace qel::native
