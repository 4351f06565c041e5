#include "native_graphics/hooks/draw/native_queued_instance_append.h"

#include <immintrin.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "kuv/thread/thread_slot.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/bridge/native_physical_writer_registry.h"
#include "native_graphics/hooks/draw/native_activation_device.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/hooks/draw/native_published_group_state.h"
#include "native_graphics/hooks/draw/native_published_static_instances.h"
#include "native_graphics/hooks/draw/native_queued_group_material.h"
#include "native_graphics/hooks/draw/native_scene_capture.h"
#include "native_graphics/hooks/draw/native_queued_scene_draws.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/scene/native_scene_observation.h"
#include "native_graphics/scene/native_scene_publication.h"
#include "native_graphics/scene/native_scene_sources_group_table.h"
#include "native_graphics/hooks/frame/scene_sources_for_pass.h"
#include "native_graphics/hooks/scene/scene_walk_thread.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kConstantsBegin = 0x700;
constexpr std::uint32_t kConstantsEnd = 0x1700;

NativeQueuedAppendCounters g_counters;
std::atomic<NativeQueuedCapture> g_capture{nullptr};

// Texts of this family, each logged once while fewer than 32 are held.
bool FirstOfText(const std::string& text) {
  static std::mutex mutex;
  static std::set<std::string> seen;
  std::lock_guard lock(mutex);
  if (seen.size() >= 32) return false;
  return seen.insert(text).second;
}

// The view, projection and view-projection side by side: one loop over
// their 48 floats.
static_assert(offsetof(NativeSceneView, projection) == offsetof(NativeSceneView, view) + 64 &&
              offsetof(NativeSceneView, view_projection) == offsetof(NativeSceneView, view) + 128);

// Float equality on the bits, so the compares vectorise: the same bits
// unless not a number (never equal), or both zeros of either sign.
// Returns 0 for the same bits, 1 for the same camera in other bits, 2 for
// another camera. Out of line: most objects never get here.
[[gnu::noinline]] std::uint32_t CompareCameraElements(const std::uint8_t* pa, const std::uint8_t* pb) {
  std::uint32_t differs = 0;
  std::uint32_t changed = 0;
  for (std::size_t i = 0; i < 48; ++i) {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::memcpy(&x, pa + 4 * i, 4);
    std::memcpy(&y, pb + 4 * i, 4);
    const std::uint32_t nan = (x & 0x7FFFFFFFu) > 0x7F800000u;
    const std::uint32_t zeros = ((x | y) & 0x7FFFFFFFu) == 0;
    changed |= x ^ y;
    differs |= ((x != y) | nan) & (zeros ^ 1u);
  }
  return differs != 0 ? 2 : (changed != 0 ? 1 : 0);
}

// As CompareCameraElements, the usual case first in six wide compares:
// the same bits and no NaN.
std::uint32_t CompareCamera(const NativeSceneView& a, const NativeSceneView& b) {
  const auto* pa = reinterpret_cast<const std::uint8_t*>(&a.view);
  const auto* pb = reinterpret_cast<const std::uint8_t*>(&b.view);
  __m256i changes = _mm256_setzero_si256();
  __m256 nans = _mm256_setzero_ps();
  for (std::size_t i = 0; i < 192; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pa + i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pb + i));
    changes = _mm256_or_si256(changes, _mm256_xor_si256(x, y));
    const __m256 fx = _mm256_castsi256_ps(x);
    nans = _mm256_or_ps(nans, _mm256_cmp_ps(fx, fx, _CMP_UNORD_Q));
  }
  if (_mm256_testz_si256(changes, changes) != 0 && _mm256_movemask_ps(nans) == 0) return 0;
  return CompareCameraElements(pa, pb);
}

// Whether `object` is one of the pass's scene sources. A group's objects
// mostly come in source order, so the entry after the last one found (and
// that one) are tried before the search; the publication is immutable, so
// the entries stay where they are for the group.
bool SourcesHold(NativeQueuedGroupCall& call, std::uint32_t object) {
  const auto* hint = call.source_hint;
  if (hint != nullptr) {
    if (hint + 1 < call.source_hint_end && hint[1].first == object) {
      call.source_hint = hint + 1;
      return true;
    }
    if (hint->first == object) return true;
  }
  const NativeSceneSources::SourceTable& table = call.sources->sources;
  const auto* spine = table.spine();
  if (spine == nullptr) return false;
  const auto at = table.LowerBound(object);
  if (at.chunk >= spine->chunks.size()) return false;
  const auto& chunk = *spine->chunks[at.chunk];
  if (chunk[at.offset].first != object) return false;
  call.source_hint = chunk.data() + at.offset;
  call.source_hint_end = chunk.data() + chunk.size();
  return true;
}

// The capture and the append of one object; the result's instance is
// moved out or dropped either way.
bool CaptureAndAppend(Bridge& bridge, NativeQueuedGroupCall& call, std::uint32_t object, NativeQueuedCapture capture,
                      NativeQueuedCaptureResult& captured) {
  if (!capture(call, object, captured)) {
    captured.instance.reset();
    return false;
  }
  AppendNativeQueuedInstance(bridge, call.group, captured.view, std::move(captured.instance));
  return true;
}

// The bridge's retained scene, which the scene's owner opens.
NativeRetainedSceneStore& RetainedStore(Bridge& bridge) {
  if (!bridge.retained_scene) throw std::runtime_error("native retained scene is not open");
  return *bridge.retained_scene;
}

bool SelectionOwned() {
  return FLAGS_qel_native_scene_selection_owned_storage_() || NativeGateEnabled(NativeGate::kSceneSelectionOwned);
}

std::vector<NativeInstanceVertexParameter>& ThreadEntries() {
  static kuv::thread::ThreadSlot<std::vector<NativeInstanceVertexParameter>> entries;
  return entries.Get();
}

// The transform route of the direct step, once the group's first published
// draw gave it its world route: the object's world is one 4-register block
// at the group's world register, outside the device's constants, drawn
// with the group's material. False leaves the object to the next route.
// Bridge gate and mutex held.
bool AppendTransformInstance(Bridge& bridge, NativeQueuedGroupCall& call, std::uint32_t object) {
  NativeQueuedSceneGroup& group = call.group;
  const NativeScenePartWorld part = ScenePartWorld(object, call.source_hint->second);
  std::vector<NativeInstanceVertexParameter>& entries = ThreadEntries();
  ReadNativeSceneInstanceParameters(call.reader, part, object, entries);
  if (entries.size() != 1 || entries[0].count != 4 || entries[0].first_register != group.worldRegister) return false;
  const NativeInstanceParameterEntry entry{entries[0].data, entries[0].first_register, 4};
  if (!NativeInstanceSourceOutsideConstants(call.device, entry)) return false;
  if (entry.source != part.world_address) group.worldRegisterValid = false;
  if (!group.deviceClean) {
    if (call.device % 16 != 0) return false;
    const std::uint8_t* dirty = call.reader.Bytes(call.device, 40);
    for (int i = 0; i < 40; ++i) {
      if (dirty[i] != 0) return false;
    }
    group.deviceClean = true;
  }
  std::array<std::uint8_t, 64> bytes{};
  std::memcpy(bytes.data(), call.reader.Bytes(entry.source, 64), 64);
  const NativeScenePublication* selection = ThisThreadSceneSelection();
  ++(selection != nullptr && FindPublishedSceneInstance(*selection, part, entry.source) ? g_counters.retained
                                                                                          : g_counters.guest_reads);
  const NativeSceneMatrix world = NativeInstanceWorldFromGuest(bytes, group.worldTransposed);
  NativeSceneInstanceRef instance;
  if (SelectionOwned() && selection != nullptr) {
    instance = CreatePublishedNativeSceneInstance(*selection, part.source, group.publishedGeometry->geometry,
                                                  group.retainedMaterial, world, nullptr);
    if (!instance) return false;
  } else {
    NativeRetainedSceneStore& store = RetainedStore(bridge);
    NativeSceneMaterialRecord record{group.retainedMaterial, world};
    instance = ReuseCachedSceneInstance(
        store, ResolveObservedSceneAssets(store, part.source, group.publishedGeometry->geometry, record));
  }
  AppendNativeQueuedInstance(bridge, group, group.sceneView, std::move(instance));
  group.instanceWorld = bytes;
  group.instanceWorldPending = true;
  ++g_counters.worlds;
  return true;
}

// The direct step: one more instance of the group's batch, by the
// transform route once the group's world route is known, else by the
// capture route. Shaders bound since the group's draw took its pair leave
// the object to the next step.
bool TryAppendNativeQueuedSceneInstance(NativeQueuedGroupCall& call, std::uint32_t object) {
  NativeQueuedSceneGroup& group = call.group;
  if (!group.publishedGeometry || !group.retainedMaterial) return false;
  Bridge& bridge = BridgeInstance();
  try {
    NativeQueuedRunLock own;
    NativeQueuedRunLock& locks = call.run_lock != nullptr ? *call.run_lock : own;
    locks.Hold(bridge);
    if (!NativeShaderPairBoundLocked(call.device, group.vertexShaderKey, group.pixelShaderKey,
                                     group.materialHandoff.activation_pending != 0)) {
      return false;
    }
    if (call.sources == nullptr) {
      call.sources = NativeSceneSourcesForPass(bridge);
      call.source_hint = nullptr;
      call.source_hint_end = nullptr;
    }
    if (!SourcesHold(call, object)) return false;
    if (!group.worldRouteKnown || !AppendTransformInstance(bridge, call, object)) {
      if (group.geometryHandoff.pending) return false;
      group.worldRegisterValid = false;
      const NativeQueuedCapture capture = g_capture.load();
      if (capture == nullptr) return false;
      // The group's shared result: no 256-byte clear per object.
      if (call.capture_result == nullptr) {
        NativeQueuedCaptureResult own;
        if (!CaptureAndAppend(bridge, call, object, capture, own)) return false;
      } else if (!CaptureAndAppend(bridge, call, object, capture, *call.capture_result)) {
        return false;
      }
    }
    ++g_counters.direct_instances;
    if (g_counters.direct_instances % 100000 == 0) {
      kuv::GetLogger("core")->info("Native scene direct: instances={} retries={} worlds={}",
                                   g_counters.direct_instances, g_counters.retries, g_counters.worlds);
    }
    return true;
  } catch (const std::exception& error) {
    ++g_counters.retries;
    if (FirstOfText(std::string("retry:") + error.what())) {
      kuv::GetLogger("core")->info("Native scene direct retry: {}", error.what());
    }
    return false;
  }
}

bool PublishedStepEligible(const NativeQueuedSceneGroup& group) {
  return NativeGateEnabled(NativeGate::kSceneGeometryOwned) && NativeGateEnabled(NativeGate::kSceneMaterialOwned) &&
         !FLAGS_qel_native_scene_material_audit_storage_() && !group.publishedGeometry && group.instances.empty() &&
         group.groupMaterial && group.materialInputsReady && ThisThreadSceneSelection() != nullptr;
}

bool AppendPublishedInstance(NativeQueuedGroupCall& call, std::uint32_t object) {
  Bridge& bridge = BridgeInstance();
  try {
    NativePublishedInstanceDraw draw;
    std::uint32_t result = 0;
    {
      BridgeGateAndMutex locks(bridge);
      // Outside the scene's frame the group's batch could not be recorded.
      if (!bridge.frame_open) return false;
      result = BuildPublishedInstanceDraw(call, object, draw);
      if (result == 0) {
        call.group.instances.push_back(draw.instance);
        call.group.publishedGeometry = draw.geometry;
        call.group.retainedMaterial = draw.instance->desc.material;
        ResetRecordedDrawBindings(bridge, call.group);
        call.group.currentObject = object;
        // The group leaves the last instance's world in the device's world
        // registers, as the guest's instance setup would.
        call.group.worldRegister = draw.world_register;
        call.group.instanceWorld = draw.world;
        call.group.instanceWorldPending = true;
        // The resolution checked the part's world route: later objects of
        // the group take the transform route.
        call.group.worldRouteKnown = true;
        call.group.worldTransposed = draw.world_transposed;
        call.group.vertexShaderKey = draw.vertex_shader_key;
        call.group.pixelShaderKey = draw.pixel_shader_key;
        call.group.deviceClean = call.group.geometryHandoff.pending;
        const NativeFullScene* scene = OpenFullSceneLocked(bridge);
        const NativeBackendRenderTarget* target = scene != nullptr ? scene->render_surface.target.get() : nullptr;
        call.group.sceneView = QueuedGroupBatchView(call.group.sceneView, draw.view, target ? target->Width() : 0,
                                                    target ? target->Height() : 0);
        ++g_counters.bypassed;
      }
    }
    if (result != 0) {
      if (const char* text = NativePublishedDrawDeclineText(result); text != nullptr) {
        TryAppendPublishedNativeSceneInstance::LogDeclined(text);
      }
      return false;
    }
    if (!call.group.geometryHandoff.pending) {
      call.ctx.r3.u64 = call.device;
      call.ctx.r4.u64 = 4;
      call.ctx.r5.u64 = 0;
      call.ctx.r6.u64 = 0;
      call.ctx.r7.u64 = call.index_count;
      call.ctx.lr = 0x821D97E8;
      RunGuestBody821FE358(call.ctx, call.base);
    } else {
      call.group.geometryHandoff.draw_tail_pending = true;
    }
    return true;
  } catch (const std::exception& error) {
    if (FirstOfText(std::string("deferred:") + error.what())) {
      kuv::GetLogger("core")->info("Native published geometry draw deferred: {}", error.what());
    }
    return false;
  }
}

void CallGuest(PPCContext& ctx, std::uint8_t* base, std::uint32_t target, std::uint32_t return_address) {
  GuestCallGap gap;
  CallGuestAddress(ctx, base, target, return_address);
}

}  // namespace

void NativeQueuedRunLock::Hold(Bridge& bridge) {
  if (bridge_ != nullptr) return;
  LockBridgeGateAndMutexTimed(bridge);
  bridge_ = &bridge;
}

void NativeQueuedRunLock::Release() {
  if (bridge_ == nullptr) return;
  bridge_->mutex.unlock();
  bridge_->gate.unlock();
  bridge_ = nullptr;
}

NativeSceneMatrix NativeInstanceWorldFromGuest(std::span<const std::uint8_t, 64> words, bool transposed) {
  NativeSceneMatrix world{};
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint32_t bits = kuv::LoadBE32(words.data() + 4 * i);
    float value = 0.0f;
    std::memcpy(&value, &bits, 4);
    const std::size_t row = i / 4;
    const std::size_t column = i % 4;
    world[transposed ? column * 4 + row : i] = value;
  }
  return world;
}

bool NativeInstanceSourceOutsideConstants(std::uint32_t device, const NativeInstanceParameterEntry& entry) {
  const std::uint64_t begin = std::uint64_t{device} + kConstantsBegin;
  const std::uint64_t end = std::uint64_t{device} + kConstantsEnd;
  const std::uint64_t source = entry.source;
  const std::uint64_t source_end = source + 16ull * entry.register_count;
  // The guest counts a range that ends where the block begins as touching it.
  return source_end < begin || source >= end;
}

void AppendNativeQueuedInstance(Bridge& bridge, NativeQueuedSceneGroup& group, const NativeSceneView& view,
                                NativeSceneInstanceRef instance) {
  // The same camera in the same bits, as from one capture to the next,
  // changes nothing in the group's view.
  if (const std::uint32_t camera = CompareCamera(view, group.sceneView);
      camera != 0 || view.view_projection_engaged != group.sceneView.view_projection_engaged) {
    if (camera == 2) FlushNativeQueuedSceneGroup(bridge, group);
    group.sceneView.view = view.view;
    group.sceneView.projection = view.projection;
    group.sceneView.view_projection = view.view_projection;
    group.sceneView.view_projection_engaged = view.view_projection_engaged;
  }
  // Most objects of a group share the material: no count change then.
  if (group.retainedMaterial != instance->desc.material) group.retainedMaterial = instance->desc.material;
  group.instances.push_back(std::move(instance));
  ResetRecordedDrawBindings(bridge, group);
}

std::uint32_t BuildPublishedInstanceDraw(NativeQueuedGroupCall& call, std::uint32_t object,
                                         NativePublishedInstanceDraw& result) {
  result = {};
  Bridge& bridge = BridgeInstance();
  if (call.sources == nullptr) {
    call.sources = NativeSceneSourcesForPass(bridge);
    call.source_hint = nullptr;
    call.source_hint_end = nullptr;
  }
  const NativeQueuedSceneGroup& group = call.group;
  NativePublishedInstanceQuery query;
  query.scene = ThisThreadSceneSelection();
  query.sources = call.sources.get();
  query.program = group.groupMaterial != nullptr ? group.groupMaterial->program.get() : nullptr;
  query.queue = call.queue;
  query.object = object;
  query.device = call.device;
  query.pending_writes = NativePhysicalWriterRegistry().Written();
  NativePublishedInstanceWorld resolved = ResolvePublishedQueuedInstance(call.reader, query);
  if (resolved.code != 0 && resolved.code != 14) return resolved.code;
  // The program's pair must be the one the group's activation bound: a
  // group whose guest activation bound another pair is the guest's to draw.
  if (query.program != nullptr && !group.activationByHandoff &&
      !NativeShaderPairBoundLocked(call.device, query.program->vertex_shader, query.program->pixel_shader,
                                   group.materialHandoff.activation_pending != 0)) {
    return 10;
  }
  if (resolved.code == 0) {
    const std::uint32_t group_code = CheckQueuedRetainedGroupLocked(
        {call.queue, object, resolved.geometry.get(), query.sources, query.scene, query.program,
         resolved.world_register, query.pending_writes});
    if (group_code != 0) return group_code;
  }
  NativeRetainedSceneStore& store = RetainedStore(bridge);
  const NativeQueuedGroupBound bound = BindQueuedGroupMaterialLocked(store, group, *resolved.geometry->geometry);
  if (resolved.code == 14) {
    // Nothing published the group's parts yet: they are populated here,
    // with the group's geometry and material, for the next step to publish.
    PopulateQueuedGroupLocked(store, call, resolved.geometry->geometry, bound.material, resolved.world_register);
    return 14;
  }
  const NativeSceneMatrix world = NativeInstanceWorldFromGuest(resolved.world, bound.world_transposed);
  if (!AuditPublishedFirstWorld(*resolved.instance, world, resolved.part.source.owner, object)) return 15;
  result.instance = CreatePublishedNativeSceneInstance(*query.scene, resolved.part.source, resolved.geometry->geometry,
                                                       bound.material, world, nullptr);
  if (!result.instance) return 16;
  result.geometry = std::move(resolved.geometry);
  result.world_register = resolved.world_register;
  result.world = resolved.world;
  result.view = bound.view;
  result.world_transposed = bound.world_transposed;
  // The bind refused a group without a program.
  result.vertex_shader_key = query.program->vertex_shader;
  result.pixel_shader_key = query.program->pixel_shader;
  return 0;
}

NativeSceneGroupPopulation PopulateQueuedGroupLocked(NativeRetainedSceneStore& store, NativeQueuedGroupCall& call,
                                                     const std::shared_ptr<const NativeRetainedDraw>& geometry,
                                                     NativeSceneMaterialRef material, std::uint32_t world_register) {
  if (!call.sources) return {};
  const NativeSceneSourcesGroupTable table(call.sources);
  const AcceptWorldOnlySceneSourcePart accept(call.reader, call.sources->sources, world_register, call.device);
  NativeSceneMaterialRecord record{std::move(material), kNativeIdentityMatrix};
  const NativeSceneGroupPopulation population = PopulateNativeSceneGroup(
      store, table, call.queue, geometry, record, [&](const NativeScenePopulationPart& part) { return accept(part.key); });
  g_counters.examined += population.examined;
  g_counters.created += population.created;
  g_counters.rejected += population.rejected;
  if (population.created != 0) {
    static std::uint64_t logged = 0;
    if (++logged <= 4) {
      kuv::GetLogger("core")->info("Native scene group assets: examined={} created_before_draw={} rejected={}",
                                   g_counters.examined, g_counters.created, g_counters.rejected);
    }
  }
  return population;
}

void PopulateDrawnQueuedGroupLocked(Bridge& bridge, NativeQueuedGroupCall& call) {
  NativeQueuedSceneGroup& group = call.group;
  if (call.native_count == 0 || !group.worldRegisterValid || !group.worldRouteKnown || !group.publishedGeometry ||
      !group.retainedMaterial || NativePhysicalWriterRegistry().Written()) {
    return;
  }
  try {
    if (call.sources == nullptr) call.sources = NativeSceneSourcesForPass(bridge);
    PopulateQueuedGroupLocked(RetainedStore(bridge), call, group.publishedGeometry->geometry, group.retainedMaterial,
                              group.worldRegister);
  } catch (const std::exception& error) {
    if (FirstOfText(std::string("population:") + error.what())) {
      kuv::GetLogger("core")->info("Native scene group population deferred: {}", error.what());
    }
  }
}

const char* NativePublishedDrawDeclineText(std::uint32_t result) {
  switch (result) {
    case 1: return "pending resource writes";
    case 2: return "group membership or preload revision";
    case 3: return "retained geometry publication";
    case 4: return "geometry count";
    case 5: return "deferred geometry identity";
    case 6: return "geometry binding identity";
    case 7: return "model buffer generation";
    case 8: return "observed resource versions unavailable";
    case 9: return "observed resource revision changed";
    case 16: return "instance lifetime not in scene publication";
    case 17: return "due geometry comparison found a change";
    default: return nullptr;
  }
}

namespace {

// The guest's setup and indexed draw of one object; with marks, each step
// marks its boundary first.
void RunGuestObjectSteps(NativeQueuedGroupCall& call, std::uint32_t object, bool marks) {
  PPCContext& ctx = call.ctx;
  if (marks) MarkCurrentGroupBoundary(kBoundaryInstanceSetup);
  ctx.r3.u64 = object;
  ctx.r4.u64 = call.device;
  CallGuest(ctx, call.base, kGuestInstanceSetup, 0x821D97D0);
  ctx.r3.u64 = call.device;
  ctx.r4.u64 = 4;
  ctx.r5.u64 = 0;
  ctx.r6.u64 = 0;
  ctx.r7.u64 = call.index_count;
  if (marks) MarkCurrentGroupBoundary(kBoundaryIndexedDraw);
  CallGuest(ctx, call.base, kGuestIndexedDraw, 0x821D97E8);
}

}  // namespace

void RunGuestQueuedObjectSteps(NativeQueuedGroupCall& call, std::uint32_t object) {
  RunGuestObjectSteps(call, object, false);
}

NativeQueuedObjectPath AppendQueuedSceneObject(NativeQueuedGroupCall& call, std::uint32_t object) {
  NativeQueuedSceneGroup& group = call.group;
  if (TryAppendNativeQueuedSceneInstance(call, object)) return NativeQueuedObjectPath::kDirect;
  // The steps below lock for themselves or call the guest.
  if (call.run_lock != nullptr) call.run_lock->Release();
  RestoreQueuedInstanceWorld(call.base, call.device, group);
  if (PublishedStepEligible(group) && AppendPublishedInstance(call, object)) {
    return NativeQueuedObjectPath::kPublished;
  }
  call.Handoff()();
  group.allNative = false;
  RunGuestObjectSteps(call, object, true);
  // The world register check needs the route (worldRouteKnown), which is
  // never known, so a valid register becomes invalid here.
  group.worldRegisterValid = false;
  ++g_counters.guest_objects;
  return NativeQueuedObjectPath::kGuest;
}

void SetNativeQueuedCapture(NativeQueuedCapture capture) { g_capture.store(capture); }

NativeQueuedAppendCounters QueuedAppendCountersForTest() { return g_counters; }
void ResetQueuedAppendCountersForTest() { g_counters = {}; }

}  // namespace qel::native
