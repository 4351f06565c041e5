#pragma once

// Input-to-photon latency of keyboard and mouse input: the marks the
// stages call, the switches and the display's refresh estimate. With
// tracing off a mark costs an option read and an atomic load. Any thread
// unless a line says otherwise.

#include <atomic>
#include <cstdint>

#include "input_latency/latency_record.h"
#include "kuv/cvar_define.h"

KUV_DECLARE_bool(qel_low_latency);
KUV_DECLARE_bool(qel_native_input_latency_trace);
KUV_DECLARE_string(qel_native_input_latency_csv);

namespace qel::latency {

class LatencyTracker;
class VblankClock;

bool TraceEnabled();
// qel_low_latency with qel_native_vsync.
bool LowLatencyActive();
// Steady-clock nanoseconds, on the performance counter's time base.
std::int64_t Now();
// The display's refresh period estimate (ns), 0 until 8 vblank intervals
// are held. No lock.
std::int64_t RefreshPeriodNs();

namespace detail {
// Set while the process-wide tracker holds traced state; with it clear and
// tracing off a mark is idle. No lock.
extern std::atomic<bool> g_tracker_active;
inline bool MarksIdle() {
  return !FLAGS_qel_native_input_latency_trace_storage_() && !g_tracker_active.load(std::memory_order_relaxed);
}
void MarkInputTraced(InputKind kind);
void MarkTickActiveTraced();
void MarkTickIdleTraced();
void SetSimulationTickTraced(std::uint64_t tick);
void MarkRecordTraced(std::uint64_t tick);
void MarkSubmitTraced(std::uint64_t sequence);
void MarkAcquireTraced(std::uint64_t sequence);
void MarkPresentTraced(std::uint64_t present_id, std::int64_t block_start_ns, std::int64_t present_ns);
void MarkPhotonsTraced(std::uint64_t present_count, std::int64_t sync_qpc);
void EstimatePhotonsTraced(std::int64_t vblank_ns);
}  // namespace detail

// An input event (the keyboard-and-mouse state).
inline void MarkInput(InputKind kind) {
  if (!detail::MarksIdle()) detail::MarkInputTraced(kind);
}
// A poll that merged keyboard and mouse input, or aim that took its counts.
inline void MarkTickActive() {
  if (!detail::MarksIdle()) detail::MarkTickActiveTraced();
}
// A poll that did not merge (unfocused, held back by the menu gate).
inline void MarkTickIdle() {
  if (!detail::MarksIdle()) detail::MarkTickIdleTraced();
}
// The tick the heartbeat reached; an atomic store, no lock.
inline void SetSimulationTick(std::uint64_t tick) {
  if (!detail::MarksIdle()) detail::SetSimulationTickTraced(tick);
}
// Recording of the frame for simulation tick `tick` starts.
inline void MarkRecord(std::uint64_t tick) {
  if (!detail::MarksIdle()) detail::MarkRecordTraced(tick);
}
// The scene frame `sequence` was submitted.
inline void MarkSubmit(std::uint64_t sequence) {
  if (!detail::MarksIdle()) detail::MarkSubmitTraced(sequence);
}
// The presenter took the published frame `sequence`.
inline void MarkAcquire(std::uint64_t sequence) {
  if (!detail::MarksIdle()) detail::MarkAcquireTraced(sequence);
}
// A paint that began at block_start_ns presented at present_ns (UI thread).
inline void MarkPresent(std::uint64_t present_id, std::int64_t block_start_ns, std::int64_t present_ns) {
  if (!detail::MarksIdle()) detail::MarkPresentTraced(present_id, block_start_ns, present_ns);
}
// The display's statistics: present_count reached the screen at sync_qpc
// (performance-counter ticks).
inline void MarkPhotons(std::uint64_t present_count, std::int64_t sync_qpc) {
  if (!detail::MarksIdle()) detail::MarkPhotonsTraced(present_count, sync_qpc);
}
// The photons of presents before vblank_ns, when no display statistics
// came for a second.
inline void EstimatePhotons(std::int64_t vblank_ns) {
  if (!detail::MarksIdle()) detail::EstimatePhotonsTraced(vblank_ns);
}
// A vertical blank the presenter waited for.
void NoteVblank(std::int64_t t);

// The process-wide instances, created on first use and never destroyed
// (marks may come from threads that outlive static destruction).
LatencyTracker& Tracker();
VblankClock& Vblanks();

}  // namespace qel::latency
