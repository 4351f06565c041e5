/*
 * Runs the world dispatch for one owner and view on the host: the owner's own object list is
 * gathered, the scene tree is walked, and the groups are then drawn by a registered static pass,
 * by the guest's scene queue routine, or by both in turn. The gathers fill queues held per thread,
 * so they must finish before drawing starts, and the leftovers are settled before the dispatch
 * ends normally. With the native scene tree off, control goes to the guest's original routine
 * instead. Optional audits compare the live group order with the published one without changing
 * what is drawn.
 */
#include "native_graphics/hooks/scene/world_dispatch.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "kuv/thread/thread_slot.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/frame/scene_frame_dispatch.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/bridge/guest_address_math.h"
#include "native_graphics/hooks/scene/inherited_material_pass.h"
#include "native_graphics/hooks/scene/native_pass_gates.h"
#include "native_graphics/hooks/scene/native_scene_queue_registry.h"
#include "native_graphics/hooks/scene/scene_hooks_log.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/hooks/scene/scene_options.h"
#include "native_graphics/hooks/scene/scene_tree_traversal.h"
#include "native_graphics/hooks/scene/scene_walk_thread.h"
#include "native_graphics/hooks/scene/visibility_gather.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

constexpr const char* kDispatchName = "sub_820B4310";
constexpr const char* kGroupsName = "sub_821C3BB8";
constexpr int kPhaseQueued = 83;
constexpr std::uint32_t kGatherReturn = 0x820B4338;
constexpr std::uint32_t kTreeReturn = 0x820B4344;
constexpr std::uint32_t kGroupsReturn = 0x820B434C;
constexpr std::uint32_t kQueueReturn = 0x821C3C04;
// Bounds a walk that never gets back to its sentinel: 1,048,576 nodes are accepted and the next
// one throws.
constexpr std::uint64_t kGroupLimit = 1'048'576;

GuestOverride g_world_dispatch{kDispatchName, kGuestWorldDispatchAddress};
GuestOverride g_group_iteration{kGroupsName, kGuestGroupIterationAddress};

std::atomic<NativeStaticWorldPassFunction> g_static_pass{nullptr};
// Set by the first pass that throws, and from then on every thread's dispatch goes straight to the
// group traversal.
std::atomic<bool> g_static_pass_disabled{false};

std::vector<std::uint32_t>& ThisThreadLiveOrder() {
  static kuv::thread::ThreadSlot<std::vector<std::uint32_t>> order;
  return order.Get();
}

// The frame is pushed on a copy, so the caller's r1 stays as it was and nothing has to be popped.
// The range check comes before the unsigned subtraction, which would otherwise wrap to a high
// address. The old stack pointer is stored at the new one as the back chain.
PPCContext PushFrame(const PPCContext& ctx, const GuestReader& reader, const char* error) {
  PPCContext copy = ctx;
  const std::uint32_t sp = ctx.r1.u32;
  if (sp < kWorldDispatchStackFrame) throw std::runtime_error(error);
  WriteGuestU32(reader, sp - kWorldDispatchStackFrame, sp);
  copy.r1.u64 = sp - kWorldDispatchStackFrame;
  return copy;
}

// The live list is read from guest memory before the bridge lock is taken. A failed walk is
// counted and ends the audit here, so the dispatch itself still goes on.
void AuditGroupOrder(std::uint8_t* base, std::uint32_t owner) {
  NativeGroupOrderAudit& audit = GroupOrderAudit();
  std::vector<std::uint32_t>& live = ThisThreadLiveOrder();
  try {
    const GuestReader reader(base);
    ReadNativeSceneGroupList(reader, GuestOffset(owner, kOwnerGroupListOffset), live);
  } catch (const std::exception& error) {
    // fetch_add returns the old value, so adding 1 gives this failure its own ordinal and exactly
    // the first eight are logged, even with several threads.
    const std::uint64_t failures = audit.walk_failures.fetch_add(1) + 1;
    if (failures <= 8) {
      SceneHooksLog(kDispatchName, spdlog::level::info, "Native group order audit: owner={:#x} live walk failed: {}",
                    owner, error.what());
    }
    return;
  }
  BridgeLock lock(BridgeInstance());
  const bool equal = CompareLiveGroupOrder(SceneMirror().producer, owner, live);
  const std::uint64_t checks = audit.checks.load();
  const std::uint64_t failed = audit.mismatches.load() + audit.missing.load();
  // The compare has already counted this check, so checks 1 to 4 are logged, then 1000, 2000 and
  // so on. An unequal order is also logged while mismatches and missing together are at most 64.
  if (checks < 5 || checks % 1000 == 0 || (!equal && failed <= 64)) {
    SceneHooksLog(kDispatchName, spdlog::level::info,
                  "Native group order audit: owner={:#x} groups={} checks={} mismatches={} missing={}", owner,
                  live.size(), checks, audit.mismatches.load(), audit.missing.load());
  }
}

void SelectPassAnimation(std::uint32_t owner) {
  NativeScenePassSelection& selection = ThisThreadPassSelection();
  selection.owner = owner;
  // Cleared first and set last, so an absent table or an unlisted owner leaves the selection
  // invalid. The value of an earlier owner may still be there, so valid must be tested before
  // value is used.
  selection.valid = false;
  BridgeLock lock(BridgeInstance());
  selection.table = SceneMirror().producer.published_pass_animations;
  if (selection.table == nullptr) return;
  const auto found = selection.table->find(owner);
  if (found == selection.table->end()) return;
  selection.value = found->second;
  selection.valid = true;
}

// Entries the gathers queued for groups the pass drew are dropped (the pass
// drew those groups whole); the rest go back to the guest's own queues, so
// the guest's scene queue routine draws them. Nothing gathered outlives the
// dispatch.
void SettleGatheredEntries(const GuestReader& reader, std::span<const std::uint32_t> drawn, bool pass_drew_all,
                           bool keep_for_groups = false) {
  NativeSceneQueueRegistry* queues = ThisThreadSceneWalk().scene_queues;
  if (queues == nullptr || queues->empty()) return;
  NativeWorldDispatchCounters& counters = WorldDispatchCounters();
  if (pass_drew_all) {
    counters.taken_entries += queues->entry_count();
    queues->TakeAll();
    return;
  }
  for (const std::uint32_t group : drawn) counters.taken_entries += queues->TakeNativeSceneQueue(group).size();
  // The scene queue override takes each group's list as the iteration
  // reaches it; what no group of the owner took goes back afterwards.
  if (keep_for_groups) return;
  counters.written_back_entries += queues->entry_count();
  queues->WriteBack(reader);
}

void NativeWorldDispatch(OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  std::uint8_t* base = call.base();
  const std::uint32_t owner = ctx.r3.u32;
  const std::uint32_t view = ctx.r4.u32;
  const GuestReader reader(base);
  PPCContext copy = PushFrame(ctx, reader, "invalid native world dispatch stack");
  // Reached only after the stack check has passed; a bad stack throws with the call still
  // unmarked.
  call.MarkGuestVisible();
  const std::uint32_t own_list = GuestOffset(owner, kOwnerObjectListOffset);
  WorldDispatchCounters().native_dispatches += 1;

  copy.r3.u64 = owner;
  copy.r4.u64 = own_list;
  copy.r5.u64 = view;
  copy.lr = kGatherReturn;
  VisibilityGatherOverride(copy, base);

  // The argument registers are loaded again because the gather got this same context by reference
  // and may have changed them.
  copy.r3.u64 = owner;
  copy.r4.u64 = view;
  copy.lr = kTreeReturn;
  SceneTreeOverride(copy, base);

  // Declared outside the try so that groups recorded before a throw are still known below, where
  // they are skipped and not drawn twice.
  NativeStaticWorldPassRun run;
  run.view = view;
  const NativeStaticWorldPassFunction pass = g_static_pass.load();
  if (!g_static_pass_disabled.load() && NativeStaticWorldPassEnabled() && pass != nullptr &&
      SceneFrameDispatchActive()) {
    try {
      pass(copy, base, owner, run);
      WorldDispatchCounters().pass_draws += 1;
      // A pass that leaves a remainder falls through, and the traversal then draws every group not
      // in drawn_groups.
      if (!run.rest_to_guest) {
        SettleGatheredEntries(reader, run.drawn_groups, true);
        return;
      }
    } catch (const std::exception& error) {
      WorldDispatchCounters().pass_failures += 1;
      // exchange returns the previous flag, so only the first failing thread logs. Control then
      // continues into the guest group walk.
      if (!g_static_pass_disabled.exchange(true)) {
        SceneHooksLog(kDispatchName, spdlog::level::err, "Native static world pass disabled after failure: {}",
                      error.what());
      }
    }
  }
  // Read once so that both settle calls agree: entries kept back by the first are the ones the
  // second writes back.
  const bool native_groups = SceneQueueGroupsNativeOn();
  SettleGatheredEntries(reader, run.drawn_groups, false, native_groups);
  copy.r3.u64 = GuestOffset(owner, kOwnerGroupListOffset);
  copy.lr = kGroupsReturn;
  HookTiming timing(kPhaseQueued);
  TraverseNativeSceneGroups(copy, base, run.drawn_groups);
  // The drawn list is empty here because the first settle already took those groups' entries.
  if (native_groups) SettleGatheredEntries(reader, {}, false);
}

void WorldDispatchBody(OverrideCall& call) {
  const std::uint32_t owner = call.ctx().r3.u32;
  if (FLAGS_qel_native_scene_group_order_audit_storage_()) AuditGroupOrder(call.base(), owner);
  if (FLAGS_qel_native_scene_material_audit_storage_() || NativeGateEnabled(NativeGate::kSceneMaterialOwned)) {
    SelectPassAnimation(owner);
  }
  if (NativeSceneTreeOn()) {
    NativeWorldDispatch(call);
    return;
  }
  call.MarkGuestVisible();
  GuestCallGap gap;
  call.CallOriginal();
}

}  // namespace

// Null is allowed and unregisters the pass, since the dispatch tests the pointer before calling
// it.
void SetNativeStaticWorldPass(NativeStaticWorldPassFunction pass) { g_static_pass.store(pass); }

NativeScenePassSelection& ThisThreadPassSelection() {
  static kuv::thread::ThreadSlot<NativeScenePassSelection> selection;
  return selection.Get();
}

NativeGroupOrderAudit& GroupOrderAudit() {
  static NativeGroupOrderAudit audit;
  return audit;
}

NativeWorldDispatchCounters& WorldDispatchCounters() {
  static NativeWorldDispatchCounters counters;
  return counters;
}

// Order counts as well as content: published {A, B} against live {B, A} is a mismatch, as is any
// difference in length, while two empty lists are equal. An owner with no published order counts
// as missing, not as a mismatch.
bool CompareLiveGroupOrder(const NativeProducerPublications& producer, std::uint32_t owner,
                           std::span<const std::uint32_t> groups) {
  NativeGroupOrderAudit& audit = GroupOrderAudit();
  audit.checks += 1;
  const auto* published = producer.group_orders.FindByKey(owner);
  if (published == nullptr || published->second == nullptr) {
    audit.missing += 1;
    return false;
  }
  const std::vector<std::uint32_t>& order = *published->second;
  if (!std::equal(order.begin(), order.end(), groups.begin(), groups.end())) {
    audit.mismatches += 1;
    return false;
  }
  return true;
}

// The list is circular: the word at list + 4 points to the sentinel, a node's first word is its
// next link and the word at node + 8 is its group. For S -> A -> B -> S the groups of A and B are
// visited in that order; an empty list has S linking to itself and the loop never starts.
void TraverseNativeSceneGroups(PPCContext& ctx, std::uint8_t* base, std::span<const std::uint32_t> skip) {
  const GuestReader reader(base);
  PPCContext copy = PushFrame(ctx, reader, "invalid native group traversal stack");
  const NativeInheritedMaterialPassScope inherited(FLAGS_qel_native_scene_pass_owned_storage_());
  const std::uint32_t list = ctx.r3.u32;
  const std::uint32_t sentinel_word = GuestOffset(list, 4);
  const std::uint32_t sentinel = ReadGuestU32(reader, sentinel_word);
  std::uint64_t walked = 0;
  for (std::uint32_t node = ReadGuestU32(reader, sentinel); node != sentinel;) {
    if (ReadGuestU32(reader, sentinel_word) == node) throw std::runtime_error("native scene group iterator invalidated");
    if (++walked > kGroupLimit) throw std::runtime_error("invalid native scene group list");
    const std::uint32_t group = ReadGuestU32(reader, GuestOffset(node, 8));
    if (std::find(skip.begin(), skip.end(), group) != skip.end()) {
      WorldDispatchCounters().skipped_groups += 1;
    } else {
      // Only r3 is set anew for each group; the other registers carry over from the previous call,
      // apart from what the call itself sets.
      copy.r3.u64 = group;
      GuestCallGap gap;
      CallGuestAddress(copy, base, kGuestSceneQueueAddress, kQueueReturn);
    }
    // Tested again because the guest call may have changed the list. The next link is read only
    // after the call for the same reason, so a node linked in behind this one is still visited.
    if (ReadGuestU32(reader, sentinel_word) == node) throw std::runtime_error("native scene group iterator invalidated");
    node = ReadGuestU32(reader, node);
  }
}

void WorldDispatchOverride(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_world_dispatch, ctx, base, &WorldDispatchBody);
}

void GroupIterationOverride(PPCContext& ctx, std::uint8_t* base) {
  HookTiming timing(kPhaseQueued);
  // With the native tree off the guest's own iteration runs; otherwise the whole list is traversed
  // with nothing to skip, as no static pass has drawn here.
  if (!NativeSceneTreeOn()) {
    GuestCallGap gap;
    CallGuestPath(g_group_iteration, ctx, base);
    return;
  }
  RunGuestOverride(g_group_iteration, ctx, base, [](OverrideCall& call) {
    call.MarkGuestVisible();
    TraverseNativeSceneGroups(call.ctx(), call.base(), {});
  });
}

bool InstallWorldDispatchOverrides() {
  bool installed = InstallGuestOverride(g_world_dispatch, &WorldDispatchOverride);
  // The install call stands left of &&, so it is attempted even when the first one failed; the
  // result is true only if both succeeded.
  installed = InstallGuestOverride(g_group_iteration, &GroupIterationOverride) && installed;
  return installed;
}

// Allows a disabled pass to run again and zeroes the counters, but keeps the registered pass and
// the per-thread state.
void ResetWorldDispatchForTest() {
  g_static_pass_disabled = false;
  NativeWorldDispatchCounters& counters = WorldDispatchCounters();
  counters.native_dispatches = 0;
  counters.pass_draws = 0;
  counters.pass_failures = 0;
  counters.skipped_groups = 0;
  counters.taken_entries = 0;
  counters.written_back_entries = 0;
  NativeGroupOrderAudit& audit = GroupOrderAudit();
  audit.checks = 0;
  audit.mismatches = 0;
  audit.missing = 0;
  audit.walk_failures = 0;
}

}  // namespace qel::native
