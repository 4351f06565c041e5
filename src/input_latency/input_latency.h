#pragma once

// Input-to-photon latency of keyboard and mouse input: the marks the
// stages call, the switches and the display's refresh estimate. With
// tracing off a mark costs an option read and an atomic load. Any thread
// unless a line says otherwise.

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

// An input event (the keyboard-and-mouse state).
void MarkInput(InputKind kind);
// A poll that merged keyboard and mouse input, or aim that took its counts.
void MarkTickActive();
// A poll that did not merge (unfocused, held back by the menu gate).
void MarkTickIdle();
// The tick the heartbeat reached; an atomic store, no lock.
void SetSimulationTick(std::uint64_t tick);
// Recording of the frame for simulation tick `tick` starts.
void MarkRecord(std::uint64_t tick);
// The scene frame `sequence` was submitted.
void MarkSubmit(std::uint64_t sequence);
// The presenter took the published frame `sequence`.
void MarkAcquire(std::uint64_t sequence);
// A paint that began at block_start_ns presented at present_ns (UI thread).
void MarkPresent(std::uint64_t present_id, std::int64_t block_start_ns, std::int64_t present_ns);
// The display's statistics: present_count reached the screen at sync_qpc
// (performance-counter ticks).
void MarkPhotons(std::uint64_t present_count, std::int64_t sync_qpc);
// The photons of presents before vblank_ns, when no display statistics
// came for a second.
void EstimatePhotons(std::int64_t vblank_ns);
// A vertical blank the presenter waited for.
void NoteVblank(std::int64_t t);

// The process-wide instances, created on first use and never destroyed
// (marks may come from threads that outlive static destruction).
LatencyTracker& Tracker();
VblankClock& Vblanks();

}  // namespace qel::latency
