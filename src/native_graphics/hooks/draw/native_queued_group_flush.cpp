// The queued group's scope, its flush into the scene back end
// and the indexed draw's completion tail.

#include <atomic>
#include <cstring>
#include <exception>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "kuv/runtime/function_table.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/hooks/draw/native_static_group_report.h"
#include "native_graphics/hooks/draw/native_utility_draw_body.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/hooks/draw/native_material_activation.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/hooks/draw/native_activation_device.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"

namespace qel::native {
namespace {

// Process-wide totals over all groups. Relaxed order is enough because no other data is published
// through them; they feed the counters below and the log's cadence.
std::atomic<std::uint64_t> g_flushes{0};
std::atomic<std::uint64_t> g_flush_draws{0};

// Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix held as 16 floats; the
// value-initialised rest stays zero.
NativeSceneMatrix Identity() {
  NativeSceneMatrix m{};
  for (int i = 0; i < 4; ++i) m[5 * i] = 1.0f;
  return m;
}

}  // namespace

// Viewport entries 4 and 5 are the depth range, so a group that never receives a camera still
// starts with identity matrices and depth 0 to 1.
NativeQueuedSceneGroup::NativeQueuedSceneGroup() {
  for (NativeMaterialSamplerState& sampler : samplers) sampler.level_ceiling = 15;
  sceneView.view = Identity();
  sceneView.projection = Identity();
  sceneView.viewport[4] = 0.0f;
  sceneView.viewport[5] = 1.0f;
}

// Scopes nest: the group current before this one is kept in previous_, read before the body
// replaces it, and put back by the destructor. The group must outlive the scope, which holds a
// reference to it and publishes its address.
NativeQueuedGroupScope::NativeQueuedGroupScope(NativeQueuedSceneGroup& group, std::uint32_t queue)
    : group_(group), previous_(CurrentQueuedSceneGroup()), tracker_scope_(&group.tracker), queue_(queue) {
  CurrentQueuedSceneGroup() = &group;
}

// Runs on unwinding as well, so a group that threw is still reported. The tracker scope is a
// member and ends only after this body, hence it is still in place while the report is made.
NativeQueuedGroupScope::~NativeQueuedGroupScope() {
  CurrentQueuedSceneGroup() = previous_;
  ReportNativeStaticGroupExecution(queue_, group_.tracker);
}

namespace {

// A group that chose no targets of its own draws into the open full scene;
// true when it does.
bool TakeFullSceneTargetsLocked(Bridge& bridge, NativeQueuedGroupTargets& targets) {
  // Targets the group chose itself are left alone, depth included, and the answer is false.
  if (targets.color_count != 0) return false;
  const NativeFullScene* scene = OpenFullSceneLocked(bridge);
  if (scene == nullptr) return false;
  targets.colors[0] = scene->render_surface.target.get();
  targets.color_count = targets.colors[0] != nullptr ? 1 : 0;
  targets.depth = scene->depth_target.target.get();
  return targets.color_count != 0;
}

void LogBatch(std::uint64_t flushes, std::size_t instances, const NativeQueuedGroupTargets& targets, bool full_scene,
              const NativeSceneRecordResult& result) {
  // Shows flushes 1 to 4 and then each 100000th, so steady drawing does not flood the log.
  if (flushes > 4 && flushes % 100000 != 0) return;
  kuv::GetLogger("core")->info(
      "Native queued group batch: instances={} colour_targets={} full_scene={} draws={} instanced_draws={} "
      "batches={}",
      instances, targets.color_count, full_scene, result.draws, result.instanced_draws, flushes);
}

}  // namespace

// Records the group's collected instances through the back end and leaves the group empty for the
// next ones. The caller holds the bridge's gate and mutex. An empty group returns before any
// target is set, which makes a repeated flush harmless to the recorder.
void FlushNativeQueuedSceneGroup(Bridge& bridge, NativeQueuedSceneGroup& group) {
  if (group.instances.empty()) return;
  // The frame the batch was appended in is gone: nothing would present it,
  // and the back end refuses a recording outside a frame.
  if (!bridge.frame_open) {
    group.instances.clear();
    return;
  }
  NativeRenderBackend& backend = EnsureSceneBackendLocked(bridge);
  // Targets taken from the full scene stay in the group, so a second flush of the same group finds
  // a colour target set and gets false here.
  const bool full_scene = TakeFullSceneTargetsLocked(bridge, group.targets);
  NativeBackendRecorder& recorder = backend.Recorder(0);
  recorder.SetRenderTargets(std::span(group.targets.colors.data(), group.targets.color_count), group.targets.depth);
  // The flag is never lowered in this function: after one failed recording, a later flush that has
  // instances and an open frame stops here instead of drawing part of a batch twice.
  if (group.failed) throw std::runtime_error("static group recording failed; partial GPU work cannot be retried");
  // One context serves all groups and calls, so two flushes must not overlap; the bridge lock held
  // by the caller keeps them apart.
  static NativeSceneRecordContext context;
  NativeSceneRecordResult result;
  // The batch itself is kept for the frame and recorded as it is, in
  // batch order; the group goes on with an empty one of the same room.
  std::shared_ptr<std::vector<NativeSceneInstanceRef>> batch;
  try {
    // Both allocations come before the swap, so a failure in either leaves the group's instances
    // where they were. With 3 instances, the swap gives the batch those 3 and the group an empty
    // vector with room for 3. The batch joins the frame's retained list before recording, so it
    // stays alive even when the recording throws.
    batch = std::make_shared<std::vector<NativeSceneInstanceRef>>();
    batch->reserve(group.instances.size());
    batch->swap(group.instances);
    bridge.frame_retained.push_back(batch);
    RecordNativeSceneInstances(context, result, backend, *batch, group.sceneView);
  } catch (...) {
    // If the swap had already happened, the group is resized to the batch's count, for example 3
    // blank entries for a batch of 3. If the throw came earlier, the instances are still in the
    // group and are not touched.
    group.failed = true;
    // What the failure hands over needs only how many the batch held (in
    // the room the swap left, so nothing is allocated here).
    if (batch && group.instances.empty()) group.instances.resize(batch->size());
    throw;
  }
  // Reached only when the recording returned, so failed batches are not in this count.
  ++group.tracker.recorded_batches;
  group.instances.clear();
  g_flush_draws.fetch_add(result.draws, std::memory_order_relaxed);
  // fetch_add returns the value before the addition; the added 1 makes this the flush's own
  // number, starting at 1.
  const std::uint64_t flushes = g_flushes.fetch_add(1, std::memory_order_relaxed) + 1;
  // The recording has set targets and drawn on the shared recorder, so the bound state gets a new
  // epoch.
  ++bridge.bound_state_epoch;
  LogBatch(flushes, batch->size(), group.targets, full_scene, result);
}

std::uint64_t NativeQueuedGroupFlushes() { return g_flushes.load(std::memory_order_relaxed); }
std::uint64_t NativeQueuedGroupDraws() { return g_flush_draws.load(std::memory_order_relaxed); }

// Works through five big-endian 64-bit words at device +0, +8, +16, +24 and +32, with the device
// in r3. Each is cleared when it is not zero, and a zero word costs a read but no guest write. The
// words at +16 and +24 can ask for more work, which is done before they are cleared.
void RunGuestBody821FE358(const PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  const std::uint32_t device = ctx.r3.u32;
  const auto word = [&](std::uint32_t offset) {
    return kuv::LoadBE64(reader.Bytes(NativeGuestOffset(device, offset), 8));
  };
  // Zero is the same in either byte order, so no swap is needed.
  const auto clear = [&](std::uint32_t offset) {
    std::uint8_t* host = ResolveGuestWriteBytes(reader, NativeGuestOffset(device, offset), 8, 4);
    std::memset(host, 0, 8);
  };
  if (word(0) != 0) clear(0);
  if (word(8) != 0) clear(8);
  const std::uint64_t state = word(16);
  if (state != 0) {
    // The mask covers bits 49 to 52; any one of them set makes the further guest body run with the
    // whole word in r4.
    if ((state & 0x001E000000000000ull) != 0) {
      // The callee works on a copy, so its register changes do not reach the caller's context,
      // which is const here.
      PPCContext copy = ctx;
      // A stack pointer below 240 would wrap round in 32 bits: 200 is refused, while 256 gives a
      // frame at 16. The old pointer is stored in the new frame's first word, the usual PowerPC
      // back chain.
      if (copy.r1.u32 < 240) throw std::runtime_error("invalid native indexed completion stack");
      const std::uint32_t stack = copy.r1.u32 - 240;
      WriteGuestU32(reader, stack, copy.r1.u32);
      copy.r1.u64 = stack;
      copy.r3.u64 = device;
      copy.r4.u64 = state;
      copy.lr = 0x821FE3F4;
      RunGuestBody8213ECB0(copy, base);
    }
    // Cleared after the call, and also when none of the masked bits was set.
    clear(16);
  }
  // Read only now, so it takes whatever the call above left in the word.
  const std::uint64_t b = word(24);
  if (b != 0) {
    if ((b & 2) != 0) {
      static constexpr std::uint8_t kBytes[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0};
      std::memcpy(ResolveGuestWriteBytes(reader, NativeGuestOffset(device, 0x2D30), 8, 4), kBytes, 8);
    }
    clear(24);
  }
  if (word(32) != 0) clear(32);
}

}  // namespace qel::native

namespace qel::native {
namespace {
std::atomic<std::uint64_t> g_handoff_native{0};
std::atomic<std::uint64_t> g_handoff_compatibility{0};
}  // namespace

// Activates the group's guest material by one of two routes: the native activation, or the guest's
// own function through the function table. Either audit option being on forces the guest route.
void RestoreNativeStaticMaterial(PPCContext& ctx, std::uint8_t* base, std::uint32_t device,
                                 NativeQueuedSceneGroup& group) {
  const bool native = NativeMaterialActivationEnabled() && !FLAGS_qel_native_material_state_audit_storage_() &&
                      !FLAGS_qel_native_material_sampler_audit_storage_();
  if (native) {
    ActivateNativeMaterial(ctx, base, group.guestMaterial, device, true);
    // Counted after the activation returns, so one that throws is not included.
    g_handoff_native.fetch_add(1);
  } else {
    // A handoff refused at its boundary is not counted.
    MarkCurrentGroupBoundary(kBoundaryMaterialActivation);
    g_handoff_compatibility.fetch_add(1);
    ForgetPublishedNativeShaderPair(device);
    ctx.r3.u64 = group.guestMaterial;
    ctx.lr = 0x821D979C;
    ctx.indirect_call_target = 0x821B94E8;
    kuv::runtime::ResolveIndirectFunction(0x821B94E8)(ctx, base);
  }
  // Shows the first four handoffs of both routes together, then each 100000th.
  const std::uint64_t total = g_handoff_native.load() + g_handoff_compatibility.load();
  if (total < 5 || total % 100000 == 0) {
    kuv::GetLogger("core")->info("Native static material handoff: native={} compatibility={}", g_handoff_native.load(),
                                 g_handoff_compatibility.load());
  }
  // Lowered last: if the activation throws, the handoff is still pending and the instance world
  // stays held back.
  group.materialHandoff.activation_pending = false;
}

}  // namespace qel::native

namespace qel::native {
namespace {
std::atomic<std::uint64_t> g_handoffs{0};
std::atomic<std::uint64_t> g_geometry_handoffs{0};
}  // namespace

namespace {

// The group's world in its vertex shader's g_mWorld, and in the
// reversed-depth variant's when that one has its own constants: the next
// native draw with that shader sees what the guest registers hold.
void PatchWorldConstantBindings(Bridge& bridge, const NativeQueuedSceneGroup& group) {
  // Without a published program, a registered shader or its bindings there is nothing to patch,
  // and the guest registers alone carry the world.
  if (!group.groupMaterial || !group.groupMaterial->program) return;
  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  const auto found = registries.shaders.find(group.groupMaterial->program->vertex_shader);
  if (found == registries.shaders.end() || !found->second.bindings) return;
  const std::span<const std::uint8_t> world(group.instanceWorld);
  found->second.bindings->ApplyConstantPatchByName("g_mWorld", 0, world);
  if (!found->second.same_layout && found->second.reversed_bindings) {
    found->second.reversed_bindings->ApplyConstantPatchByName("g_mWorld", 0, world);
  }
}

}  // namespace

// Puts the pending instance world into the device's vertex constants and the native bindings, once
// per pending world. The caller holds the bridge lock.
void WriteInstanceWorldConstants(Bridge& bridge, const GuestReader& reader, std::uint32_t device,
                                 NativeQueuedSceneGroup& group) {
  if (!group.instanceWorldPending) return;
  // A register is 16 bytes and the matrix fills four: register 4 starts at device +0x740 and ends
  // at +0x780. The sum is made in 64 bits so that running past the 32-bit guest space is seen
  // rather than wrapped.
  const std::uint64_t target = std::uint64_t{device} + 0x700ull + 16ull * group.worldRegister;
  if (target + 64 > 0x100000000ull) throw std::runtime_error("guest shader reference overflow");
  std::uint8_t* host = ResolveGuestWriteBytes(reader, static_cast<std::uint32_t>(target), 64, 4);
  std::memcpy(host, group.instanceWorld.data(), 64);
  PatchWorldConstantBindings(bridge, group);
  // Lowered only after both writes, so a throw leaves the world pending.
  group.instanceWorldPending = false;
}

// While the material activation is pending the world waits, since the activation that follows
// could write over it; the handoff calls this again afterwards.
void RestoreQueuedInstanceWorld(std::uint8_t* base, std::uint32_t device, NativeQueuedSceneGroup& group) {
  if (group.materialHandoff.activation_pending || !group.instanceWorldPending) return;
  Bridge& bridge = BridgeInstance();
  BridgeGateAndMutex locks(bridge);
  const GuestReader reader(base);
  WriteInstanceWorldConstants(bridge, reader, device, group);
}

// Finishes a deferred group in a fixed order: native batch, guest geometry, guest material,
// instance world, draw tail. Without a pending geometry handoff it does nothing, so calling it
// again is harmless.
void NativeGroupHandoff::operator()() const {
  if (!group.geometryHandoff.pending) return;
  RestoreQueuedInstanceWorld(base, device, group);
  {
    // The locks end with this block because the restores below take them again and the guest calls
    // should not run under them.
    Bridge& bridge = BridgeInstance();
    BridgeGateAndMutex locks(bridge);
    FlushNativeQueuedSceneGroup(bridge, group);
  }
  if (group.geometryHandoff.pending) {
    // Set once the retirement has returned, so a handoff that throws later and is run again does
    // not install the geometry twice.
    if (!group.geometryHandoff.geometry_retired) {
      if (retire != nullptr) retire(ctx, base, device, group);
      group.geometryHandoff.geometry_retired = true;
    }
    if (group.materialHandoff.activation_pending || group.materialHandoff.final_instance_restore_pending) {
      if (group.materialHandoff.activation_pending) RestoreNativeStaticMaterial(ctx, base, device, group);
      // Comes after the activation, which lowered activation_pending; before that the restore
      // would have returned without writing.
      if (group.materialHandoff.final_instance_restore_pending) {
        RestoreQueuedInstanceWorld(base, device, group);
        group.materialHandoff.final_instance_restore_pending = false;
      }
      const std::uint64_t handoffs = g_handoffs.fetch_add(1) + 1;
      if (handoffs < 5 || handoffs % 100000 == 0) {
        kuv::GetLogger("core")->info(
            "Native material handoff: groups={} (CPU activation follows native submission; final instance restored)",
            handoffs);
      }
    }
    // The tail takes the device from r3 and the stack from r1. The other registers travel along in
    // its context copy, where r4 is replaced by the state word.
    if (group.geometryHandoff.draw_tail_pending) {
      ctx.r3.u64 = device;
      ctx.r4.u64 = 4;
      ctx.r5.u64 = 0;
      ctx.r6.u64 = 0;
      ctx.r7.u64 = index_count;
      ctx.lr = 0x821D97E8;
      RunGuestBody821FE358(ctx, base);
    }
    group.geometryHandoff.pending = false;
    group.geometryHandoff.geometry_retired = false;
    group.geometryHandoff.draw_tail_pending = false;
  }
  // The guest's setup has run on the device since the group last drew, so its state no longer
  // counts as clean.
  group.deviceClean = false;
  if (group.publishedGeometry) {
    const std::uint64_t count = g_geometry_handoffs.fetch_add(1) + 1;
    if (count < 5 || count % 100000 == 0) {
      kuv::GetLogger("core")->info(
          "Native geometry handoff: groups={} (native submission precedes CPU buffer/declaration setup and draw tail)",
          count);
    }
  }
}

}  // namespace qel::native
