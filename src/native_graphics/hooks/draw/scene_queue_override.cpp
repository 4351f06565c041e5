/*
 * Draws one static-world group from its queue on the host, and gives the guest's own code whatever
 * the host could not finish. SceneQueueBody picks the route by option; on the native route
 * NativeSceneQueue takes the object list, DrawGroup appends object after object, and FinishGroup
 * flushes, remembers the material and counts under the bridge locks. DrawGroup keeps a
 * GroupProgress up to date as it goes, since that is how the failure handler tells which objects
 * are already recorded. It must therefore be written before each step that can throw, not after.
 */
#include "native_graphics/hooks/draw/scene_queue_override.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "kuv/system/xthread.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/draw/native_activation_device.h"
#include "native_graphics/hooks/draw/native_queued_group_setup.h"
#include "native_graphics/hooks/draw/native_queued_instance_append.h"
#include "native_graphics/hooks/draw/native_queued_instance_capture.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/hooks/scene/native_scene_queue_registry.h"
#include "native_graphics/hooks/scene/scene_options.h"
#include "native_graphics/hooks/scene/scene_walk_thread.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/scene/native_scene_publication.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"

namespace qel::native {
namespace {

constexpr int kPhaseMaterialGroup = 84;  // "render.material_group"

GuestOverride g_scene_queue{"sub_821D96D8", kGuestSceneQueueRoutine};
NativeSceneQueueCounters g_counters;

std::uint32_t Word(const GuestReader& reader, std::uint32_t address, std::uint64_t offset) {
  return ReadGuestU32(reader, NativeGuestOffset(address, offset));
}

// How far a native group got, for the hand-over to the guest on failure.
struct GroupProgress {
  // The whole group in append order, from the native list or, when that is empty, from the guest's
  // queue.
  std::vector<std::uint32_t> objects;
  // Objects appended as native instances, in order; the last
  // group.instances.size() of them are not recorded yet.
  std::vector<std::uint32_t> appended;
  // Index of the object being appended, set before the attempt, so an object that throws still
  // counts as left to do.
  std::size_t next = 0;
  // Chooses the recovery: false replays the whole group through the guest routine, true finishes
  // just the remainder. A group with no objects leaves it false.
  bool object_started = false;
  // Filled before the first object starts, so the remainder path can dereference it without a
  // test.
  std::optional<NativeQueuedGroupCall> call;
};

// The guest's order, as its enqueue builds the queue: each object to the
// front. Every word is checked before the first store.
void WriteListToGuestQueue(const GuestReader& reader, std::uint32_t queue, const std::vector<std::uint32_t>& objects) {
  const std::uint32_t head = NativeGuestOffset(queue, 4);
  ResolveGuestWriteBytes(reader, head, 4, 4);
  for (const std::uint32_t object : objects) ResolveGuestWriteBytes(reader, NativeGuestOffset(object, 4), 4, 4);
  // Each object takes the old head as its link and becomes the head. With head T and the list {A,
  // B} the result is B, A, T, so the guest walks the list backwards.
  for (const std::uint32_t object : objects) {
    WriteGuestU32(reader, NativeGuestOffset(object, 4), ReadGuestU32(reader, head));
    WriteGuestU32(reader, head, object);
  }
}

std::vector<std::uint32_t> ReadGuestList(const GuestReader& reader, std::uint32_t queue) {
  std::vector<std::uint32_t> objects;
  const std::uint32_t terminal = Word(reader, queue, 8);
  std::uint32_t node = Word(reader, queue, 4);
  while (node != terminal) {
    // Tested before the push: a list of exactly 1,048,576 nodes passes and one more throws. A
    // cyclic chain never reaches the terminal, so this bound is what ends the loop.
    if (objects.size() >= kSceneQueueNodeLimit) throw std::runtime_error("native scene queue is cyclic or too large");
    objects.push_back(Word(reader, node, 0));
    node = Word(reader, node, 4);
  }
  return objects;
}

void LogStatistics(const NativeSceneQueueCounters& c) {
  const auto logger = kuv::GetLogger("core");
  logger->info("Native scene queues: instances={} groups={} fallback_batches={}", c.instances, c.groups,
               c.fallback_batches);
  // Material captures, group assets and selection counts have no counter
  // yet; a count of zero would read as measured.
  const NativeScenePublication* selection = ThisThreadSceneSelection();
  // Zero stands for a thread with no selection or a selection with no snapshot.
  const std::uint64_t tick = selection != nullptr && selection->snapshot ? selection->snapshot->tick : 0;
  logger->info("Native scene publications: tick={}", tick);
}

// Steps 10 and 11 of a group: the flush, the remembered material, the
// group's end, the statistics.
void FinishGroup(NativeQueuedSceneGroup& group, std::uint32_t queue, std::size_t native_count,
                 NativeQueuedGroupCall* call = nullptr) {
  Bridge& bridge = BridgeInstance();
  BridgeGateAndMutex locks(bridge);
  FlushNativeQueuedSceneGroup(bridge, group);
  if (call != nullptr) PopulateDrawnQueuedGroupLocked(bridge, *call);
  if (group.publishedGeometry && group.retainedMaterial && bridge.retained_scene != nullptr) {
    RememberNativeSceneMaterial(*bridge.retained_scene, queue, group.retainedMaterial);
  }
  // Tested after the flush, which may be what failed, and before the group is marked completed or
  // counted. On the native route the throw lands in NativeSceneQueue's handler.
  if (group.failed) throw std::runtime_error("failed static group cannot complete");
  group.tracker.completed = true;
  // Zero for the compatibility route and for a group read from the guest's list, so neither enters
  // these counters.
  if (native_count != 0) {
    // Compares whole millions, because a group can jump over the exact multiple: 999,990 plus 20
    // gives 1,000,010, the quotient goes from 0 to 1, and the statistics are logged once.
    const std::uint64_t before = g_counters.instances / 1'000'000;
    g_counters.instances += native_count;
    ++g_counters.groups;
    if (g_counters.instances / 1'000'000 != before) LogStatistics(g_counters);
  }
}

void DrawGroup(OverrideCall& call, NativeQueuedSceneGroup& group, const GuestReader& reader, std::uint32_t queue,
               const std::vector<std::uint32_t>& native, GroupProgress& progress, PPCContext& copy) {
  std::uint8_t* base = call.base();
  // With a native list the guest queue has to be empty, head equal to terminal. Nodes found there
  // would be left out of the native list and then lost when the head is zeroed.
  if (!native.empty() && Word(reader, queue, 4) != Word(reader, queue, 8)) {
    throw std::runtime_error("untracked guest producer modified a native scene queue");
  }
  const std::uint32_t sp = copy.r1.u32;
  // The subtraction below is unsigned, so a smaller stack pointer would wrap to the top of the
  // address space.
  if (sp < kSceneQueueStackFrame) throw std::runtime_error("invalid native scene group stack");
  // Opens a guest stack frame as a PowerPC function does: the old stack pointer is stored at the
  // new one. Only the copied context moves, so the caller's r1 stays as it was.
  WriteGuestU32(reader, sp - kSceneQueueStackFrame, sp);
  copy.r1.u64 = sp - kSceneQueueStackFrame;
  progress.objects = native.empty() ? ReadGuestList(reader, queue) : native;

  NativeQueuedGroupCall& group_call =
      progress.call.emplace(NativeQueuedGroupCall{group, queue, 0, reader, copy, base, native.size(), 0, nullptr});
  if (!progress.objects.empty()) {
    call.MarkGuestVisible();
    PrepareNativeQueuedSceneGroup(group_call);
    progress.appended.reserve(progress.objects.size());
    {
      // Held from the first direct append to the next object that leaves the
      // direct step; no guest call runs under it.
      NativeQueuedRunLock run_lock;
      NativeQueuedCaptureResult captured;
      // The group call lives on in GroupProgress after this block, while the lock and the capture
      // result are locals of it. Declared last, this is destroyed first, and it clears both
      // pointers even when an append throws, so the recovery never follows a dangling one.
      struct Detach {
        NativeQueuedGroupCall& call;
        ~Detach() {
          call.run_lock = nullptr;
          call.capture_result = nullptr;
        }
      } detach{group_call};
      group_call.run_lock = &run_lock;
      group_call.capture_result = &captured;
      group.instances.reserve(std::min<std::size_t>(progress.objects.size(), kNativeSceneMaxRun));
      for (std::size_t i = 0; i < progress.objects.size(); ++i) {
        progress.next = i;
        progress.object_started = true;
        // An object that took the guest path is finished already and stays out of the appended
        // list, otherwise a later failure would replay it.
        if (AppendQueuedSceneObject(group_call, progress.objects[i]) != NativeQueuedObjectPath::kGuest) {
          progress.appended.push_back(progress.objects[i]);
        }
      }
    }
    // Nothing is left to start; a failure from here on replays just the instances not yet
    // recorded.
    progress.next = progress.objects.size();
    ExchangeGuestU32(ResolveGuestWriteBytes(reader, NativeGuestOffset(queue, 4), 4, 4), 0);
  }
  // The run lock's scope has closed by here, ahead of the handoff and of the bridge locks
  // FinishGroup takes.
  RestoreQueuedInstanceWorld(base, group_call.device, group);
  group_call.Handoff()();
  // The inherited pass would be stored here for an all-native group with a
  // native material; nothing sets nativeMaterial, so it never is.
  FinishGroup(group, queue, native.size(), &group_call);
}

// After the first object: the guest's own steps for every object not
// recorded, on the group's bindings, and the queue emptied.
void FinishObjectsThroughGuest(NativeQueuedSceneGroup& group, const GuestReader& reader, std::uint32_t queue,
                               GroupProgress& progress) {
  NativeQueuedGroupCall& call = *progress.call;
  std::vector<std::uint32_t> left;
  // The minimum keeps the iterator below from stepping before the start of the appended list.
  const std::size_t unrecorded = std::min(group.instances.size(), progress.appended.size());
  left.assign(progress.appended.end() - static_cast<std::ptrdiff_t>(unrecorded), progress.appended.end());
  // Cleared because the guest's steps now draw these objects; kept, they could be recorded as
  // well.
  group.instances.clear();
  // Then the objects from the interrupted one on. With A to F, a throw at E and two instances
  // unrecorded, appended is A to D and the remainder is C, D, E, F.
  left.insert(left.end(), progress.objects.begin() + static_cast<std::ptrdiff_t>(progress.next),
              progress.objects.end());
  // A pending handoff is settled first, so that the replayed objects find the group's geometry and
  // material on the guest device.
  if (group.geometryHandoff.pending) {
    if (!group.geometryHandoff.geometry_retired) InstallQueuedGroupGeometry(call.ctx, call.base, call.device, group);
    if (group.materialHandoff.activation_pending) RestoreNativeStaticMaterial(call.ctx, call.base, call.device, group);
    if (group.geometryHandoff.draw_tail_pending) {
      call.ctx.r3.u64 = call.device;
      call.ctx.r4.u64 = 4;
      call.ctx.r5.u64 = 0;
      call.ctx.r6.u64 = 0;
      call.ctx.r7.u64 = call.index_count;
      // An address 0x110 bytes into the guest's scene queue routine, so the body runs with a
      // return address inside its usual caller.
      call.ctx.lr = 0x821D97E8;
      RunGuestBody821FE358(call.ctx, call.base);
    }
    // Lowered before any object is replayed, so that no later reader takes the handoff as still
    // due.
    group.geometryHandoff.pending = false;
    group.geometryHandoff.geometry_retired = false;
    group.geometryHandoff.draw_tail_pending = false;
    group.materialHandoff.activation_pending = false;
    group.materialHandoff.final_instance_restore_pending = false;
  }
  for (const std::uint32_t object : left) RunGuestQueuedObjectSteps(call, object);
  ExchangeGuestU32(ResolveGuestWriteBytes(reader, NativeGuestOffset(queue, 4), 4, 4), 0);
}

void NativeSceneQueue(OverrideCall& call, NativeQueuedSceneGroup& group, std::uint32_t queue) {
  const GuestReader reader(call.base());
  NativeSceneQueueRegistry* registry = ThisThreadSceneWalk().scene_queues;
  const std::vector<std::uint32_t> native = registry != nullptr ? registry->TakeNativeSceneQueue(queue) : std::vector<std::uint32_t>{};
  GroupProgress progress;
  // DrawGroup changes registers in this copy alone, so the guest routine can still be run on the
  // caller's own registers after a failure.
  PPCContext copy = call.ctx();
  try {
    DrawGroup(call, group, reader, queue, native, progress, copy);
    return;
  } catch (const kuv::system::GuestThreadExit&) {
    // Handlers are tried in order: a guest thread's exit leaves through here and is never mistaken
    // for a failed group.
    throw;
  } catch (const std::exception& error) {
    if (!progress.object_started) {
      // Nothing of the group was drawn: the guest's routine draws it all.
      CurrentQueuedSceneGroup() = nullptr;
      CurrentNativeStaticGroupTracker() = nullptr;
      ClearInheritedMaterialPass();
      // The native objects are not in the guest's queue, so without this the routine would not
      // draw them. Nodes a guest producer had put there stay behind them.
      if (!native.empty()) WriteListToGuestQueue(reader, queue, native);
      ++g_counters.guest_groups;
      call.CallOriginal();
      NoteOverrideFailureAfterGuestRoutine(g_scene_queue, error.what());
      return;
    }
    // The group is refused already: the guest's remainder counts no
    // boundary (in reject mode a second refusal would leave the override).
    CurrentNativeStaticGroupTracker() = nullptr;
    FinishObjectsThroughGuest(group, reader, queue, progress);
    ++g_counters.guest_remainders;
    NoteOverrideFailureAfterGuestRoutine(g_scene_queue, error.what());
  }
}

void SceneQueueBody(OverrideCall& call) {
  HookTiming timing(kPhaseMaterialGroup);
  const std::uint32_t queue = call.ctx().r3.u32;
  NativeQueuedSceneGroup group;
  // Declared after the group it refers to, so it ends before the group is destroyed.
  NativeQueuedGroupScope scope(group, queue);
  if (!SceneQueuedOn()) {
    CurrentQueuedSceneGroup() = nullptr;
    CurrentNativeStaticGroupTracker() = nullptr;
    ClearInheritedMaterialPass();
    call.CallOriginal();
    // Set by hand, since this route does not pass through FinishGroup.
    group.tracker.completed = true;
    return;
  }
  if (!SceneQueueGroupsNativeOn()) {
    ClearInheritedMaterialPass();
    MarkNativeStaticGroupBoundary(group.tracker, kBoundaryOriginalGroup,
                                  FLAGS_qel_native_scene_reject_compatibility_storage_());
    call.CallOriginal();
    // Unlike the route above, the thread's current group was left in place during the guest
    // routine, so whatever was gathered into it is flushed here. The count of zero keeps it out of
    // the native statistics.
    FinishGroup(group, queue, 0);
    return;
  }
  NativeSceneQueue(call, group, queue);
}

}  // namespace

void sub_821D96D8(PPCContext& ctx, std::uint8_t* base) { RunGuestOverride(g_scene_queue, ctx, base, &SceneQueueBody); }

// The direct step's capture route comes with the override that runs it.
bool InstallSceneQueueOverride() {
  // A refused install leaves the capture route unset.
  if (!InstallGuestOverride(g_scene_queue, &sub_821D96D8)) return false;
  SetNativeQueuedCapture(&CaptureQueuedSceneInstance);
  return true;
}

NativeSceneQueueCounters& SceneQueueCounters() { return g_counters; }
void ResetSceneQueueCountersForTest() { g_counters = {}; }

}  // namespace qel::native
