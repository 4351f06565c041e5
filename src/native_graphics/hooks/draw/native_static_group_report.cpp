/*
 * Logs static group executions at a thinning rate. Each report packs group and boundary mask into
 * one key, counts it under a mutex in a process-wide table, and uses the resulting count to decide
 * whether the line is written.
 */
#include "native_graphics/hooks/draw/native_static_group_report.h"

#include <bit>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kMaskCount = 1u << kNativeBoundaryReasonCount;
// Guest data names the groups: past this many (group, mask) pairs the rest
// share one count.
constexpr std::size_t kCountedKeysLimit = 4096;

struct ExecutionCounts {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, std::uint64_t> by_key;
  std::uint64_t others = 0;
};

ExecutionCounts& Executions() {
  static ExecutionCounts counts;
  return counts;
}

std::uint64_t NextOccurrence(std::uint64_t key) {
  ExecutionCounts& counts = Executions();
  std::lock_guard lock(counts.mutex);
  auto found = counts.by_key.find(key);
  if (found == counts.by_key.end()) {
    // Pairs already in the table keep their own count once it is full; only new ones fall through
    // to the shared count.
    if (counts.by_key.size() >= kCountedKeysLimit) return ++counts.others;
    found = counts.by_key.emplace(key, 0).first;
  }
  return ++found->second;
}

}  // namespace

void ReportNativeStaticGroupExecution(std::uint32_t group, const NativeStaticGroupTracker& tracker) {
  try {
    const std::uint32_t mask = tracker.boundary_mask;
    // Thrown before counting and caught below, so a bad mask leaves the counts untouched.
    if (mask >= kMaskCount) throw std::out_of_range("static group boundary mask out of range");
    const std::uint64_t occurrences = NextOccurrence((std::uint64_t{group} << 32) | mask);
    // For a completed group, occurrences 1 to 4 log, 5 to 7 are dropped, 8 logs, and the next line
    // comes at 16.
    if (tracker.completed && occurrences >= 5 && !std::has_single_bit(occurrences)) return;
    kuv::GetLogger("core")->info(
        "Native static group execution: group={:#x} completed={} recorded_batches={} compatibility_calls={} "
        "boundary_mask={:#x} occurrences={}",
        group, tracker.completed, tracker.recorded_batches, tracker.CompatibilityCalls(), mask, occurrences);
  } catch (...) {
    // A report never leaves its caller.
  }
}

void ResetNativeStaticGroupReportsForTest() {
  ExecutionCounts& counts = Executions();
  std::lock_guard lock(counts.mutex);
  counts.by_key.clear();
  counts.others = 0;
}

}  // namespace qel::native
