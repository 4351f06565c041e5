/*
 * Walks one guest object list for a view, tests each object not yet stamped for that view, and
 * queues the parts of visible static objects natively while handing the other visible ones to
 * bucket insertion or guest code. VisibilityGatherOverride is the entry; it runs
 * RunNativeVisibilityGather and falls back to the guest routine when that throws. The node order
 * comes from a static walk plan, a membership snapshot or the guest list itself, and the walk
 * drops to the guest list when guest code may have changed things. Lock scope, view cache and
 * guest call epoch are shared through the thread's scene walk record. The audit options replay the
 * guest's own routines or compare the plan, and count differences.
 */
#include "native_graphics/hooks/scene/visibility_gather.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/scene/native_scene_source_readers.h"
#include "native_graphics/bridge/scene/native_static_walk_plans.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/bridge/guest_address_math.h"
#include "native_graphics/hooks/scene/bucket_dispatch.h"
#include "native_graphics/hooks/scene/native_scene_queue_registry.h"
#include "native_graphics/hooks/scene/scene_hooks_log.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/hooks/scene/scene_options.h"
#include "native_graphics/hooks/scene/scene_tree_traversal.h"
#include "native_graphics/hooks/scene/scene_walk_thread.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/scene/native_scene_snapshot.h"

namespace qel::native {
namespace {

constexpr const char* kName = "sub_820B4038";
constexpr int kPhaseGather = 69;
constexpr int kPhaseClassify = 85;
constexpr int kPhaseVisibility = 86;
constexpr int kPhaseLod = 87;
constexpr int kPhasePush = 88;
constexpr int kPhaseGuestDispatch = 89;
// A list longer than this is taken for a cycle. The walk then throws, which ends in the guest
// fallback instead of an endless loop.
constexpr std::uint32_t kNodeLimit = 1'000'000;
// Bytes resolved at once from an object's start. It has to cover every field read through that
// pointer: the stamp at 48, the sort mode at 52 and the two hidden bytes at 64, so at least 66.
constexpr std::uint32_t kObjectWindow = 80;
constexpr std::uint32_t kObjectStamp = 48;
constexpr std::uint32_t kObjectSortMode = 52;
constexpr std::uint32_t kObjectHidden = 64;
constexpr std::uint32_t kVtableSlot = 16;
// Two words of a group that are equal while its guest queue is empty; Pushable relies on that.
constexpr std::uint32_t kGroupQueueFirst = 4;
constexpr std::uint32_t kGroupQueueLast = 8;
constexpr std::uint32_t kBucketReturnAddress = 0x820B410C;
constexpr std::uint64_t kLinesLogged = 8;
constexpr std::uint64_t kMismatchLines = 16;

GuestOverride g_gather{kName, kGuestVisibilityGatherAddress};

std::uint32_t U32(GuestPageCache& pages, std::uint32_t address, std::uint64_t offset = 0) {
  return kuv::LoadBE32(pages.Resolve(GuestOffset(address, offset), 4, false));
}

// The guest bridge's strict resolution refuses what is not word aligned.
std::uint8_t* Writable(GuestPageCache& pages, std::uint32_t address, std::uint64_t length) {
  GuestOffset(address, length);
  if (address % 4 != 0) return ResolveGuestWriteBytes(*pages.reader, address, length, 4);
  return pages.Resolve(address, length, true);
}

// A single-copy atomic store with release order (a plain store on x86):
// the words the walk writes are read back by no one in the same step, and
// an exchange would cost its locked instruction for each of them.
void StoreWord(std::uint8_t* host, std::uint32_t value) {
  // The value is swapped because guest words are big-endian. An atomic_ref needs its target
  // aligned for the type, so the host pointer must be word aligned; the stamp at 48 and the
  // centre's lanes 4 bytes apart keep it so when their base is.
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(host))
      .store(kuv::ByteSwap(value), std::memory_order_release);
}

// What one gather read from the frame's publication.
struct PublishedReads {
  // Either 0 or 1 within one walk; AddPublishedReads does nothing at 0.
  std::uint64_t gathers = 0;
  std::uint64_t lists = 0;
  std::uint64_t sources = 0;
};

// The published record of a source, as the live lookup answers it.
NativeSceneSources::LookupResult LookupPublishedSource(const NativeSceneSources::Publication& sources,
                                                      std::uint32_t object) {
  NativeSceneSources::LookupResult result;
  const auto* entry = sources.owners.FindByKey(object);
  // An object without an entry gives the default result, with found unset and no visibility
  // record. The walk then reads its bounds from guest memory and never queues its parts natively.
  if (entry == nullptr) return result;
  const NativeSceneSources::Owner& owner = entry->second;
  result.found = true;
  result.kind = owner.kind;
  result.visibility = owner.visibility;
  result.parts = owner.parts;
  if (owner.parts != nullptr) {
    for (std::size_t lod = 0; lod < 3; ++lod) result.lods[lod] = owner.parts->by_lod[lod];
  }
  return result;
}

// Counts of a single walk, kept as plain integers and added to the shared atomics once at its end.
// A walk that throws adds none of these.
struct WalkCounts {
  std::uint64_t candidates = 0;
  std::uint64_t retained = 0;
  std::uint64_t selected = 0;
  std::uint64_t checks = 0;
  std::uint64_t mismatches = 0;
  std::uint64_t snapshot_nodes = 0;
  std::uint64_t members = 0;
  std::uint64_t direct_reuses = 0;
  std::uint64_t source_reuses = 0;
  std::uint64_t abandoned = 0;
  std::uint64_t bucket_native = 0;
  // The plan under audit.
  std::uint64_t audit_members = 0;
  std::uint64_t audit_classified = 0;
  std::uint64_t plan_membership = 0;
  std::uint64_t routes = 0;
  std::uint64_t sources = 0;
  // Fields that changed since the plan was made. The walk reads vtable, mode and hidden live in
  // any case, so drift is reported beside the mismatches and not among them.
  std::uint64_t drift = 0;
};

// Whether the plan's recorded source differs from the one the walk uses.
bool SourceDiffers(const NativeSceneSources::LookupResult& planned, const NativeSceneSources::LookupResult& used) {
  if (planned.found != used.found || planned.kind != used.kind) return true;
  if ((planned.visibility == nullptr) != (used.visibility == nullptr)) return true;
  // Compared by content, so two separate records with equal values count as the same source.
  if (planned.visibility != nullptr && !(*planned.visibility == *used.visibility)) return true;
  for (std::size_t lod = 0; lod < 3; ++lod) {
    if (!std::equal(planned.lods[lod].begin(), planned.lods[lod].end(), used.lods[lod].begin(), used.lods[lod].end())) {
      return true;
    }
  }
  return false;
}

// The view record of this walk: the traversal's shared one, or one of its own.
struct ViewSource {
  NativeVisibilityViewCache* cache = nullptr;
  // When the shared cache does not fit, cache points at local, whose page cache is local_pages.
  // The struct thus holds pointers into itself and must not be copied or moved once filled.
  std::optional<NativeVisibilityViewCache> local;
  std::optional<GuestPageCache> local_pages;
};

}  // namespace

// Reads the view again only when the thread's guest call epoch has moved since the last read: a
// walk over 500 objects without a change of epoch costs one read. The cache is marked after the
// read, so a read that throws leaves it due for another try.
void RefreshNativeVisibilityView(NativeVisibilityViewCache& cache, const GuestReader& reader) {
  const std::uint64_t epoch = ThisThreadSceneWalk().guest_call_epoch;
  if (cache.valid && cache.epoch == epoch) return;
  cache.record = ReadGuestVisibilitySource(reader, cache.view);
  cache.valid = true;
  cache.epoch = epoch;
  ++cache.view_reads;
}

namespace {

// Follows the live list, with the next node at +0 and the object at +8, and compares it with the
// snapshot. The order counts as well: the same members in another sequence do not match.
bool MembershipMatchesGuest(const NativeSceneMembership::Snapshot& snapshot, GuestPageCache& pages,
                            std::uint32_t first, std::uint32_t end) {
  std::vector<std::uint64_t> guest;
  for (std::uint32_t node = first; node != end; node = U32(pages, node)) {
    // Tested before the append, so 1,000,000 nodes still pass and one more throws.
    if (guest.size() >= kNodeLimit) throw std::runtime_error("native membership audit list cycle");
    guest.push_back(NativeSceneMembership::MemberWord(node, U32(pages, node, 8)));
  }
  return snapshot.tag == end && snapshot.members == guest;
}

// A member word carries the node in its low half and the object in its high half:
// 0x0000020000000100 is node 0x100 with object 0x200.
std::uint32_t MemberNode(std::uint64_t word) { return static_cast<std::uint32_t>(word & 0xFFFFFFFFu); }
std::uint32_t MemberObject(std::uint64_t word) { return static_cast<std::uint32_t>(word >> 32); }

// Checks all parts before the caller appends the first, so an object is queued whole or not at
// all. A group without a registered native queue passes only while its guest queue is empty. No
// parts at all also passes: the object then counts as selected and queues nothing.
bool Pushable(std::span<const NativeScenePart> parts, const NativeSceneQueueRegistry& queues, GuestPageCache& pages) {
  for (const NativeScenePart& part : parts) {
    if (part.group == 0) return false;
    if (queues.HasQueue(part.group)) continue;
    if (U32(pages, part.group, kGroupQueueFirst) != U32(pages, part.group, kGroupQueueLast)) return false;
  }
  return true;
}

constexpr std::uint32_t kTransformReturn = 0x820B40AC;
constexpr std::uint32_t kSphereReturn = 0x820B40D8;
constexpr std::uint32_t kBoxReturn = 0x820B40F8;
constexpr std::uint32_t kGuestTransform = 0x821B0198;
constexpr std::uint32_t kGuestSphere = 0x821C3070;
constexpr std::uint32_t kGuestOrientedBox = 0x821C33E8;

// Comparing bits instead of floats tells -0 from +0 and lets two identical NaNs match, where ==
// would do the opposite in both cases.
std::uint32_t FloatBits(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  return bits;
}

// The guest's own transform of the box centre beside the native one; its
// words are used where they differ.
std::array<float, 4> AuditTransform(const PPCContext& scratch, std::uint8_t* base, const GuestReader& reader,
                                    std::uint32_t object, std::uint32_t view, const std::array<float, 4>& native,
                                    WalkCounts& counts) {
  NativeVisibilityTotals& totals = VisibilityTotals();
  const std::uint32_t camera = ReadGuestU32(reader, GuestOffset(view, kViewCamera));
  // Works on a copy, so the registers the guest routine changes do not leak into the walk's
  // scratch context.
  PPCContext call = scratch;
  // The result goes into the scratch stack frame the walk opened below the guest's stack pointer,
  // 80 bytes above its base.
  const std::uint32_t out = call.r1.u32 + 80;
  call.r3.u64 = out;
  call.r4.u64 = GuestOffset(object, 288);
  call.r5.u64 = GuestOffset(camera, kCameraViewMatrix);
  {
    // The gap covers the guest call alone and ends before the results are read. The other direct
    // guest calls here are bracketed the same way.
    GuestCallGap gap;
    CallGuestAddress(call, base, kGuestTransform, kTransformReturn);
  }
  std::array<float, 4> guest{};
  bool differs = false;
  bool nan = false;
  for (int lane = 0; lane < 4; ++lane) {
    guest[lane] = ReadGuestFloat(reader, out + 4 * lane);
    differs = differs || FloatBits(guest[lane]) != FloatBits(native[lane]);
    nan = nan || std::isnan(native[lane]);
  }
  if (differs) {
    const std::uint64_t count = totals.transform_mismatches.fetch_add(1) + 1;
    if (count <= kMismatchLines) {
      SceneHooksLog(kName, spdlog::level::err,
                    "Native visibility transform mismatch: owner={:#x} native_bits={:#x},{:#x},{:#x},{:#x} "
                    "original_bits={:#x},{:#x},{:#x},{:#x}",
                    object, FloatBits(native[0]), FloatBits(native[1]), FloatBits(native[2]), FloatBits(native[3]),
                    FloatBits(guest[0]), FloatBits(guest[1]), FloatBits(guest[2]), FloatBits(guest[3]));
    }
    ++counts.mismatches;
    return guest;
  }
  // Reached only when all four lanes agree bit for bit, so this counts objects for which both
  // sides produced the same NaN.
  if (nan) {
    const std::uint64_t count = totals.nan_parity.fetch_add(1) + 1;
    if (count < 5 || count % 10'000 == 0) {
      SceneHooksLog(kName, spdlog::level::info,
                    "Native visibility NaN parity: checks={} owner={:#x} all_register_bits_match=true", count, object);
    }
  }
  return native;
}

// The guest's sphere and box classes beside the native ones; the guest's
// final class is used where they differ.
std::uint32_t AuditClassification(const PPCContext& scratch, std::uint8_t* base, const GuestReader& reader,
                                  std::uint32_t object, std::uint32_t view, float radius,
                                  const NativeVisibilityClass& native, WalkCounts& counts) {
  NativeVisibilityTotals& totals = VisibilityTotals();
  const std::uint32_t camera = ReadGuestU32(reader, GuestOffset(view, kViewCamera));
  PPCContext call = scratch;
  call.r3.u64 = GuestOffset(camera, kCameraPlanes);
  call.r4.u64 = GuestOffset(view, kViewCentre);
  call.f[1].f64 = radius;
  {
    GuestCallGap gap;
    CallGuestAddress(call, base, kGuestSphere, kSphereReturn);
  }
  const std::uint32_t sphere = call.r3.u32;
  std::uint32_t final_class = sphere;
  // Class 2 from the sphere leaves the question open and the oriented box decides; any other
  // sphere class is final. With sphere 2 on both sides, a native box class of 1 and a guest one of
  // 0, this counts a mismatch and the object is culled.
  if (sphere == 2) {
    // Starts again from the untouched context, because the sphere routine has changed the
    // registers in this copy.
    call = scratch;
    call.r3.u64 = GuestOffset(camera, kCameraPlanes);
    call.r4.u64 = GuestOffset(camera, kCameraViewMatrix);
    call.r5.u64 = GuestOffset(object, 288);
    {
      GuestCallGap gap;
      CallGuestAddress(call, base, kGuestOrientedBox, kBoxReturn);
    }
    final_class = call.r3.u32;
  }
  ++counts.checks;
  if (sphere != native.sphere || final_class != native.final_class) {
    const std::uint64_t count = totals.classification_mismatches.fetch_add(1) + 1;
    if (count <= kMismatchLines) {
      SceneHooksLog(kName, spdlog::level::err,
                    "Native visibility classification mismatch: owner={:#x} sphere={}/{} box={}/{}", object,
                    native.sphere, sphere, native.final_class, final_class);
    }
    ++counts.mismatches;
  }
  return final_class;
}

void AddPublishedReads(const PublishedReads& reads) {
  if (reads.gathers == 0) return;
  NativeVisibilityTotals& totals = VisibilityTotals();
  // fetch_add returns the value before the addition, so the amount is added once more to get this
  // walk's own total without a second load.
  const std::uint64_t gathers = totals.published_gathers.fetch_add(1) + 1;
  const std::uint64_t lists = totals.published_lists.fetch_add(reads.lists) + reads.lists;
  const std::uint64_t sources = totals.published_sources.fetch_add(reads.sources) + reads.sources;
  if (SceneCountLogged(gathers, 1000)) {
    SceneHooksLog(kName, spdlog::level::info,
                  "Native scene walk publication: gathers={} lists={} sources={} tree_images={}", gathers, lists,
                  sources, SceneTreeTotals().published_images.load());
  }
}

void AddTotals(const WalkCounts& counts, bool static_walk, std::uint32_t list) {
  NativeVisibilityTotals& totals = VisibilityTotals();
  // Keeping the earlier value gives each walk its own stretch of the candidate count, which the
  // check for a crossed million below depends on.
  const std::uint64_t before = totals.candidates.fetch_add(counts.candidates);
  totals.retained += counts.retained;
  totals.selected += counts.selected;
  totals.checks += counts.checks;
  totals.mismatches += counts.mismatches;
  totals.membership_nodes += counts.snapshot_nodes;
  totals.native_gathers += 1;
  if (static_walk) {
    totals.walk_members += counts.members;
    totals.walk_direct_reuses += counts.direct_reuses;
    totals.walk_source_reuses += counts.source_reuses;
    totals.walk_abandoned += counts.abandoned;
    totals.walk_bucket_native += counts.bucket_native;
    totals.walk_audit_members += counts.audit_members;
    totals.walk_audit_classified += counts.audit_classified;
    totals.walk_audit_membership += counts.plan_membership;
    totals.walk_audit_routes += counts.routes;
    totals.walk_audit_sources += counts.sources;
    totals.walk_drift += counts.drift;
    // A walk is reported here once, however many disagreements it had. Drift alone does not bring
    // it here.
    if (counts.plan_membership != 0 || counts.routes != 0 || counts.sources != 0) {
      const std::uint64_t walks = totals.walk_audit_mismatch_walks.fetch_add(1) + 1;
      if (walks <= kMismatchLines) {
        SceneHooksLog(kName, spdlog::level::err,
                      "Native static walk audit mismatch: list={:#x} membership={} routes={} sources={}", list,
                      counts.plan_membership, counts.routes, counts.sources);
      }
    }
    const std::uint64_t walks = totals.walks.fetch_add(1) + 1;
    // Logs the first four walks and then every 100,000th.
    if (walks < 5 || walks % 100'000 == 0) {
      const std::uint64_t membership = totals.walk_audit_membership.load();
      const std::uint64_t routes = totals.walk_audit_routes.load();
      const std::uint64_t sources = totals.walk_audit_sources.load();
      SceneHooksLog(kName, spdlog::level::info,
                    "Native static walk: lists={} misses={} stale={} members={} direct_reuses={} source_reuses={} "
                    "abandoned={} bucket_native={} audit_lists={} audit_members={} audit_classified={} mismatches={} "
                    "(membership={} routes={} sources={}) drift={}",
                    totals.walk_lists.load(), totals.walk_misses.load(), totals.walk_stale.load(),
                    totals.walk_members.load(), totals.walk_direct_reuses.load(), totals.walk_source_reuses.load(),
                    totals.walk_abandoned.load(), totals.walk_bucket_native.load(), totals.walk_audit_lists.load(),
                    totals.walk_audit_members.load(), totals.walk_audit_classified.load(),
                    membership + routes + sources, membership, routes, sources, totals.walk_drift.load());
    }
  }
  if (counts.mismatches != 0) {
    SceneHooksLog(kName, spdlog::level::err, "Native scene visibility mismatch: candidates={} mismatches={}",
                  counts.candidates, counts.mismatches);
  }
  const std::uint64_t after = before + counts.candidates;
  // True when this walk's stretch crosses a multiple of a million: 999,990 plus 25 gives
  // 1,000,015, and 1 differs from 0. The next 25 stay within the same million and log nothing.
  // Since the stretches do not overlap, concurrent walks do not report the same crossing twice.
  if (after / 1'000'000 != before / 1'000'000) {
    SceneHooksLog(kName, spdlog::level::info,
                  "Native scene visibility: candidates={} retained={} selected={} checks={} mismatches={}", after,
                  totals.retained.load(), totals.selected.load(), totals.checks.load(), totals.mismatches.load());
    const NativeSceneMirror& mirror = SceneMirror();
    SceneHooksLog(kName, spdlog::level::info,
                  "Native scene membership: events={} lists={} nodes={} checks={} mismatches={} registered={} "
                  "live_nodes={}",
                  mirror.membership_events.load(), totals.membership_lists.load(), totals.membership_nodes.load(),
                  totals.membership_checks.load(), totals.membership_mismatches.load(),
                  mirror.membership.list_count(), mirror.membership.node_count());
  }
}

}  // namespace

NativeVisibilityTotals& VisibilityTotals() {
  static NativeVisibilityTotals totals;
  return totals;
}

// A counter added to the totals has to be named in this list too, or a test sees what earlier ones
// left in it. The counters are cleared one by one, so no walk should run meanwhile.
void ResetVisibilityTotalsForTest() {
  NativeVisibilityTotals& totals = VisibilityTotals();
  for (std::atomic<std::uint64_t>* counter :
       {&totals.candidates, &totals.retained, &totals.selected, &totals.checks, &totals.mismatches,
        &totals.membership_lists, &totals.membership_nodes, &totals.membership_checks,
        &totals.membership_mismatches, &totals.source_mismatches, &totals.transform_mismatches,
        &totals.classification_mismatches, &totals.nan_parity, &totals.walk_lists, &totals.walk_misses,
        &totals.walk_stale, &totals.walk_members, &totals.walk_direct_reuses, &totals.walk_source_reuses,
        &totals.walk_abandoned, &totals.walk_bucket_native, &totals.walk_audit_lists, &totals.walks,
        &totals.walk_audit_members, &totals.walk_audit_classified, &totals.walk_audit_membership,
        &totals.walk_audit_routes, &totals.walk_audit_sources, &totals.walk_drift, &totals.walk_audit_mismatch_walks,
        &totals.native_gathers, &totals.gather_failures, &totals.published_gathers, &totals.published_lists,
        &totals.published_sources}) {
    counter->store(0);
  }
}

// Also the guard for RunNativeVisibilityGather, which follows the thread's queue registry without
// a null test of its own.
bool NativeVisibilityGatherOn() {
  const NativeSceneQueueRegistry* queues = ThisThreadSceneWalk().scene_queues;
  return queues != nullptr && queues->collecting() && NativeGateEnabled(NativeGate::kSceneVisibility);
}

// Takes the guest routine's arguments from r3 to r5 and leaves ctx itself unchanged; guest calls
// get the scratch copy. Errors come out as exceptions, possibly after part of the list was stamped
// and queued, and the caller deals with that.
void RunNativeVisibilityGather(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t owner = ctx.r3.u32;
  const std::uint32_t list = ctx.r4.u32;
  const std::uint32_t view = ctx.r5.u32;
  NativeSceneWalkThread& thread = ThisThreadSceneWalk();
  NativeSceneQueueRegistry& queues = *thread.scene_queues;
  const GuestReader reader(base);
  Bridge& bridge = BridgeInstance();

  std::optional<BridgeLockScope> local_scope;
  BridgeLockScope* scope = thread.lock_scope;
  // Uses the enclosing traversal's lock scope when there is one. Otherwise it opens its own on the
  // bridge mutex, which lasts until this function returns.
  if (scope == nullptr) scope = &local_scope.emplace(bridge.mutex);

  ViewSource source;
  // The shared cache fits only for the same lock scope and the same view. Its record and page
  // cache belong to that pair, so any mismatch gets a cache local to this call.
  if (thread.view_cache != nullptr && thread.view_cache->scope == scope && thread.view_cache->view == view) {
    source.cache = thread.view_cache;
  } else {
    source.local_pages.emplace(reader, &thread.guest_call_epoch);
    source.cache = &source.local.emplace();
    source.cache->scope = scope;
    source.cache->view = view;
    source.cache->page_cache = &*source.local_pages;
  }
  NativeVisibilityViewCache& cache = *source.cache;
  GuestPageCache& pages = *cache.page_cache;

  // Read once and used for the whole walk: an object carrying this value has already been handled
  // for the view.
  const std::uint32_t view_stamp = U32(pages, view, kViewStamp);
  RefreshNativeVisibilityView(cache, reader);
  // Host pointer to the view's centre. Guest code can make it stale, so it is resolved again after
  // each guest call below.
  std::uint8_t* centre_out = Writable(pages, GuestOffset(view, kViewCentre), 16);

  PPCContext scratch = ctx;
  const std::uint32_t sp = ctx.r1.u32;
  // Guards the unsigned subtraction below, which would otherwise wrap to a high address.
  if (sp < kVisibilityStackFrame) throw std::runtime_error("invalid native visibility stack");
  // Stores the old stack pointer at the base of the new frame, the PowerPC back chain, so guest
  // routines called with the scratch context find a well-formed stack.
  WriteGuestU32(reader, sp - kVisibilityStackFrame, sp);
  scratch.r1.u64 = sp - kVisibilityStackFrame;
  scope->Hold();

  NativeVisibilityTotals& totals = VisibilityTotals();
  NativeSceneMirror& mirror = SceneMirror();
  // The frame's publication, immutable and read without the lock; the live
  // mirror where it carries no membership or sources.
  const NativeScenePublication* published = thread.published_scene.get();
  // Membership and sources fall back to the live mirror independently; a publication may carry one
  // without the other.
  const NativeSceneMembership::Publication* published_membership =
      published != nullptr ? published->membership.get() : nullptr;
  const NativeSceneSources::Publication* published_sources = published != nullptr ? published->sources.get() : nullptr;
  PublishedReads published_reads;
  if (published_membership != nullptr || published_sources != nullptr) published_reads.gathers = 1;

  // Node sequence: the membership (published, else live) when it still
  // matches the guest's list header, else the guest list itself.
  std::shared_ptr<const NativeSceneMembership::Snapshot> snapshot;
  if (const auto* listed = published_membership != nullptr ? published_membership->lists.FindByKey(list) : nullptr) {
    snapshot = listed->second;
    published_reads.lists = 1;
  } else {
    snapshot = mirror.membership.SnapshotList(list);
  }
  const std::uint32_t first = U32(pages, list);
  const std::uint32_t end = U32(pages, list, 12);
  if (snapshot != nullptr) {
    // An empty list has its first pointer equal to its end marker, so an empty snapshot is
    // expected to start at end.
    const std::uint32_t snapshot_first = snapshot->members.empty() ? end : MemberNode(snapshot->members.front());
    // A cheap test of the two ends only. A change in the middle of the list passes it; the full
    // comparison is made under the audit option below.
    if (snapshot->tag != end || snapshot_first != first) {
      const std::uint64_t count = totals.membership_mismatches.fetch_add(1) + 1;
      if (count <= kLinesLogged) {
        SceneHooksLog(kName, spdlog::level::err,
                      "Native scene membership header changed outside tracked events: list={:#x}", list);
      }
      snapshot.reset();
    }
  }
  const bool audit = FLAGS_qel_native_scene_visibility_audit_storage_();
  if (snapshot != nullptr && audit) {
    totals.membership_checks += 1;
    if (!MembershipMatchesGuest(*snapshot, pages, first, end)) {
      const std::uint64_t count = totals.membership_mismatches.fetch_add(1) + 1;
      if (count <= kLinesLogged) {
        SceneHooksLog(kName, spdlog::level::err, "Native scene membership mismatch: list={:#x} native={} guest={}",
                      list, snapshot->members.size(), "live list");
      }
      snapshot.reset();
    }
  }
  if (snapshot != nullptr) totals.membership_lists += 1;

  // The static walk plan, when current for this owner and list.
  const bool static_walk = SceneStaticWalkOn();
  std::shared_ptr<const NativeStaticWalkList> plan;
  std::shared_ptr<const NativeStaticWalkList> audit_plan;
  std::size_t audit_index = 0;
  std::uint64_t plan_revision = 0;
  if (static_walk) {
    // Remembered so that, after guest code has run, an unchanged revision shows without another
    // lookup that the plan still stands.
    plan_revision = mirror.walk_plans.revision();
    plan = mirror.walk_plans.Plan(list);
    if (plan == nullptr) {
      totals.walk_misses += 1;
    } else {
      const std::uint32_t plan_first = plan->members.empty() ? plan->end_marker : plan->members.front().node;
      // A plan is used only for the same owner and with both ends of the list unchanged; otherwise
      // it counts as stale and as a miss, and the walk goes on with the snapshot or the guest
      // list.
      if (plan->owner != owner || plan_first != first || plan->end_marker != end) {
        totals.walk_stale += 1;
        totals.walk_misses += 1;
        plan.reset();
      } else {
        totals.walk_lists += 1;
        // Auditing wins over following: with both options on, the plan moves to audit_plan and the
        // walk uses the snapshot or list, giving the audit something independent to compare with.
        // With neither on, the plan is dropped.
        if (FLAGS_qel_native_scene_static_walk_audit_storage_()) {
          // The plan is audited only, the walk stays as chosen.
          totals.walk_audit_lists += 1;
          audit_plan = std::move(plan);
        } else if (!FLAGS_qel_native_scene_static_walk_storage_()) {
          plan.reset();
        }
      }
    }
  }
  // The plan already names every node and object, so it takes the place of the snapshot.
  if (plan != nullptr) snapshot.reset();
  const std::uint64_t source_stamp =
      published_sources != nullptr ? published_sources->change_count : mirror.sources.change_count();
  // The stamp has to equal the change count of the very sources this walk reads, published or
  // live. When it does not, the plan still gives the node order but its source records are looked
  // up anew.
  const bool plan_sources_current = plan != nullptr && plan->source_stamp == source_stamp;
  const bool audit_sources_current = audit_plan != nullptr && audit_plan->source_stamp == source_stamp;

  WalkCounts counts;
  std::size_t index = 0;
  std::uint32_t walked = 0;
  std::uint32_t node = first;
  while (node != end) {
    if (++walked > kNodeLimit) throw std::runtime_error("native visibility list cycle");
    HookTiming classify(kPhaseClassify);
    std::uint32_t object = 0;
    std::uint32_t next = 0;
    const NativeStaticWalkMember* member = nullptr;
    if (plan != nullptr) {
      // at() throws when the list runs past the plan, which turns a disagreement into the guest
      // fallback instead of a read beyond the array.
      member = &plan->members.at(index);
      object = member->object;
      // With planned nodes A and B and end marker E, index 0 yields B and index 1 yields E, which
      // ends the loop.
      next = index + 1 < plan->members.size() ? plan->members[index + 1].node : plan->end_marker;
      ++counts.members;
    } else if (snapshot != nullptr) {
      const std::uint64_t word = snapshot->members.at(index);
      object = MemberObject(word);
      next = index + 1 < snapshot->members.size() ? MemberNode(snapshot->members[index + 1]) : end;
      ++counts.snapshot_nodes;
    } else {
      next = U32(pages, node);
      object = U32(pages, node, 8);
    }
    ++index;
    // The plan under audit must name this node, object and next node.
    const NativeStaticWalkMember* audited = nullptr;
    if (audit_plan != nullptr) {
      ++counts.audit_members;
      const std::vector<NativeStaticWalkMember>& members = audit_plan->members;
      // Beyond the last member this takes the end marker, so the expression stays within the array
      // even before the size is tested below.
      const std::uint32_t planned_next =
          audit_index + 1 < members.size() ? members[audit_index + 1].node : audit_plan->end_marker;
      if (audit_index >= members.size() || members[audit_index].node != node ||
          members[audit_index].object != object || planned_next != next) {
        ++counts.plan_membership;
        // Dropped at the first disagreement, since the positions after it no longer correspond.
        // One walk thus counts at most one membership mismatch.
        audit_plan.reset();
      } else {
        audited = &members[audit_index];
      }
      ++audit_index;
    }

    std::uint8_t* object_bytes = Writable(pages, object, kObjectWindow);
    // The same object can be met again within a view's step, and the stamp lets it through once.
    // It is written before any test, so a culled object is not tested again either.
    if (kuv::LoadBE32(object_bytes + kObjectStamp) == view_stamp) {
      scope->CountHeld();
      node = next;
      continue;
    }
    StoreWord(object_bytes + kObjectStamp, view_stamp);
    const std::uint32_t vtable = kuv::LoadBE32(object_bytes);
    const std::uint32_t mode = kuv::LoadBE32(object_bytes + kObjectSortMode);
    const std::uint16_t hidden = kuv::LoadBE16(object_bytes + kObjectHidden);

    // The plan's own record is read in place: copying it would copy its
    // shared references for every object.
    NativeSceneSources::LookupResult looked_up;
    const NativeSceneSources::LookupResult* source_record = &looked_up;
    // The cheapest source comes first: the plan's own record, then the publication, which needs no
    // lock, then the live mirror, for which the lock has to be held again.
    if (member != nullptr && plan_sources_current) {
      source_record = &member->source;
      ++counts.source_reuses;
    } else if (published_sources != nullptr) {
      looked_up = LookupPublishedSource(*published_sources, object);
      ++published_reads.sources;
    } else {
      scope->Hold();
      looked_up = mirror.sources.Lookup(object);
    }
    const NativeSceneSources::LookupResult& record = *source_record;
    if (audited != nullptr) {
      ++counts.audit_classified;
      if (vtable != audited->vtable || mode != audited->mode || hidden != audited->hidden) ++counts.drift;
      // The slot is compared only for an object that could take the direct route and whose vtable
      // is still the planned one. A different vtable has already been counted as drift.
      if (mode == 0 && hidden == 0 && vtable == audited->vtable) {
        const bool slot = U32(pages, vtable, kVtableSlot) == kStaticSlot4Routine;
        if (slot != audited->slot4_matches) ++counts.routes;
      }
      if (audit_sources_current && SourceDiffers(audited->source, record)) ++counts.sources;
    }
    NativeSourceVisibility visibility;
    // Retained means the mirror or plan had a visibility record. Without one the object is still
    // tested, from guest memory, but a visible one always goes on to the bucket path.
    const bool retained = record.visibility != nullptr;
    if (retained) {
      visibility = *record.visibility;
      ++counts.retained;
    } else {
      visibility = ReadSourceVisibility(reader, object, false);
    }
    ++counts.candidates;
    classify.Finish();

    HookTiming visible_timing(kPhaseVisibility);
    // Repeated for each object because the one before may have run guest code. It costs a
    // comparison when the epoch has not moved.
    RefreshNativeVisibilityView(cache, reader);
    if (retained && audit) {
      const NativeSourceVisibility guest = ReadSourceVisibility(reader, object, true);
      if (!(guest == visibility)) {
        const std::uint64_t count = totals.source_mismatches.fetch_add(1) + 1;
        if (count <= kMismatchLines) {
          SceneHooksLog(kName, spdlog::level::err,
                        "Native visibility source mismatch: owner={:#x} box={} radius={}/{} distance={}/{} "
                        "lod_count={}/{} lod_thresholds={}",
                        object, guest.bounds != visibility.bounds, visibility.radius, guest.radius,
                        visibility.draw_distance, guest.draw_distance, visibility.lod_count, guest.lod_count,
                        guest.lod_distances != visibility.lod_distances);
        }
        ++counts.mismatches;
        // The guest's values replace the retained ones for the tests that follow. Queuing still
        // uses the parts of the retained record.
        visibility = guest;
      }
    }
    const std::array<float, 4> box_centre{visibility.bounds[0], visibility.bounds[1], visibility.bounds[2],
                                          visibility.bounds[3]};
    std::array<float, 4> transformed = TransformNativeCentre(cache.record.matrix, box_centre);
    if (audit) {
      transformed = AuditTransform(scratch, base, reader, object, view, transformed, counts);
      centre_out = Writable(pages, GuestOffset(view, kViewCentre), 16);
    }
    NativeVisibilityClass result = ClassifyNativeTransformed(cache.record, visibility, transformed);
    // Written for every object tested, culled ones included. It has to come before the class
    // audit, where the guest's sphere test takes its centre from this place in the view.
    for (int lane = 0; lane < 4; ++lane) {
      std::uint32_t bits = 0;
      std::memcpy(&bits, &result.transformed[lane], 4);
      StoreWord(centre_out + 4 * lane, bits);
    }
    if (audit && !result.distance_culled) {
      result.final_class = AuditClassification(scratch, base, reader, object, view, visibility.radius, result, counts);
      centre_out = Writable(pages, GuestOffset(view, kViewCentre), 16);
    }
    visible_timing.Finish();
    // Class 0 means outside. The other classes count as visible alike.
    const bool visible = !result.distance_culled && result.final_class != 0;

    if (visible && retained && visibility.lod_count != 0 && mode == 0 && hidden == 0 && queues.collecting()) {
      HookTiming lod_timing(kPhaseLod);
      bool slot = false;
      // The planned answer holds only for the vtable it was made from. If the object has another
      // one now, the slot is read from guest memory.
      if (member != nullptr && member->vtable == vtable) {
        ++counts.direct_reuses;
        slot = member->slot4_matches;
      } else {
        slot = U32(pages, vtable, kVtableSlot) == kStaticSlot4Routine;
      }
      // The test on lod has to precede the index, as the record has parts for levels 0 to 2 only.
      // When any condition fails, nothing has been queued yet and the object goes to the bucket
      // path below.
      if (slot && record.found && result.lod <= 2 && Pushable(record.lods[result.lod], queues, pages)) {
        HookTiming push(kPhasePush);
        for (const NativeScenePart& part : record.lods[result.lod]) queues.Append(part.group, part.key);
        ++counts.selected;
        scope->CountHeld();
        node = next;
        continue;
      }
    }

    if (visible) {
      HookTiming dispatch_timing(kPhaseGuestDispatch);
      scratch.r3.u64 = object;
      scratch.r4.u64 = view;
      scratch.lr = kBucketReturnAddress;
      // Sort modes 1 and 2 try the native bucket insert first, unless the object is hidden. Mode 1
      // with hidden 0 tries it; mode 1 with hidden 1 goes straight to the dispatch, which still
      // gets true as its last argument.
      const bool keyed = (mode == 1 || mode == 2) && hidden == 0;
      if (keyed && TryNativeBucketInsert(scratch, base)) {
        ++counts.bucket_native;
      } else {
        {
          GuestCallGap gap;
          DispatchNativeBucketObject(scratch, base, mode == 1 || mode == 2);
        }
        // Guest code ran: its writes may have moved anything this walk holds.
        centre_out = Writable(pages, GuestOffset(view, kViewCentre), 16);
        snapshot.reset();
        // Taken from the live node, since the guest code may have relinked the list while it ran.
        const std::uint32_t live_next = U32(pages, node);
        if (plan != nullptr) {
          scope->Hold();
          if (mirror.walk_plans.revision() != plan_revision) {
            plan_revision = mirror.walk_plans.revision();
            // A raised revision may concern another list, so the plan is given up only when the
            // table no longer returns this same one.
            if (mirror.walk_plans.Plan(list) != plan) {
              plan.reset();
              ++counts.abandoned;
            }
          }
          // The plan's next node no longer matches the live link, so the rest is read from the
          // guest list. The member and source record of this object may point into the plan and
          // must not be used after the reset.
          if (plan != nullptr && live_next != next) {
            plan.reset();
            ++counts.abandoned;
          }
        }
        next = live_next;
      }
    }
    scope->CountHeld();
    node = next;
  }

  // Catches a walk that ended before the plan did: every node matched, but planned members were
  // left over.
  if (audit_plan != nullptr && audit_index != audit_plan->members.size()) ++counts.plan_membership;
  // The lock is taken up again because AddTotals may read the live mirror's list and node counts.
  scope->Hold();
  AddTotals(counts, static_walk, list);
  AddPublishedReads(published_reads);
}

void VisibilityGatherOverride(PPCContext& ctx, std::uint8_t* base) {
  HookTiming timing(kPhaseGather);
  // With the native walk switched off or the overrides stopped, the guest routine does the whole
  // list and nothing is saved or counted.
  if (!NativeVisibilityGatherOn() || NativeOverridesStopped()) {
    GuestCallGap gap;
    CallGuestPath(g_gather, ctx, base);
    return;
  }
  RunGuestOverride(g_gather, ctx, base, [](OverrideCall& call) {
    PPCContext& guest_ctx = call.ctx();
    call.MarkGuestVisible();
    // The view's last centre as the guest left it, for a walk that fails.
    std::array<std::uint8_t, 16> centre{};
    bool centre_saved = false;
    try {
      const GuestReader reader(call.base());
      std::memcpy(centre.data(), reader.Bytes(GuestOffset(guest_ctx.r5.u32, kViewCentre), 16), 16);
      // Set only after the copy succeeded. If the view cannot be read, the walk is still tried,
      // and the restore below is left out.
      centre_saved = true;
    } catch (const std::exception&) {
    }
    try {
      RunNativeVisibilityGather(guest_ctx, call.base());
      // A finished walk has done the routine's whole work, so the guest's version is not called.
      return;
    } catch (const std::exception& error) {
      const std::uint64_t failures = VisibilityTotals().gather_failures.fetch_add(1) + 1;
      if (failures <= kMismatchLines) {
        SceneHooksLog(kName, spdlog::level::err,
                      "Native visibility gather fell back to the guest: list={:#x} view={:#x} error={}",
                      guest_ctx.r4.u32, guest_ctx.r5.u32, error.what());
      }
    }
    // Only the centre is put back. Stamps and queued parts stay, so the guest routine continues
    // with the objects the native walk had not reached.
    if (centre_saved) {
      try {
        const GuestReader reader(call.base());
        std::memcpy(ResolveGuestWriteBytes(reader, guest_ctx.r5.u32 + kViewCentre, 16, 4), centre.data(), 16);
      } catch (const std::exception&) {
      }
    }
    // The guest's routine skips what the native walk already stamped.
    GuestCallGap gap;
    CallGuestPath(g_gather, guest_ctx, call.base());
  });
}

bool InstallVisibilityGatherOverride() { return InstallGuestOverride(g_gather, &VisibilityGatherOverride); }

}  // namespace qel::native
