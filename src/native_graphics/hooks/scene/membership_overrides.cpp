/*
 * Keeps a native mirror of tracked guest linked lists in step with guest memory. The link and
 * unlink overrides let the guest routine change the list first, then apply the same change to the
 * mirror under the bridge mutex. A prefilter on the addresses sends calls that cannot concern the
 * mirror straight to the guest path. If the mirror cannot follow a change, the list is marked
 * stale until the per-step function rebuilds it from guest memory. That step also publishes the
 * membership when it is owned.
 */
#include "native_graphics/hooks/scene/membership_overrides.h"

#include <exception>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/bridge/guest_address_math.h"
#include "native_graphics/hooks/scene/scene_hooks_log.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/hooks/scene/scene_options.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/scene/address_prefilter.h"
#include "native_graphics/bridge/scene/native_static_walk_state.h"

namespace qel::native {
namespace {

constexpr int kPhaseSimMembership = 122;  // "sim.membership"
constexpr std::uint64_t kStaleLinesLogged = 8;

GuestOverride g_list_link{"list link", kGuestListLinkAddress};
GuestOverride g_list_unlink{"list unlink", kGuestListUnlinkAddress};

// Under the bridge mutex: the tree-derived state goes out of date when a
// tracked list or node changes.
void AdvanceWalkRevisionIfTracked(std::initializer_list<std::uint32_t> addresses) {
  // One advance covers the whole change, so the first tracked address ends the loop. The lock ends
  // with this function and is not held while the guest routine runs.
  BridgeLock lock(BridgeInstance());
  const NativeSceneMembership& membership = SceneMirror().membership;
  for (const std::uint32_t address : addresses) {
    if (membership.Tracks(address)) {
      StaticWalkState().Advance();
      return;
    }
  }
}

// After the guest's routine ran and the mirror could not follow it: the
// lists concerned are marked stale. Never throws.
void MarkStaleAfterFailure(GuestOverride& site, std::initializer_list<std::uint32_t> addresses,
                           std::string_view what) noexcept {
  try {
    BridgeLock lock(BridgeInstance());
    NativeSceneMirror& mirror = SceneMirror();
    for (const std::uint32_t address : addresses) {
      const std::uint32_t list = mirror.membership.ListOf(address);
      if (list == 0 || !mirror.membership.MarkStale(list)) continue;
      if (++mirror.stale_marks <= kStaleLinesLogged) {
        SceneHooksLog(site.name, spdlog::level::warn,
                      "Native scene membership: list {:#x} is stale after a failed update ({}); guest memory "
                      "stands for it until the step rebuilds it",
                      list, what);
      }
    }
  } catch (...) {
  }
  // Outside the try, so the failure is noted even if taking the lock or marking threw.
  NoteOverrideFailureAfterGuestRoutine(site, what);
}

void LinkBody(OverrideCall& call) {
  const std::uint32_t after = call.ctx().r3.u32;
  const std::uint32_t node = call.ctx().r4.u32;
  if (SceneTreePublishedOn()) AdvanceWalkRevisionIfTracked({after, node});
  call.CallOriginal();
  // The guest's change is already made, so standard exceptions from here on become stale marks. An
  // exception from the guest routine itself lies outside this try and propagates.
  try {
    BridgeLock lock(BridgeInstance());
    NativeSceneMirror& mirror = SceneMirror();
    if (SceneStaticWalkOn()) TouchStaticWalkListsLocked({after, node});
    if (!SceneMembershipTrackingOn()) return;
    if (mirror.membership.Tracks(after)) {
      // Marked before the guest read and the insert, which can throw, so a later unlink of this
      // node gets past the prefilter to the mirror.
      MembershipPrefilter().Mark(node);
      const GuestReader reader(call.base());
      const std::uint32_t object = ReadGuestU32(reader, GuestOffset(node, 8));
      mirror.membership.InsertAfter(after, node, object);
      mirror.membership_events.fetch_add(1, std::memory_order_relaxed);
    } else if (mirror.membership.RemoveNode(node)) {
      // The node went behind an address the mirror does not track, so it has left its tracked
      // list.
      mirror.membership_events.fetch_add(1, std::memory_order_relaxed);
    }
  } catch (const std::exception& error) {
    MarkStaleAfterFailure(call.site(), {after, node}, error.what());
  }
}

void UnlinkBody(OverrideCall& call) {
  const std::uint32_t node = call.ctx().r3.u32;
  // Must come before RemoveNode, after which the node is no longer tracked and the revision would
  // stay put.
  if (SceneTreePublishedOn()) AdvanceWalkRevisionIfTracked({node});
  call.CallOriginal();
  try {
    BridgeLock lock(BridgeInstance());
    NativeSceneMirror& mirror = SceneMirror();
    if (SceneStaticWalkOn()) TouchStaticWalkListsLocked({node});
    if (SceneMembershipTrackingOn() && mirror.membership.RemoveNode(node)) {
      mirror.membership_events.fetch_add(1, std::memory_order_relaxed);
    }
  } catch (const std::exception& error) {
    MarkStaleAfterFailure(call.site(), {node}, error.what());
  }
}

}  // namespace

void ObserveGuestListLink(PPCContext& ctx, std::uint8_t* base) {
  // Both addresses matter: a tracked `after` means the node joins a list, a tracked `node` that it
  // may leave one. A hit is only a possibility, which the body settles with Tracks and RemoveNode
  // under the mutex.
  if (!MembershipPrefilter().MayHoldEither(ctx.r3.u32, ctx.r4.u32)) [[likely]] {
    CallGuestPath(g_list_link, ctx, base);
    return;
  }
  RunGuestOverride(g_list_link, ctx, base, LinkBody);
}

void ObserveGuestListUnlink(PPCContext& ctx, std::uint8_t* base) {
  if (!MembershipPrefilter().MayHold(ctx.r3.u32)) [[likely]] {
    CallGuestPath(g_list_unlink, ctx, base);
    return;
  }
  RunGuestOverride(g_list_unlink, ctx, base, UnlinkBody);
}

bool InstallSceneMembershipOverrides() {
  bool installed = InstallGuestOverride(g_list_link, &ObserveGuestListLink);
  installed = InstallGuestOverride(g_list_unlink, &ObserveGuestListUnlink) && installed;
  return installed;
}

std::vector<std::uint64_t> WalkGuestMembershipList(const GuestReader& reader, std::uint32_t list) {
  std::vector<std::uint64_t> members;
  // The list's first word is the head and the word at +12 the end marker; each node holds its
  // successor at +0 and its object at +8. An empty list has its head equal to the marker and gives
  // an empty vector.
  const std::uint32_t end_marker = ReadGuestU32(reader, GuestOffset(list, 12));
  std::uint32_t node = ReadGuestU32(reader, list);
  while (node != end_marker) {
    // Bounds a broken or cyclic chain. The limit is tested before each push, so a list of exactly
    // kGuestListNodeLimit nodes still passes.
    if (node == 0 || members.size() >= kGuestListNodeLimit) throw std::runtime_error("invalid native membership list");
    members.push_back(NativeSceneMembership::MemberWord(node, ReadGuestU32(reader, GuestOffset(node, 8))));
    node = ReadGuestU32(reader, node);
  }
  return members;
}

std::shared_ptr<const NativeSceneMembership::Publication> StepNativeSceneMembership(std::uint8_t* base) {
  const bool tracking = SceneMembershipTrackingOn();
  const bool owned = SceneMembershipOwnedOn();
  if (!tracking && !owned) return nullptr;
  HookTiming timing(kPhaseSimMembership);
  try {
    BridgeLock lock(BridgeInstance());
    NativeSceneMirror& mirror = SceneMirror();
    NativeSceneMembership& membership = mirror.membership;
    if (tracking) {
      const GuestReader reader(base);
      membership.PrepareSnapshots([&reader](std::uint32_t list) { return WalkGuestMembershipList(reader, list); });
    }
    // With tracking alone the mirror is still refreshed, but the caller gets null, as it does when
    // both options are off or the step fails.
    if (!owned) return nullptr;
    std::shared_ptr<const NativeSceneMembership::Publication> publication = membership.Publish();
    // Counts and logs only new revisions; an unchanged publication is still returned.
    if (mirror.membership_publications == 0 || publication->revision != mirror.membership_published_revision) {
      mirror.membership_published_revision = publication->revision;
      const std::uint64_t count = ++mirror.membership_publications;
      if (SceneCountLogged(count, 1000)) {
        SceneHooksLog("StepNativeSceneMembership", spdlog::level::info,
                      "Native scene membership publication: count={} revision={} lists={} nodes={} events={} "
                      "stale={} rebuilt={}",
                      count, publication->revision, membership.list_count(), membership.node_count(),
                      mirror.membership_events.load(std::memory_order_relaxed), membership.stale_count(),
                      membership.rebuilds());
      }
    }
    return publication;
  } catch (const std::exception& error) {
    // The lock was released on leaving the try block, so the failure count relies on its atomic.
    NativeSceneMirror& mirror = SceneMirror();
    if (mirror.step_failures.fetch_add(1, std::memory_order_relaxed) < 8) {
      SceneHooksLog("StepNativeSceneMembership", spdlog::level::warn,
                    "Native scene membership: the step's update failed: {}", error.what());
    }
    return nullptr;
  }
}

}  // namespace qel::native
