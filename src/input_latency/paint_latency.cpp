/*
 * Times one paint and hands its marks to the tracker, in the order constructor, Acquired,
 * BeforePresent, Presented. The tracing flag is read once, at construction.
 */
#include "input_latency/paint_latency.h"

#include "input_latency/input_latency.h"

namespace qel::latency {

PaintLatencyMarks::PaintLatencyMarks() : tracing_(TraceEnabled()), block_start_ns_(tracing_ ? Now() : 0) {
  if (tracing_) EstimatePhotons(block_start_ns_);
}

void PaintLatencyMarks::Acquired(std::uint64_t sequence) const { MarkAcquire(sequence); }

void PaintLatencyMarks::BeforePresent() {
  if (tracing_) present_start_ns_ = Now();
}

void PaintLatencyMarks::Presented(std::uint64_t present_id, const std::optional<DisplayStatistics>& display) {
  if (!tracing_) return;
  const std::int64_t returned = Now();
  if (display) {
    MarkPresent(display->last_present_count, block_start_ns_, returned);
    MarkPhotons(display->present_count, display->sync_qpc);
    return;
  }
  MarkPresent(present_id, block_start_ns_, returned);
  // Without statistics, only a present that blocked counts as a vblank: 300,000 ns estimates
  // photons here, 100,000 ns leaves them to a later estimate.
  if (returned - present_start_ns_ > kBlockingPresentNs) EstimatePhotons(returned);
}

}  // namespace qel::latency
