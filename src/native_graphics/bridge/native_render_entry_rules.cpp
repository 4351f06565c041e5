/*
 * Compares what was just read with the previous entry, so that equal constants keep their shared
 * object and changed poses keep their predecessor only across an unbroken series of reads.
 */
#include "native_graphics/bridge/native_render_entry_rules.h"

namespace qel::native {

NativeRenderObjectConstantsPtr ShareNativeRenderObjectConstants(NativeRenderRegistry& registry,
                                                                const NativeRenderObjectConstantsPtr& previous) {
  const NativeRenderObjectConstants& scratch = registry.scratch_constants;
  if (scratch.empty()) return nullptr;
  if (previous && *previous == scratch && !NativeRenderReuseOff(registry)) return previous;
  ++registry.stats[NativeRenderStat::kConstantChanges];
  return std::make_shared<const NativeRenderObjectConstants>(scratch);
}

NativePreviousPoses ApplyNativePreviousPoseRule(const NativePoseListPtr& current, const NativePoseHolder* holder,
                                                bool unchanged, const NativeReadContinuity& continuity,
                                                std::uint64_t tick) {
  if (holder == nullptr) return {nullptr, tick, false};
  const NativePoseListPtr& previous = *holder->poses;
  const bool same_object = current == previous;
  // `last + 1 == tick` is `last == tick - 1` without the wrap at tick 0.
  const bool recent = continuity.last == tick || continuity.last + 1 == tick;
  if (continuity.has_last && recent && continuity.same_serial && unchanged &&
      (same_object || (current && previous && current->size() == previous->size()))) {
    if (same_object) return holder->previous;
    // With last 9 and tick 10, the old list becomes the previous one; a second change within tick
    // 10 snaps instead, as does a change right after a snap.
    if (continuity.last == tick || holder->previous.snap) return {nullptr, tick, true};
    return {previous, tick, false};
  }
  // Continuity is broken here, so previous poses or a snap are dropped. With the same list and
  // nothing to drop, the old result returns with its old tick.
  if (!same_object || holder->previous.previous_poses || holder->previous.snap) return {nullptr, tick, false};
  return holder->previous;
}

}  // namespace qel::native
