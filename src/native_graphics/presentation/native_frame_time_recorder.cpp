/*
 * Judges each frame time against the frames before it, then gathers it into a report window. Add
 * feeds two stores: a ring of recent times for the median, which outlives reports, and the report
 * samples with their total, spike count and histogram. TakeReport turns the second store into
 * percentiles and restarts it. NativeCounterDeltas stands apart: Sample compares counters with the
 * previous call and Format prints the growth.
 */
#include "native_graphics/presentation/native_frame_time_recorder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "native_graphics/backend/native_frame_time_histogram.h"

namespace qel::native {

NativeFrameTimeRecorder::NativeFrameTimeRecorder(const Config& config) : config_(config) {
  if (config.report_frames == 0 || config.median_window == 0 ||
      config.median_window < config.minimum_median_samples) {
    throw std::invalid_argument("frame time recorder needs a report period and a median window");
  }
  recent_.reserve(config.median_window);
  scratch_.reserve(config.median_window);
  samples_.reserve(config.report_frames);
  histogram_.assign(kFrameTimeHistogramBuckets, 0);
}

// The median comes from earlier frames only, because the new time joins the ring after both spike
// tests. NaN, infinite and negative times count as 0.
NativeFrameTimeSample NativeFrameTimeRecorder::Add(double frame_ms) {
  const double t = (std::isfinite(frame_ms) && frame_ms > 0.0) ? frame_ms : 0.0;
  NativeFrameTimeSample sample;
  sample.frame_index = ++frame_index_;
  sample.frame_ms = t;
  if (!recent_.empty() && recent_.size() >= config_.minimum_median_samples) {
    scratch_.assign(recent_.begin(), recent_.end());
    // With an even count this is the upper middle: 30 samples give index 15, the 16th smallest.
    // nth_element reorders its input, so it works on a copy and leaves the ring in arrival order.
    const auto middle = scratch_.begin() + static_cast<std::ptrdiff_t>(scratch_.size() / 2);
    std::nth_element(scratch_.begin(), middle, scratch_.end());
    sample.median_ms = *middle;
    sample.median_spike = t > sample.median_ms * config_.spike_ratio;
  }
  sample.limit_spike = t > config_.spike_limit_ms;
  if (recent_.size() < config_.median_window) {
    recent_.push_back(t);
  } else {
    // Once the ring is full, ring_position_ marks its oldest entry.
    recent_[ring_position_] = t;
    ring_position_ = (ring_position_ + 1) % config_.median_window;
  }
  samples_.push_back(t);
  report_total_ms_ += t;
  ++histogram_[FrameTimeHistogramBucket(t)];
  if (sample.limit_spike || sample.median_spike) ++report_spikes_;
  return sample;
}

bool NativeFrameTimeRecorder::TakeReport(NativeFrameTimeReport& report, bool force) {
  if (samples_.empty()) return false;
  // Either limit is enough: with the default config, 16 ms frames pass 5000 ms at frame 313, long
  // before 600 frames.
  if (!force && samples_.size() < config_.report_frames && report_total_ms_ < config_.report_period_ms) return false;
  std::sort(samples_.begin(), samples_.end());
  const std::uint64_t frames = samples_.size();
  report.frames = frames;
  report.spikes = report_spikes_;
  report.span_ms = report_total_ms_;
  report.mean_ms = report_total_ms_ / static_cast<double>(frames);
  const auto percentile = [&](double q) {
    // Nearest rank: with 10 frames, p50 takes the fifth smallest and p99 takes ceil(9.9) = 10, the
    // largest.
    auto rank = static_cast<std::uint64_t>(std::ceil(static_cast<double>(frames) * q));
    rank = std::clamp<std::uint64_t>(rank, 1, frames);
    return samples_[rank - 1];
  };
  report.p50_ms = percentile(0.5);
  report.p90_ms = percentile(0.9);
  report.p99_ms = percentile(0.99);
  report.p99_9_ms = percentile(0.999);
  report.max_ms = samples_.back();
  report.histogram = histogram_;
  samples_.clear();
  report_total_ms_ = 0.0;
  report_spikes_ = 0;
  std::fill(histogram_.begin(), histogram_.end(), 0u);
  return true;
}

std::string FormatFrameTimeHistogram(std::span<const std::uint32_t> counts) {
  std::string text;
  char item[64];
  for (std::size_t bucket = 0; bucket < counts.size(); ++bucket) {
    if (counts[bucket] == 0) continue;
    std::snprintf(item, sizeof(item), "%s%.2f:%u", text.empty() ? "" : ",", FrameTimeHistogramBucketStart(bucket),
                  counts[bucket]);
    text += item;
  }
  return text.empty() ? "none" : text;
}

void NativeCounterDeltas::Sample(std::span<const Counter> counters) {
  const bool same_count = counters.size() == last_.size();
  if (!same_count) {
    names_.assign(counters.size(), nullptr);
    last_.assign(counters.size(), 0);
  }
  deltas_.assign(counters.size(), 0);
  for (std::size_t i = 0; i < counters.size(); ++i) {
    names_[i] = counters[i].first;
    // Counters are matched by position, not by name. A changed counter count or a value that fell
    // yields 0 and a new baseline: readings 5, 7, 3, 4 give 0, 2, 0, 1.
    if (same_count && counters[i].second >= last_[i]) deltas_[i] = counters[i].second - last_[i];
    last_[i] = counters[i].second;
  }
}

std::string NativeCounterDeltas::Format() const {
  std::string text;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (i) text += ' ';
    text += names_[i] ? names_[i] : "";
    text += '=';
    text += std::to_string(deltas_[i]);
  }
  return text;
}

}  // namespace qel::native
