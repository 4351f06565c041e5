/*
 * Computes the world matrices of a node tree, each as the node's local times its parent's world,
 * parents before children. The override entry chooses the audit, the translated routine or the
 * native walk, which hands subtrees beyond its limits back to the translated routine. The
 * translated routine calls itself through the same entry, so a per-thread depth counter marks
 * those inner calls and sends them straight to the guest path. That counter must be raised around
 * every translated run and lowered again afterwards.
 */
#include "native_graphics/hooks/animation/skeletal_propagation.h"

#include <immintrin.h>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/hooks/animation/skeletal_guest_memory.h"
#include "native_graphics/hooks/animation/skeletal_multiply.h"
#include "native_graphics/hooks/animation/skeletal_options.h"
#include "native_graphics/hooks/animation/skeletal_thread_state.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/world/native_skeletal_lanes.h"

namespace qel::native {
namespace {

// State shared by the whole recursion. The handoff is held by reference and must outlive the walk.
struct Walk {
  std::uint8_t* base;
  const PropagationHandoff& handoff;
  std::uint32_t nodes = 0;
};

// An unaligned node takes the general multiply for its partial row stores, with stack pointer 0 so
// that no stack bytes change. An aligned node can load and store whole blocks.
void SetWorld(std::uint8_t* base, std::uint32_t node, std::uint32_t parent) {
  if ((node & 15u) != 0) {
    MultiplyGuestMatrices(base, node + kNodeWorld, node + kNodeLocal, parent, 0);
    return;
  }
  NativeMatrixRows local;
  NativeMatrixRows parent_rows;
  for (std::uint32_t k = 0; k < 4; ++k) {
    parent_rows[k] = GuestBlock(base, parent + 16 * k);
    local[k] = GuestBlock(base, node + kNodeLocal + 16 * k);
  }
  const NativeMatrixRows world = MultiplyNativeRowsByBroadcast(local, parent_rows);
  // Stored only after every input row is loaded, so no store can disturb a row still to be read.
  for (std::uint32_t k = 0; k < 4; ++k) SetGuestBlock(base, node + kNodeWorld + 16 * k, world[k]);
}

void WalkNode(Walk& walk, std::uint32_t node, std::uint32_t parent, std::uint32_t depth) {
  // The node limit covers the whole tree, not one branch: once it is reached, each remaining
  // sibling is handed over on its own. A node handed over is not counted, and its children are
  // left to the handoff. With an empty handoff the walk simply stops there.
  if (depth > kNativeWalkMaxDepth || walk.nodes >= kNativeWalkMaxNodes) {
    if (walk.handoff) walk.handoff(node, parent);
    return;
  }
  // Must come before the children, which read this world as their parent matrix.
  SetWorld(walk.base, node, parent);
  ++walk.nodes;
  // Read once, after the world is stored, and fixed for the loop, unlike the child pointer below.
  const std::uint32_t count = GuestWord(walk.base, node + kNodeChildCount);
  const std::uint32_t world = node + kNodeWorld;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Re-read for every child, as the translated routine does.
    WalkNode(walk, GuestWord(walk.base, node + kNodeFirstChild) + kNodeRecordSize * i, world, depth + 1);
  }
}

// Returns null when the logger is missing or the level is off, so the caller also skips formatting
// the line.
spdlog::logger* CoreAt(spdlog::level::level_enum level) {
  spdlog::logger* core = kuv::GetLoggerRaw(kuv::RegisterLogCategory("core"));
  return core != nullptr && core->should_log(level) ? core : nullptr;
}

// The translated routine with the override's own calls of it marked.
void RunTranslatedWalk(OverrideCall& call, SkeletalThreadState& state) {
  // While this is above zero, sub_821D1688 passes child calls straight through; otherwise each
  // child would start another override run, or another audit.
  ++state.guest_depth;
  struct Lower {
    SkeletalThreadState& state;
    // Lowered in a destructor so that the count is restored on every way out of the scope, an
    // exception included.
    ~Lower() { --state.guest_depth; }
  } lower{state};
  call.CallOriginal();
}

}  // namespace

GuestOverride& SkeletalPropagationOverride() {
  static GuestOverride site{"hierarchy propagation", 0x821D1688};
  return site;
}

// The root starts at depth 0, and the result counts only the nodes computed here, not those handed
// over.
std::uint32_t PropagateNodeWorlds(std::uint8_t* base, std::uint32_t node, std::uint32_t parent,
                                  const PropagationHandoff& handoff) {
  Walk walk{base, handoff};
  WalkNode(walk, node, parent, 0);
  return walk.nodes;
}

// Lists one 64-byte world region per node, parents first, so a region's index is also the node's
// place in the walk. False means the tree was refused for its depth, size or a null node; the list
// is then incomplete and must not be used.
bool CollectPropagationRegions(std::uint8_t* base, std::uint32_t node, std::uint32_t depth,
                               std::vector<AuditRegion>& regions) {
  // These limits also end the recursion if the child pointers form a loop.
  if (depth > 256 || regions.size() >= 16384 || node == 0) return false;
  regions.push_back({node + kNodeWorld, 64, static_cast<std::int32_t>(regions.size()), AuditRegionKind::kWorld});
  const std::uint32_t count = GuestWord(base, node + kNodeChildCount);
  if (count > 0x4000) return false;
  // A leaf's child pointer is not read, so it may hold anything.
  if (count == 0) return true;
  const std::uint32_t first = GuestWord(base, node + kNodeFirstChild);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!CollectPropagationRegions(base, first + kNodeRecordSize * i, depth + 1, regions)) return false;
  }
  return true;
}

// Runs the native and translated walks over the same tree and compares the worlds. Root and parent
// are copied from r3 and r4 first, because the translated run works on the same context.
void AuditPropagate(OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  std::uint8_t* base = call.base();
  SkeletalThreadState& state = ThisThreadSkeletalState();
  SkeletalAuditStats& stats = AuditStats();
  AuditScratch& scratch = ThisThreadAuditScratch(AuditKind::kPropagate);
  const std::uint32_t root = ctx.r3.u32;
  const std::uint32_t parent = ctx.r4.u32;
  const bool timing = FLAGS_qel_native_hook_timings_storage_();
  scratch.regions.clear();
  // A refused tree is counted as skipped and still gets its worlds from the translated routine.
  if (!CollectPropagationRegions(base, root, 0, scratch.regions)) {
    stats.propagate_skipped.fetch_add(1, std::memory_order_relaxed);
    RunTranslatedWalk(call, state);
    return;
  }
  call.MarkGuestVisible();
  RunAuditSides(
      base, scratch, timing, state.times.audit_propagate_native_ms, state.times.audit_propagate_guest_ms,
      [&] {
        EnterGuestVectorMode(ctx);
        PropagateNodeWorlds(base, root, parent);
      },
      [&] { RunTranslatedWalk(call, state); });
  stats.propagate_calls.fetch_add(1, std::memory_order_relaxed);
  NoteAuditDistinct(AuditDistinctSet::kRoots, root);
  // There is one region per node, so the region count is the node count: 50 nodes make 3200 bytes.
  stats.propagate_nodes.fetch_add(scratch.regions.size(), std::memory_order_relaxed);
  stats.propagate_bytes.fetch_add(64 * scratch.regions.size(), std::memory_order_relaxed);
  const std::uint32_t object = state.update_object;
  const std::uint64_t mismatches = CompareAuditWords(
      scratch.regions, scratch.native, scratch.guest,
      [&](const AuditRegion& region, std::uint32_t offset, std::uint32_t native, std::uint32_t guest) {
        if (!TakeAuditMismatchLine(stats)) return;
        if (spdlog::logger* core = CoreAt(spdlog::level::warn)) {
          // The byte offset is printed as a matrix element: offset 20 is element 5, row 1, column
          // 1.
          core->warn(
              "Native skeletal audit mismatch: propagate object={:#x} root={:#x} parent={:#x} node_index={} "
              "world={:#x} element={} native={:#010x} guest={:#010x} mxcsr={:#x}",
              object, root, parent, region.index, region.address, offset / 4, native, guest, _mm_getcsr());
        }
      });
  if (mismatches != 0) {
    stats.propagate_mismatched_calls.fetch_add(1, std::memory_order_relaxed);
    stats.propagate_mismatched_words.fetch_add(mismatches, std::memory_order_relaxed);
  }
  MaybeReportAudit();
}

void sub_821D1688(PPCContext& ctx, std::uint8_t* base) {
  SkeletalThreadState& state = ThisThreadSkeletalState();
  // Tested before anything else, so inner calls are neither timed nor counted and the figures
  // describe whole walks.
  if (state.guest_depth != 0) {
    // A child call of the translated walk the override runs.
    CallGuestPath(SkeletalPropagationOverride(), ctx, base);
    return;
  }
  RunGuestOverride(SkeletalPropagationOverride(), ctx, base, [&state](OverrideCall& call) {
    PPCContext& c = call.ctx();
    const bool timing = FLAGS_qel_native_hook_timings_storage_();
    const std::int64_t t0 = timing ? SkeletalNowNs() : 0;
    std::uint32_t nodes = 0;
    if (FLAGS_qel_native_skeletal_audit_storage_()) {
      AuditPropagate(call);
    } else if (!FLAGS_qel_native_skeletal_propagation_storage_()) {
      RunTranslatedWalk(call, state);
    } else {
      call.MarkGuestVisible();
      EnterGuestVectorMode(c);
      const PropagationHandoff handoff = [&call, &state](std::uint32_t node, std::uint32_t parent) {
        // The translated routine gets its own copy of the context, so its register changes do not
        // reach the caller's context while the native walk is still under way.
        PPCContext copy = call.ctx();
        copy.r3.u64 = node;
        copy.r4.u64 = parent;
        ++state.guest_depth;
        struct Lower {
          SkeletalThreadState& state;
          ~Lower() { --state.guest_depth; }
        } lower{state};
        CallGuestPath(call.site(), copy, call.base());
        // The walk goes on in the vector mode, whatever the routine left.
        call.ctx().fpscr = copy.fpscr;
        // EnterGuestVectorMode looks only at the context's copy of the mode. Without the copied
        // value above, it could find the bits already set there and leave the processor in scalar
        // mode.
        EnterGuestVectorMode(call.ctx());
      };
      nodes = PropagateNodeWorlds(call.base(), c.r3.u32, c.r4.u32, handoff);
    }
    if (timing) {
      const std::int64_t t1 = SkeletalNowNs();
      state.times.propagate_ms += SkeletalElapsedMs(t0, t1);
      state.times.propagate_calls += 1;
      // Stays at 0 for audited and translated walks, so only natively computed nodes are added.
      state.times.propagate_nodes += nodes;
      MaybeReportTimes(state.times, t1);
    }
  });
}

}  // namespace qel::native
