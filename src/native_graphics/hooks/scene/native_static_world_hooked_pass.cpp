/*
 * Walks an owner's published group order and, for each group, either records it natively or runs
 * the guest's callback for it. A cursor holding the device state runs through the walk: it feeds
 * the cache key and the material resolution, and each native group moves it on. Native groups
 * collect in a pending list that is handed to the guest device before a guest callback and at the
 * end of the walk. The bridge locks are taken lazily for native work and dropped before guest code
 * runs. Process-wide counters, decline texts and the two caches outlive a single pass.
 */
#include "native_graphics/hooks/scene/native_static_world_hooked_pass.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "kuv/system/xthread.h"
#include "native_graphics/backend/native_render_state.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/draw/native_published_static_instances.h"
#include "native_graphics/hooks/draw/native_static_group_report.h"
#include "native_graphics/hooks/scene/inherited_material_pass.h"
#include "native_graphics/hooks/scene/native_scene_queue_registry.h"
#include "native_graphics/hooks/scene/scene_hooks_log.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"

namespace qel::native {
namespace {

constexpr const char* kPassName = "RenderNativeStaticWorldPass";
constexpr int kPhaseQueued = 83;  // "render.queued"
constexpr std::uint32_t kScissorStateId = 200;
constexpr std::uint32_t kOwnerGroupList = 0xF0;

// Indexed by NativeStaticWorldFallbackReason, so the order must follow that enum; a reason added
// there without a name here leaves a null pointer at the end.
constexpr const char* kFallbackNames[kStaticFallbackReasonCount] = {"guest_queue", "program",   "scissor",
                                                                     "eligibility", "pass_state", "instance"};

NativeStaticWorldPassCounters g_counters;
std::mutex g_declined_mutex;
std::set<std::string> g_declined;
// Once 32 distinct texts are stored, further declines are silent, which bounds both the set and
// the log.
constexpr std::size_t kDeclinedLimit = 32;

// With a period of 1000 this passes counts 1 to 4, then 1000, 2000 and so on.
bool Sampled(std::uint64_t count, std::uint64_t period) { return count < 5 || count % period == 0; }
// Passes 1, 2, 3, 4, then 8, 16, 32: a frequent event is logged ever more rarely.
bool PowerSampled(std::uint64_t count) { return count < 5 || std::has_single_bit(count); }

std::uint32_t Word(const GuestReader& reader, std::uint32_t address) { return ReadGuestU32(reader, address); }

// One call of the pass: its context, device, locks, cursor and pending
// handoffs.
class StaticWorldPass {
 public:
  StaticWorldPass(PPCContext& ctx, std::uint8_t* base, NativeStaticWorldPassRun& run,
                  const NativeStaticWorldPassServices& services)
      : base_(base), run_(run), s_(services), reader_(base), context_(ctx) {}

  // The cursor must be read before the first group, since the key and the material start from it.
  // An exception leaves the loop at once; groups finished by then are already in
  // `run_.drawn_groups`.
  void Run(const std::vector<std::uint32_t>& order) {
    PushFrame();
    const std::uint32_t pointer = Word(reader_, kGuestRenderDevicePointer);
    // Keeps pointer + 8 from wrapping: 0xFFFFFFF8 + 8 would read guest address 0.
    if (pointer >= 0xFFFFFFF8u) throw std::runtime_error("guest shader reference overflow");
    device_ = Word(reader_, pointer + 8);
    SnapshotNativeStaticPassCursor();
    NativeStaticWorldCache& cache = StaticWorldGroupCache();
    for (const std::uint32_t group : order) {
      const NativeStaticWorldGroupResult result = RecordNativeStaticWorldGroup(group, cache);
      if (!result.fallback) continue;
      FlushNativeStaticWorldHandoff();
      const std::uint64_t count = ++g_counters.fallbacks[result.reason];
      if (PowerSampled(count)) {
        SceneHooksLog(kPassName, spdlog::level::info, "Native static world fallback: group={:#x} reason={} count={}",
                      group, kFallbackNames[result.reason], count);
      }
      // Has to follow the flush: the callback needs the pending groups' state on the device and
      // runs with the bridge locks released.
      CallGroupCallback(group);
      // The guest drew it: a later failure must not send it to the guest again.
      run_.drawn_groups.push_back(group);
    }
    FlushNativeStaticWorldHandoff();
    // The flush has just dropped the locks, and ageing touches the shared caches, so they are
    // taken again for these two calls.
    TakeLocks();
    cache.AdvancePass();
    AgeNativeSceneInstanceReuseCache(StaticWorldInstanceReuseCache());
    locks_.reset();
  }

  // An exception leaving the pass: what is pending is handed off first,
  // unless the handoff itself failed.
  void FlushOnFailure() noexcept {
    // `flushing_` is still set when a handoff threw, because it is cleared only at that function's
    // end; this stops the same pending groups being replayed twice.
    if (flushing_ || pending_.empty()) return;
    try {
      FlushNativeStaticWorldHandoff();
    } catch (const std::exception& error) {
      SceneHooksLog(kPassName, spdlog::level::err, "Native static world handoff after failure failed: {}",
                    error.what());
    }
  }

 private:
  // Works on a copy of the caller's context, whose registers stay as they were. The old stack
  // pointer is stored at the bottom of the new 112-byte frame as its back chain: r1 = 0x70001000
  // gives a frame at 0x70000F90 holding 0x70001000.
  void PushFrame() {
    pass_context_ = context_;
    const std::uint32_t sp = context_.r1.u32;
    if (sp < kStaticWorldPassStackFrame) throw std::runtime_error("invalid native static world pass stack");
    WriteGuestU32(reader_, sp - kStaticWorldPassStackFrame, sp);
    pass_context_.r1.u64 = sp - kStaticWorldPassStackFrame;
  }

  // Does nothing when the locks are already held, so they stay held from one native group to the
  // next until a flush or the end of the pass releases them.
  void TakeLocks() {
    if (!locks_) locks_.emplace(BridgeInstance());
  }

  void SnapshotNativeStaticPassCursor() { cursor_ = s_.snapshot(reader_, device_); }

  // Swaps the thread's inherited-material slot for the length of the call: to `carried_`, marked
  // invalid first, when the pass is owned, otherwise to null. The guard puts the old pointer back
  // even if the callback throws. The guest may change any device state, so the cursor is read
  // again afterwards.
  void CallGroupCallback(std::uint32_t group) {
    NativeInheritedMaterialPass*& slot = ThisThreadInheritedMaterialPass();
    NativeInheritedMaterialPass* saved = slot;
    carried_.valid = false;
    slot = s_.pass_owned ? &carried_ : nullptr;
    struct Restore {
      NativeInheritedMaterialPass*& slot;
      NativeInheritedMaterialPass* saved;
      ~Restore() { slot = saved; }
    } restore{slot, saved};
    // A fresh copy per call keeps registers changed by the callback out of the pass's own frame.
    PPCContext copy = pass_context_;
    copy.r3.u64 = group;
    copy.lr = kGroupCallbackReturn;
    s_.group_callback(copy, base_);
    SnapshotNativeStaticPassCursor();
  }

  NativeStaticWorldGroupResult Fallback(std::uint32_t reason) { return {reason, true}; }

  // Returns taken instances to the native queue after a failed recording. It appends from the end
  // of the list: a, b, c go back as c, b, a.
  void PutBack(std::uint32_t group, const std::vector<std::uint32_t>& instances) {
    NativeSceneQueueRegistry* queues = s_.queues();
    if (queues == nullptr) return;
    for (auto it = instances.rbegin(); it != instances.rend(); ++it) AppendNativeSceneQueue(*queues, group, *it);
  }

  // Tries one group natively. Fallbacks before TakeNativeSceneQueue leave the native queue
  // untouched; those after it must call PutBack first, or the instances are lost. The cursor, the
  // pending list and the drawn list change only once the recording has succeeded.
  NativeStaticWorldGroupResult RecordNativeStaticWorldGroup(std::uint32_t group, NativeStaticWorldCache& cache) {
    if (group >= 0xFFFFFFF8u) throw std::runtime_error("guest shader reference overflow");
    // Native drawing requires these two guest words to be equal; a difference sends the group to
    // the guest before its native queue is looked at.
    if (Word(reader_, group + 4) != Word(reader_, group + 8)) return Fallback(kStaticFallbackGuestQueue);
    NativeSceneQueueRegistry* queues = s_.queues();
    // An empty group is no fallback: no guest callback runs for it and it is not added to the
    // drawn list.
    if (queues == nullptr || !queues->HasQueue(group)) {
      g_counters.empty_groups += 1;
      LogNativeStaticWorldGroup(group, 0);
      return {};
    }
    TakeLocks();
    const std::optional<NativeStaticWorldPublishedGroup> published = s_.published_group(group);
    if (!published || !published->record || !published->program || !published->draw_key) {
      return Fallback(kStaticFallbackProgram);
    }
    const NativeSceneMaterialProgram& program = *published->program;
    for (const NativeMaterialStateOverride& state : program.state_overrides) {
      if (state.id == kScissorStateId) return Fallback(kStaticFallbackScissor);
    }

    // The pass state and view come from the cursor, so an entry also depends on what was drawn
    // before: the same group after a predecessor with different state misses.
    NativeStaticWorldCacheKey key;
    key.group = group;
    key.device = device_;
    key.vertex_shader = program.vertex_shader;
    key.pixel_shader = program.pixel_shader;
    key.program = published->program_record;
    key.draw_key = *published->draw_key;
    key.geometry = published->geometry;
    key.backend = s_.backend();
    key.pass_state = cursor_.material;
    key.pass_view = cursor_.view;
    key.filtering = s_.filtering();
    key.shader_set = s_.shader_set();
    const std::uint32_t sp = pass_context_.r1.u32;
    NativeStaticWorldCacheLookup lookup = LookUpNativeStaticWorldCache(cache, reader_, key, sp, published->record);

    // Past this block exactly one of `lookup.candidate` and `fresh` is set; the store further down
    // relies on it.
    std::optional<NativeStaticGroupEligibility> fresh;
    if (lookup.candidate == nullptr) {
      fresh = s_.eligibility(device_, sp, *published);
      if (!fresh) return Fallback(kStaticFallbackEligibility);
    }

    NativeStaticWorldMaterialState material;
    // A copy, because pass_constants writes into it and the published record is shared.
    std::vector<NativeMaterialConstantRecord> constants =
        published->constants ? *published->constants : program.constants;
    try {
      // The candidate's key matched on both program and incoming pass state, the inputs of the
      // resolution below, so its stored material can be used as it is.
      if (lookup.candidate != nullptr) {
        material = lookup.candidate->material;
      } else {
        NativeDrawMaterialState base{cursor_.material.state, cursor_.material.samplers};
        NativeDrawMaterialState resolved;
        base.ResolveNativeMaterialRenderState(resolved, program);
        TranslateGuestBlendRasterState(resolved.state.Words());
        material = {resolved.state, cursor_.material.colour_scale, resolved.samplers};
      }
      // Runs for a candidate too: the constant check below compares the values of this pass, not
      // the program's raw ones.
      s_.pass_constants(constants);
    } catch (const kuv::system::GuestThreadExit&) {
      throw;
    } catch (const std::exception& error) {
      LogNativeStaticWorldGroupDeclined(error.what());
      return Fallback(kStaticFallbackPassState);
    }

    // Stays null unless the whole key, the recorded reads, the witness and the constants all hold.
    // A candidate that fails only on constants counts as a miss, yet still spares the eligibility
    // test.
    const NativeStaticGroupBinding* cached_binding = nullptr;
    if (lookup.candidate != nullptr && lookup.candidate->binding) {
      const NativeStaticWorldConstantCheck check = NativeStaticWorldCache::ValidateNativeStaticWorldConstants(
          *lookup.candidate, constants, published->camera_bindings);
      if (check.ok) {
        cached_binding = &*lookup.candidate->binding;
      } else {
        lookup.reasons |= 1u << check.reason;
        // The index equals the constant count when no single constant is to blame, hence the
        // bound.
        if (check.index < constants.size()) miss_constant_ = constants[check.index].name;
      }
    } else if (lookup.candidate != nullptr) {
      lookup.reasons |= StaticCacheBit(kStaticCacheConstants);
      if (!constants.empty()) miss_constant_ = constants[0].name;
    }
    if (cached_binding != nullptr) {
      cache.NoteHit();
    } else {
      cache.NoteMiss(group, device_, lookup.reasons, lookup.failed_read, miss_constant_);
      // Cleared so that the next group's miss does not report this group's constant.
      miss_constant_.clear();
    }

    std::vector<std::uint32_t> instances = queues->TakeNativeSceneQueue(group);
    NativeStaticWorldRecording recording;
    const std::uint64_t draws_before = g_counters.draws;
    try {
      // The request only borrows: its spans and pointers refer to locals and members and are valid
      // for the length of the record call.
      NativeStaticWorldRecordRequest request;
      request.group = group;
      request.device = device_;
      request.published = &*published;
      request.instances = instances;
      request.constants = constants;
      request.material = &material;
      request.view = &cursor_.view;
      request.cached_binding = cached_binding;
      request.instance_cache = &StaticWorldInstanceReuseCache();
      recording = s_.record(request);
    } catch (const kuv::system::GuestThreadExit&) {
      throw;
    } catch (const std::exception& error) {
      LogNativeStaticWorldGroupDeclined(error.what());
      PutBack(group, instances);
      return Fallback(kStaticFallbackInstance);
    }
    // Partial success counts as failure: with 5 instances taken and 4 resolved, all 5 go back and
    // the guest draws the group.
    if (recording.resolved != instances.size() || !recording.has_binding) {
      PutBack(group, instances);
      return Fallback(kStaticFallbackInstance);
    }
    // The key names the published geometry, so a binding made for a different geometry object must
    // not be stored under it.
    if (cached_binding == nullptr && recording.binding && recording.resolved_geometry == published->geometry.get()) {
      // A candidate whose constants no longer fit keeps its reads and
      // witness, checked just now; otherwise the fresh test's.
      std::vector<NativeStaticWorldRecordedRead> reads =
          fresh ? RecordNativeStaticWorldReads(reader_, fresh->reads) : lookup.candidate->reads;
      NativeStaticGroupEligibility witness = fresh ? *fresh : lookup.candidate->witness;
      cache.StoreNativeStaticWorldCacheEntry(key, constants, std::move(reads), std::move(witness), material,
                                             recording.binding, published->camera_bindings, PassCamera(), sp,
                                             published->record);
    }
    // Set from the value taken before recording, so whatever the record service itself added to
    // this counter is replaced by the recording's own total.
    g_counters.draws = draws_before + recording.draws;
    // Drawn now: a failure later in the pass must not draw it again.
    run_.drawn_groups.push_back(group);
    // Each later group overwrites this, so the handoff gets only the last world; a group without
    // instances leaves the earlier one in place.
    if (recording.world_register && !instances.empty()) {
      final_world_ = NativeStaticWorldFinalWorld{program.vertex_shader, program.pixel_shader, *recording.world_register,
                                                 recording.last_world};
    }
    // The state before the first pending group, from which the handoff starts; it must be saved
    // before the cursor moves on below.
    if (pending_.empty()) handoff_base_ = cursor_.material.state;
    pending_.push_back({group, published->draw_item != 0 ? published->draw_item : group, published->program,
                        published->record});
    // The next group's key and material now start from this group's resolved state.
    cursor_.material = material;
    g_counters.native_groups += 1;
    g_counters.instances += instances.size();
    g_counters.batches += recording.batches;
    LogNativeStaticWorldGroup(group, recording.batches);
    return {};
  }

  // The service may be unset or return null; the default camera is a member, so the returned
  // reference stays valid.
  const NativeScenePassCamera& PassCamera() {
    const NativeScenePassCamera* camera = s_.pass_camera ? s_.pass_camera() : nullptr;
    return camera != nullptr ? *camera : no_camera_;
  }

  // Brings the guest device up to the cursor. The locks are dropped even when nothing is pending,
  // since a guest callback may follow.
  void FlushNativeStaticWorldHandoff() {
    locks_.reset();
    if (pending_.empty()) return;
    flushing_ = true;
    NativeStaticWorldHandoffRequest request;
    request.device = device_;
    request.pending = pending_;
    request.base_state = &handoff_base_;
    request.cursor = &cursor_;
    request.final_world = final_world_ ? &*final_world_ : nullptr;
    PPCContext copy = pass_context_;
    const NativeStaticWorldHandoffResult result = s_.handoff(copy, base_, request);
    g_counters.replays += result.replays;
    g_counters.binds += result.binds;
    const std::uint64_t guest_work = result.replays + result.binds;
    // Pending groups that needed no guest work: 10 pending with 2 replays and 1 bind add 7. The
    // comparison keeps the unsigned difference from wrapping when the guest work exceeds the
    // groups.
    g_counters.composed += pending_.size() > guest_work ? pending_.size() - guest_work : 0;
    // The device state the handoff reached must equal the cursor, or later groups would resolve
    // from a state the device does not have. Throwing here leaves `flushing_` set and the groups
    // pending.
    if (!NativeRenderStateEquals(result.state, cursor_.material.state)) {
      throw std::runtime_error("native static world handoff diverged from the pass cursor");
    }
    pending_.clear();
    final_world_.reset();
    g_counters.handoffs += 1;
    flushing_ = false;
  }

  std::uint8_t* base_;
  NativeStaticWorldPassRun& run_;
  const NativeStaticWorldPassServices& s_;
  GuestReader reader_;
  PPCContext& context_;
  PPCContext pass_context_{};
  std::uint32_t device_ = 0;
  // Empty whenever guest code is called from the pass.
  std::optional<BridgeGateAndMutex> locks_;
  NativeStaticPassCursor cursor_;
  std::vector<NativeStaticWorldPendingGroup> pending_;
  NativeMaterialState handoff_base_;
  std::optional<NativeStaticWorldFinalWorld> final_world_;
  NativeInheritedMaterialPass carried_;
  NativeScenePassCamera no_camera_;
  std::string miss_constant_;
  bool flushing_ = false;
};

// The six fallback counts are passed by position and must follow the enum; a new reason would
// enter the total but needs its own field here.
void LogStatistics() {
  const NativeStaticWorldPassCounters& c = g_counters;
  const NativeStaticWorldCache& cache = StaticWorldGroupCache();
  const NativeStaticWorldCacheCounters& k = cache.counters();
  SceneHooksLog(kPassName, spdlog::level::info,
                "Native static world pass: passes={} native_groups={} empty_groups={} instances={} draws={} "
                "batches={} fallback_groups={} guest_queue={} program={} scissor={} eligibility={} pass_state={} "
                "instance={} handoffs={} replays={} binds={} composed={} original={} cache_hits={} cache_misses={} "
                "cache_stores={} cache_entries={} instance_reuses={} instance_allocations={}",
                c.passes, c.native_groups, c.empty_groups, c.instances, c.draws, c.batches, c.fallback_groups(),
                c.fallbacks[0], c.fallbacks[1], c.fallbacks[2], c.fallbacks[3], c.fallbacks[4], c.fallbacks[5],
                c.handoffs, c.replays, c.binds, c.composed, c.original, k.hits, k.misses, k.stores, cache.size(),
                StaticWorldInstanceReuseCache().hits, StaticWorldInstanceReuseCache().misses);
}

}  // namespace

const char* NativeStaticWorldFallbackName(std::uint32_t reason) {
  return reason < kStaticFallbackReasonCount ? kFallbackNames[reason] : "unknown";
}

std::uint64_t NativeStaticWorldPassCounters::fallback_groups() const {
  std::uint64_t total = 0;
  for (const std::uint64_t count : fallbacks) total += count;
  return total;
}

NativeStaticWorldPassCounters& StaticWorldPassCounters() { return g_counters; }

NativeSceneInstanceCache& StaticWorldInstanceReuseCache() {
  static NativeSceneInstanceCache cache;
  return cache;
}

// Returns null unless every queued group is in the order. With order {A, B, C} and queues for B
// and D the result is null, because the walk would never reach D. The shared pointer keeps the
// list alive while the pass iterates over it.
std::shared_ptr<const std::vector<std::uint32_t>> FindPublishedStaticGroupOrder(
    const NativeScenePublication* publication, const NativeSceneQueueRegistry* queues, std::uint32_t owner) {
  if (publication == nullptr || queues == nullptr) return nullptr;
  const auto found = publication->group_orders.find(owner);
  if (found == publication->group_orders.end() || found->second == nullptr) return nullptr;
  const std::vector<std::uint32_t>& order = *found->second;
  for (const std::uint32_t group : queues->Groups()) {
    if (std::find(order.begin(), order.end(), group) == order.end()) return nullptr;
  }
  return found->second;
}

void RenderNativeStaticWorldPass(PPCContext& ctx, std::uint8_t* base, std::uint32_t owner,
                                 NativeStaticWorldPassRun& run, const NativeStaticWorldPassServices& services) {
  const std::shared_ptr<const std::vector<std::uint32_t>> order = services.group_order(owner);
  if (order == nullptr) {
    const std::uint64_t count = ++g_counters.original;
    if (Sampled(count, 1000)) {
      SceneHooksLog(kPassName, spdlog::level::info,
                    "Native static world pass: original traversal owner={:#x} count={} (no publication, group "
                    "order, camera or native queues)",
                    owner, count);
    }
    // Keeps owner + 0xF0 from wrapping: 0xFFFFFF10 + 0xF0 would be 0.
    if (owner >= 0xFFFFFF10u) throw std::runtime_error("guest shader reference overflow");
    // The world dispatch's own group iteration (owner + 0xF0) draws them all.
    static_assert(kOwnerGroupList == kOwnerGroupListOffset);
    run.rest_to_guest = true;
    return;
  }
  HookTiming timing(kPhaseQueued);
  StaticWorldPass pass(ctx, base, run, services);
  try {
    pass.Run(*order);
  } catch (...) {
    // Pending groups are already listed as drawn, so the caller will not draw them again; their
    // state must still reach the device before the guest goes on. The first exception is then
    // rethrown.
    pass.FlushOnFailure();
    throw;
  }
  run.rest_to_guest = false;
  const std::uint64_t passes = ++g_counters.passes;
  if (Sampled(passes, 1000)) LogStatistics();
}

// Reports through a tracker marked completed; an empty group arrives here with 0 batches.
void LogNativeStaticWorldGroup(std::uint32_t group, std::uint64_t batches) {
  NativeStaticGroupTracker tracker;
  tracker.recorded_batches = batches;
  tracker.completed = true;
  ReportNativeStaticGroupExecution(group, tracker);
}

void LogNativeStaticWorldGroupDeclined(const std::string& text) {
  {
    std::lock_guard lock(g_declined_mutex);
    // Logs each distinct text once. The lock covers only the set, not the log call.
    if (g_declined.size() >= kDeclinedLimit || !g_declined.insert(text).second) return;
  }
  SceneHooksLog(kPassName, spdlog::level::info, "Native static world group declined: {}", text);
}

// Also clears the group reports and the instance reuse cache; the rest of a pass's state lives in
// its StaticWorldPass object and ends with it.
void ResetNativeStaticWorldPassForTest() {
  g_counters = {};
  ResetNativeStaticGroupReportsForTest();
  {
    std::lock_guard lock(g_declined_mutex);
    g_declined.clear();
  }
  StaticWorldGroupCache().Clear();
  StaticWorldInstanceReuseCache() = {};
}

}  // namespace qel::native
