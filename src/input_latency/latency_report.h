#pragma once

// The latency report's pieces: percentiles, the per-kind "Input latency:"
// summary and the CSV rows. Pure; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "input_latency/latency_record.h"

namespace qel::latency {

inline constexpr std::string_view kLatencyCsvHeader =
    "kind,input_ns,tick,tick_ns,record_ns,sequence,submit_ns,acquire_ns,present_id,present_ns,photon_ns,"
    "photon_estimated,low_latency,vsync";

struct Percentiles {
  double p50 = 0;
  double p90 = 0;
  double p99 = 0;
  double max = 0;
  bool operator==(const Percentiles&) const = default;
};
// The values at 1-based positions ceil(n * q) of the sorted list; zeros for
// an empty one.
Percentiles ComputePercentiles(std::vector<double> values);

const char* LatencyKindName(std::uint8_t kind);

struct LatencySummaryFields {
  std::size_t estimated = 0;
  double ui_block_pct = 0;
  double ui_block_delay_ms = 0;
  bool low_latency = false;
  bool vsync = false;
  std::uint64_t expired = 0;
  std::uint64_t discarded = 0;
  std::uint64_t overflow = 0;
};
// "Input latency: kind=… n=… input_tick=p50/p90/p99/max … overflow=…" over
// the records of `kind` among `window`.
std::string FormatLatencySummary(std::uint8_t kind, const std::vector<LatencyRecord>& window,
                                 const LatencySummaryFields& fields);

// One CSV line, "\n" included.
std::string FormatLatencyCsvRow(const LatencyRecord& record, bool low_latency, bool vsync);

}  // namespace qel::latency
