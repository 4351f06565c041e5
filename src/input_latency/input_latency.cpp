/*
 * Connects the inline marks to one process-wide tracker and holds the switches that control it. A
 * mark that finds tracing on, or the tracker still active, reaches its Traced function here, which
 * passes the live switch to Gate() and forwards the event only if that agrees. Input, tick,
 * record, submit and acquire marks are stamped with Now() at that point, while presents, photons
 * and vblanks bring times from the caller.
 */
#include "input_latency/input_latency.h"

#include "input_latency/latency_tracker.h"
#include "input_latency/vblank_clock.h"
#include "native_graphics/options/native_renderer_options.h"
#include "performance_counter.h"
#include "tsc_steady_clock.h"

KUV_DEFINE_bool(qel_low_latency, true, "QELVANE",
                "Low-latency presentation: the D3D12 presenter waits for the display just in time on its own thread "
                "and shows the newest frame; with VSync on the renderer stays at most one frame ahead of the "
                "display, with one frame of GPU work in flight (presentation parts only with VSync on); mouse aim "
                "takes the newest motion. Applies live");
KUV_DEFINE_bool(qel_native_input_latency_trace, false, "QELVANE",
                "Trace input-to-photon latency of keyboard and mouse input and log percentiles per stage every 5 s "
                "(\"Input latency:\" lines, tools/latency-report.py). Diagnostic; applies live");
KUV_DEFINE_string(qel_native_input_latency_csv, "", "QELVANE",
                  "Also write every traced input to this CSV file (one row per event, nanosecond times); empty "
                  "disables it. Diagnostic");

namespace qel::latency {

bool TraceEnabled() { return FLAGS_qel_native_input_latency_trace_storage_(); }

bool LowLatencyActive() { return FLAGS_qel_low_latency_storage_() && FLAGS_qel_native_vsync_storage_(); }

std::int64_t Now() { return SteadyClockNowNs(); }

LatencyTracker& Tracker() {
  // The lambdas read the options whenever the tracker asks, so its reports follow later changes;
  // the counter frequency is read once. Sharing g_tracker_active lets MarksIdle() test the
  // tracker's state without creating it or taking its mutex.
  static LatencyTracker& tracker = *new LatencyTracker(
      LatencySettings{[] { return FLAGS_qel_native_input_latency_csv_storage_().Get(); },
                      [] { return LowLatencyActive(); }, [] { return FLAGS_qel_native_vsync_storage_(); },
                      static_cast<std::int64_t>(PerformanceCounterFrequency())},
      &detail::g_tracker_active);
  return tracker;
}

VblankClock& Vblanks() {
  static VblankClock& clock = *new VblankClock;
  return clock;
}

std::int64_t RefreshPeriodNs() { return Vblanks().RefreshPeriodNs(); }

namespace detail {

// Constant initialisation makes the flag readable before dynamic initialisers run, so a mark made
// that early sees false.
constinit std::atomic<bool> g_tracker_active{false};

// Now() is evaluated before MarkInput() takes the tracker's mutex, so waiting for another thread
// does not move the time stamp.
void MarkInputTraced(InputKind kind) {
  LatencyTracker& tracker = Tracker();
  if (tracker.Gate(TraceEnabled())) tracker.MarkInput(kind, Now());
}

void MarkTickActiveTraced() {
  LatencyTracker& tracker = Tracker();
  if (tracker.Gate(TraceEnabled())) tracker.MarkTickActive(Now());
}

void MarkTickIdleTraced() {
  LatencyTracker& tracker = Tracker();
  if (tracker.Gate(TraceEnabled())) tracker.MarkTickIdle(Now());
}

void SetSimulationTickTraced(std::uint64_t tick) {
  LatencyTracker& tracker = Tracker();
  if (tracker.Gate(TraceEnabled())) tracker.SetSimulationTick(tick);
}

void MarkRecordTraced(std::uint64_t tick) {
  LatencyTracker& tracker = Tracker();
  if (tracker.Gate(TraceEnabled())) tracker.MarkRecord(tick, Now());
}

void MarkSubmitTraced(std::uint64_t sequence) {
  LatencyTracker& tracker = Tracker();
  if (tracker.Gate(TraceEnabled())) tracker.MarkSubmit(sequence, Now());
}

void MarkAcquireTraced(std::uint64_t sequence) {
  LatencyTracker& tracker = Tracker();
  if (tracker.Gate(TraceEnabled())) tracker.MarkAcquire(sequence, Now());
}

void MarkPresentTraced(std::uint64_t present_id, std::int64_t block_start_ns, std::int64_t present_ns) {
  LatencyTracker& tracker = Tracker();
  if (tracker.Gate(TraceEnabled())) tracker.MarkPresent(present_id, block_start_ns, present_ns);
}

// sync_qpc stays in counter ticks, as the tracker converts it; Now() is the arrival time that
// holds back estimates afterwards.
void MarkPhotonsTraced(std::uint64_t present_count, std::int64_t sync_qpc) {
  LatencyTracker& tracker = Tracker();
  if (tracker.Gate(TraceEnabled())) tracker.MarkPhotons(present_count, sync_qpc, Now());
}

void EstimatePhotonsTraced(std::int64_t vblank_ns) {
  LatencyTracker& tracker = Tracker();
  if (tracker.Gate(TraceEnabled())) tracker.EstimatePhotons(vblank_ns, Now());
}

}  // namespace detail

// The clock is fed even with tracing off, because RefreshPeriodNs() reads it; the photon estimate
// returns early when marks are idle.
void NoteVblank(std::int64_t t) {
  Vblanks().Note(t);
  EstimatePhotons(t);
}

}  // namespace qel::latency
