/*
 * Keeps the native mirror in step with the guest's static world by wrapping the guest routines
 * that build, change and tear it down. Structural events advance the walk revision, cell
 * initialisers register their object lists, and teardowns forget the owner. The world producer
 * then publishes the owner's tree image, walk plans, group order and pass animation. Invalidation
 * runs before the guest's routine and publication after it. The mirror's producer records and
 * plans are changed under the bridge lock, while the publication tracker lets unchanged data skip
 * that lock.
 */
#include "native_graphics/hooks/scene/static_walk_overrides.h"

#include <atomic>
#include <exception>
#include <optional>
#include <stdexcept>
#include <vector>

#include "kuv/thread/thread_slot.h"
#include "native_graphics/bridge/guest_address_math.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/scene/native_animation_producers.h"
#include "native_graphics/bridge/scene/native_scene_tree_image.h"
#include "native_graphics/bridge/scene/native_static_walk_state.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/hooks/scene/scene_hooks_log.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/hooks/scene/scene_options.h"

namespace qel::native {
namespace {

constexpr int kPhaseRenderWorld = 80;  // "render.world"
constexpr int kPhaseStaticWalk = 118;  // "sim.static_walk"
constexpr int kPhaseTrees = 121;       // "sim.trees"
constexpr int kPhaseLockWait = 125;    // "sim.lock_wait"
constexpr std::uint32_t kCellObjectList = 120;
constexpr std::uint32_t kCellEndMarker = 132;
constexpr std::uint32_t kOwnerGroupList = 240;
constexpr std::uint32_t kOwnerWaterTime = 356;
constexpr std::uint32_t kOwnerPassFlags = 364;

// Index for index with kEventFunctions below, which supplies the name for the log line.
GuestOverride g_events[4] = {{"static walk event", kStaticWalkEventAddresses[0]},
                             {"static walk event", kStaticWalkEventAddresses[1]},
                             {"static walk event", kStaticWalkEventAddresses[2]},
                             {"static walk event", kStaticWalkEventAddresses[3]}};
constexpr const char* kEventFunctions[4] = {"sub_821C7740", "sub_821C5730", "sub_821C5488", "sub_821C49A0"};
GuestOverride g_cell_init{"static walk cell", kCellInitAddress};
GuestOverride g_tagged_cell_init{"static walk tagged cell", kTaggedCellInitAddress};
GuestOverride g_owner_teardown{"scene owner teardown", kOwnerTeardownAddress};
GuestOverride g_owner_full_teardown{"scene owner full teardown", kOwnerFullTeardownAddress};
GuestOverride g_world_producer{"world producer", kWorldProducerAddress};

// What the structure overrides saw; each logs the whole set when its own
// count is due.
struct StaticWalkEventCounts {
  std::atomic<std::uint64_t> structure{0};
  std::atomic<std::uint64_t> cells{0};
  std::atomic<std::uint64_t> tagged_cells{0};
  std::atomic<std::uint64_t> teardowns{0};
  std::atomic<std::uint64_t> full_teardowns{0};
};
StaticWalkEventCounts g_counts;

// Counts one event and, when that counter is due, logs all of them. The values are loaded one
// after another, so the line is no exact snapshot while other threads count.
void CountEvent(std::atomic<std::uint64_t>& counter, const char* function) {
  if (!SceneCountLogged(counter.fetch_add(1, std::memory_order_relaxed) + 1, 1000)) return;
  SceneHooksLog(function, spdlog::level::info,
                "Native static walk events: structure={} cells={} tagged_cells={} teardowns={} full_teardowns={} "
                "revision={}",
                g_counts.structure.load(), g_counts.cells.load(), g_counts.tagged_cells.load(),
                g_counts.teardowns.load(), g_counts.full_teardowns.load(), StaticWalkState().Revision());
}

// One vector per thread, reused across publications so that its storage need not be allocated anew
// for each owner.
std::vector<std::uint32_t>& ThisThreadGroups() {
  static kuv::thread::ThreadSlot<std::vector<std::uint32_t>> slot;
  return slot.Get();
}

// The index is a template argument because the installed override is a plain function with no room
// for one; the lambda can use it without a capture.
template <int kIndex>
void CountStaticWalkEvent(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_events[kIndex], ctx, base, [](OverrideCall& call) {
    // Advancing before the guest's routine makes images of the old revision unusable before the
    // structure starts to change.
    StaticWalkState().Advance();
    CountEvent(g_counts.structure, kEventFunctions[kIndex]);
    call.CallOriginal();
  });
}

// Shared by both cell initialisers. The guest's routine runs first and the list is registered
// afterwards, so a failure in the native part is noted without running the guest's routine again.
void RegisterStaticWalkList(OverrideCall& call, bool tagged) {
  // Taken before the guest's routine, which may overwrite r3.
  const std::uint32_t cell = call.ctx().r3.u32;
  const std::uint32_t list = GuestOffset(cell, kCellObjectList);
  StaticWalkState().Advance();
  CountEvent(tagged ? g_counts.tagged_cells : g_counts.cells, tagged ? "sub_821C5D28" : "sub_821C4EB8");
  call.CallOriginal();
  try {
    BridgeLock lock(BridgeInstance());
    NativeSceneMirror& mirror = SceneMirror();
    // Comes before the membership check, so the walk plans hear of the list even when membership
    // tracking is off.
    if (SceneStaticWalkOn()) TouchStaticWalkListsLocked({list});
    if (!SceneMembershipTrackingOn()) return;
    MembershipPrefilter().Mark(list);
    std::uint32_t tag = 0;
    // Read after the guest's routine, so the tag is the word at cell + 132 as that routine left
    // it. Untagged cells register 0.
    if (tagged) tag = ReadGuestU32(GuestReader(call.base()), GuestOffset(cell, kCellEndMarker));
    mirror.membership.RegisterListLifetime(list, tag);
    mirror.membership_events.fetch_add(1, std::memory_order_relaxed);
  } catch (const std::exception& error) {
    // The list stays untracked: readers take it from guest memory.
    NoteOverrideFailureAfterGuestRoutine(call.site(), error.what());
  }
}

void RegisterStaticWalkList821C4EB8(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_cell_init, ctx, base, [](OverrideCall& call) { RegisterStaticWalkList(call, false); });
}

void RegisterStaticWalkList821C5D28(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_tagged_cell_init, ctx, base, [](OverrideCall& call) { RegisterStaticWalkList(call, true); });
}

// Forgets what is held for an owner before the guest tears it down, so a new owner at the same
// address doesn't inherit it. Pass animation is kept here; the full teardown drops that too.
void ForgetSceneOwner820B5F38(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_owner_teardown, ctx, base, [](OverrideCall& call) {
    const std::uint32_t owner = call.ctx().r3.u32;
    StaticWalkState().ForgetOwner(owner);
    CountEvent(g_counts.teardowns, "sub_820B5F38");
    if (SceneGroupOrderOn()) {
      {
        BridgeLock lock(BridgeInstance());
        SceneMirror().producer.group_orders.Erase(owner);
      }
      // The tracker must forget along with the mirror. Otherwise a later owner at this address
      // with the same groups would look already published, and the mirror would stay without its
      // order.
      ProducerPublicationTracker().ForgetGroupOrder(owner);
    }
    if (SceneStaticWalkOn()) {
      BridgeLock lock(BridgeInstance());
      SceneMirror().walk_plans.ForgetOwner(owner);
    }
    call.CallOriginal();
  });
}

void ForgetSceneOwner820B5FA8(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_owner_full_teardown, ctx, base, [](OverrideCall& call) {
    const std::uint32_t owner = call.ctx().r3.u32;
    StaticWalkState().ForgetOwner(owner);
    // Unlike the other teardown, what follows checks no option: group order, pass animation and
    // plans are all dropped under one lock.
    CountEvent(g_counts.full_teardowns, "sub_820B5FA8");
    {
      BridgeLock lock(BridgeInstance());
      NativeSceneMirror& mirror = SceneMirror();
      ForgetNativeScenePassAnimation(mirror.producer, owner);
      mirror.producer.group_orders.Erase(owner);
      NativeProducerPublicationTracker& tracker = ProducerPublicationTracker();
      tracker.ForgetPassAnimation(owner);
      tracker.ForgetGroupOrder(owner);
      mirror.walk_plans.ForgetOwner(owner);
    }
    // The block above has ended, so the guest's routine runs without the bridge lock.
    call.CallOriginal();
  });
}

std::optional<NativeScenePassAnimation> ReadPassAnimation(std::uint8_t* base, std::uint32_t owner) {
  // An empty result makes the producer skip both the note and the later publication.
  if (!ScenePassAnimationOn()) return std::nullopt;
  const GuestReader reader(base);
  // Both words must lie below 2^32.
  GuestOffset(owner, kOwnerPassFlags + 4);
  // Plain additions can't wrap here: the check covers owner + 368, the end of the flags word, and
  // the water time at 356 lies below it.
  return NativeScenePassAnimation{ReadGuestU32(reader, owner + kOwnerWaterTime),
                                  ReadGuestU32(reader, owner + kOwnerPassFlags)};
}

void PublishTreeImage(std::uint8_t* base, std::uint32_t owner) {
  if (!SceneTreePublishedOn()) return;
  HookTiming timing(kPhaseTrees);
  const GuestReader reader(base);
  GuestPageCache cache(reader, nullptr);
  // Without an image the owner is not listed as completed and the publication isn't counted.
  if (!AcquireSceneTreeImage(StaticWalkState(), cache, owner)) return;
  // Collected per thread, on the thread that ran the producer.
  ThisThreadCompletedTreeOwners().push_back(owner);
  const std::uint64_t count = SceneMirror().tree_publications.fetch_add(1) + 1;
  if (SceneCountLogged(count, 1000)) {
    SceneHooksLog("sub_820B4250", spdlog::level::info, "Native tree producer publication: owner={:#x} completed={}",
                  owner, count);
  }
}

// Reads the owner's group list and publishes it if it differs from what the tracker remembers. The
// comparison comes before the lock, so an unchanged order costs a guest read but no wait for the
// mutex.
void PublishGroupOrder(std::uint8_t* base, std::uint32_t owner) {
  if (!SceneGroupOrderOn()) return;
  const GuestReader reader(base);
  // The list lies at owner + 240, and 0xFFFFFF10 + 240 is exactly 2^32, so this is the first owner
  // address whose sum would wrap.
  if (owner >= 0xFFFFFF10u) throw std::runtime_error("guest shader reference overflow");
  std::vector<std::uint32_t>& groups = ThisThreadGroups();
  ReadNativeSceneGroupList(reader, owner + kOwnerGroupList, groups);
  NativeProducerPublicationTracker& tracker = ProducerPublicationTracker();
  if (tracker.HoldsGroupOrder(owner, groups)) return;
  BridgeLock lock(BridgeInstance());
  if (PublishNativeSceneGroupOrder(SceneMirror().producer, owner, groups)) {
    // Counts only publications that the call above reports as a change.
    const std::uint64_t count = SceneMirror().group_order_changes.fetch_add(1) + 1;
    if (SceneCountLogged(count, 1000)) {
      SceneHooksLog("sub_820B4250", spdlog::level::info,
                    "Native group order publication: owner={:#x} groups={} changes={}", owner, groups.size(), count);
    }
  }
  // Remembered last: if the publication throws, the tracker doesn't hold this order and the next
  // producer run tries again.
  tracker.RememberGroupOrder(owner, groups);
}

void PublishPassAnimation(std::uint32_t owner, const std::optional<NativeScenePassAnimation>& animation) {
  if (!animation) return;
  NativeProducerPublicationTracker& tracker = ProducerPublicationTracker();
  // The same values as last time need no lock and no new publication.
  if (tracker.HoldsPassAnimation(owner, *animation)) return;
  BridgeLock lock(BridgeInstance());
  PublishNativeScenePassAnimation(SceneMirror().producer, owner, *animation);
  // Follows the publication, so one that throws is not remembered as done.
  RememberProducerPassAnimation(tracker, owner, *animation);
}

void WorldProducer(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_world_producer, ctx, base, [](OverrideCall& call) {
    HookTiming timing(kPhaseRenderWorld);
    const std::uint32_t owner = call.ctx().r3.u32;
    // Read before the guest's routine runs, and this same value is published after it. A change
    // the routine makes to these words is picked up by the next run.
    const std::optional<NativeScenePassAnimation> animation = ReadPassAnimation(call.base(), owner);
    // Noted ahead of the guest's routine, so the values are already there for this thread while it
    // runs.
    if (animation) ThisThreadAnimationProducers().Note(owner, *animation);
    call.CallOriginal();
    // The steps share one try block: if one throws, those after it are skipped for this run. The
    // guest's routine has already finished, so the error is noted and not answered by a second
    // call.
    try {
      PublishTreeImage(call.base(), owner);
      PublishStaticWalkPlans(call.base(), owner);
      PublishGroupOrder(call.base(), owner);
      PublishPassAnimation(owner, animation);
    } catch (const std::exception& error) {
      NoteOverrideFailureAfterGuestRoutine(call.site(), error.what());
    }
  });
}

}  // namespace

void PublishStaticWalkPlans(std::uint8_t* base, std::uint32_t owner) {
  if (!SceneStaticWalkOn()) return;
  HookTiming timing(kPhaseStaticWalk);
  // Read before anything is collected. If an event advances the revision meanwhile, the plan
  // carries the older number and isn't mistaken for a current one.
  const std::uint64_t revision = StaticWalkState().Revision();
  const GuestReader reader(base);
  GuestPageCache cache(reader, nullptr);
  // Times just the wait for the mutex: it starts before the lock is requested and finishes once it
  // is held.
  HookTiming wait(kPhaseLockWait);
  BridgeLock lock(BridgeInstance());
  wait.Finish();
  NativeSceneMirror& mirror = SceneMirror();
  NativeStaticWalkPlans& plans = mirror.walk_plans;
  // Runs under the bridge lock, since it reads the mirror's sources and changes the plans kept
  // there.
  plans.Publish(cache, owner, revision, mirror.sources, &MembershipPrefilter());
  const NativeStaticWalkPlans::Counters& counters = plans.counters();
  if (SceneCountLogged(counters.publications, 1000)) {
    SceneHooksLog("sub_820B4250", spdlog::level::info,
                  "Native static walk plan: owner={:#x} publications={} collections={} builds={} reuses={} "
                  "refreshes={} touches={} lists={} nodes={}",
                  owner, counters.publications, counters.collections, counters.builds, counters.reuses,
                  counters.refreshes, counters.touches, plans.list_count(), plans.node_count());
  }
}

bool InstallStaticWalkOverrides() {
  bool installed = InstallGuestOverride(g_events[0], &CountStaticWalkEvent<0>);
  // The install call stands left of the &&, so it runs even after an earlier one failed. With the
  // order swapped, one failure would leave the remaining overrides uninstalled. The result is true
  // only if all nine succeed.
  installed = InstallGuestOverride(g_events[1], &CountStaticWalkEvent<1>) && installed;
  installed = InstallGuestOverride(g_events[2], &CountStaticWalkEvent<2>) && installed;
  installed = InstallGuestOverride(g_events[3], &CountStaticWalkEvent<3>) && installed;
  installed = InstallGuestOverride(g_cell_init, &RegisterStaticWalkList821C4EB8) && installed;
  installed = InstallGuestOverride(g_tagged_cell_init, &RegisterStaticWalkList821C5D28) && installed;
  installed = InstallGuestOverride(g_owner_teardown, &ForgetSceneOwner820B5F38) && installed;
  installed = InstallGuestOverride(g_owner_full_teardown, &ForgetSceneOwner820B5FA8) && installed;
  installed = InstallGuestOverride(g_world_producer, &WorldProducer) && installed;
  return installed;
}

}  // namespace qel::native
