/*
 * Turns finished latency records into text: a summary for one input kind, or a row for the CSV.
 * FormatLatencySummary() picks the records of that kind, computes each span in kSpans as the
 * difference of two time fields, and reduces it to percentiles. Nothing is kept between calls.
 * Records must have passed all stages, since a time still at 0 would distort the spans.
 */
#include "input_latency/latency_report.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include <fmt/format.h>

namespace qel::latency {
namespace {

struct Span {
  const char* name;
  std::int64_t LatencyRecord::*from;
  std::int64_t LatencyRecord::*to;
};
// Each of the first six spans starts where the one before ends, so for a single record they add up
// to total; their percentiles need not. The order here is the order in the summary.
constexpr std::array<Span, 7> kSpans{{
    {"input_tick", &LatencyRecord::input_ns, &LatencyRecord::tick_ns},
    {"tick_record", &LatencyRecord::tick_ns, &LatencyRecord::record_ns},
    {"record_submit", &LatencyRecord::record_ns, &LatencyRecord::submit_ns},
    {"submit_acquire", &LatencyRecord::submit_ns, &LatencyRecord::acquire_ns},
    {"acquire_present", &LatencyRecord::acquire_ns, &LatencyRecord::present_ns},
    {"present_photon", &LatencyRecord::present_ns, &LatencyRecord::photon_ns},
    {"total", &LatencyRecord::input_ns, &LatencyRecord::photon_ns},
}};

// Each piece of the summary is formatted into a buffer of this size (longer
// pieces are cut), as the report's readers expect.
constexpr std::size_t kPieceBytes = 160;

// The arguments reach snprintf as they are, so their types must match the format, such as %zu for
// std::size_t.
template <typename... Args>
void AppendPiece(std::string& text, const char* format, Args... args) {
  char piece[kPieceBytes];
  std::snprintf(piece, sizeof(piece), format, args...);
  text += piece;
}

double Percentile(const std::vector<double>& sorted, std::size_t percent) {
  // ceil(n * percent / 100) in integers, so that no rounding moves a position.
  const std::size_t n = sorted.size();
  // Ten values give k = 5 for 50 percent and k = 10, the largest value, for 99 percent. The list
  // must not be empty, since clamp needs 1 <= n.
  const std::size_t k = std::clamp<std::size_t>((n * percent + 99) / 100, 1, n);
  return sorted[k - 1];
}

}  // namespace

Percentiles ComputePercentiles(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  return {Percentile(values, 50), Percentile(values, 90), Percentile(values, 99), values.back()};
}

const char* LatencyKindName(std::uint8_t kind) { return kind == 0 ? "mouse" : "key"; }

std::string FormatLatencySummary(std::uint8_t kind, const std::vector<LatencyRecord>& window,
                                 const LatencySummaryFields& fields) {
  std::vector<const LatencyRecord*> records;
  for (const LatencyRecord& record : window) {
    if (record.kind == kind) records.push_back(&record);
  }
  std::string text = "Input latency: kind=";
  text += LatencyKindName(kind);
  AppendPiece(text, " n=%zu", records.size());
  std::vector<double> values;
  for (const Span& span : kSpans) {
    values.clear();
    for (const LatencyRecord* record : records) {
      values.push_back(static_cast<double>(record->*span.to - record->*span.from) / 1'000'000.0);
    }
    const Percentiles p = ComputePercentiles(values);
    AppendPiece(text, " %s=%.2f/%.2f/%.2f/%.2f", span.name, p.p50, p.p90, p.p99, p.max);
  }
  // Even with the shortest values this piece takes 114 of the 159 usable characters, so another
  // field could get the end cut off.
  AppendPiece(text,
              " photon_estimated=%zu ui_block_pct=%.1f ui_block_delay_ms=%.2f low_latency=%d vsync=%d expired=%llu "
              "discarded=%llu overflow=%llu",
              fields.estimated, fields.ui_block_pct, fields.ui_block_delay_ms, fields.low_latency ? 1 : 0,
              fields.vsync ? 1 : 0, static_cast<unsigned long long>(fields.expired),
              static_cast<unsigned long long>(fields.discarded), static_cast<unsigned long long>(fields.overflow));
  return text;
}

// The arguments must follow the columns of kLatencyCsvHeader. fmt prints the uint8_t
// photon_estimated as a number, not as a character.
std::string FormatLatencyCsvRow(const LatencyRecord& r, bool low_latency, bool vsync) {
  return fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{}\n", LatencyKindName(r.kind), r.input_ns, r.tick,
                     r.tick_ns, r.record_ns, r.sequence, r.submit_ns, r.acquire_ns, r.present_id, r.present_ns,
                     r.photon_ns, r.photon_estimated, low_latency ? 1 : 0, vsync ? 1 : 0);
}

}  // namespace qel::latency
