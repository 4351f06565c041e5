/*
 * Forwards each mark to a callback table held in one atomic pointer, whose release store and
 * acquire loads let a mark that sees the table also see its fields.
 */
#include "native_kbm/kbm_latency_marks.h"

#include <atomic>

namespace qel::kbm {
namespace {

std::atomic<const LatencyMarks*> g_marks{nullptr};

}  // namespace

void SetLatencyMarks(const LatencyMarks* marks) { g_marks.store(marks, std::memory_order_release); }

void MarkInput(InputMarkKind kind) {
  // Loaded once, so the checks and the call use the same table.
  const LatencyMarks* marks = g_marks.load(std::memory_order_acquire);
  if (marks != nullptr && marks->input != nullptr) marks->input(kind);
}

void MarkTickIdle() {
  const LatencyMarks* marks = g_marks.load(std::memory_order_acquire);
  if (marks != nullptr && marks->tick_idle != nullptr) marks->tick_idle();
}

void MarkTickActive() {
  const LatencyMarks* marks = g_marks.load(std::memory_order_acquire);
  if (marks != nullptr && marks->tick_active != nullptr) marks->tick_active();
}

}  // namespace qel::kbm
