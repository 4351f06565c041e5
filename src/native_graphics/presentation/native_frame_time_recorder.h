#pragma once

// Frame-time statistics for the native swap: spikes against an absolute
// limit and the running median of recent frames, periodic reports with
// nearest-rank percentiles and the fixed-bucket histogram, and the growth of
// named renderer counters between frames. Plain objects; the caller
// serialises use (the native swap holds the bridge lock).

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qel::native {

struct NativeFrameTimeSample {
  std::uint64_t frame_index = 0;
  double frame_ms = 0.0;
  double median_ms = 0.0;  // 0: no median taken
  bool limit_spike = false;
  bool median_spike = false;
};

struct NativeFrameTimeReport {
  std::uint64_t frames = 0;
  std::uint64_t spikes = 0;
  double span_ms = 0.0;
  double mean_ms = 0.0;
  double p50_ms = 0.0;
  double p90_ms = 0.0;
  double p99_ms = 0.0;
  double p99_9_ms = 0.0;
  double max_ms = 0.0;
  std::vector<std::uint32_t> histogram;
};

class NativeFrameTimeRecorder {
 public:
  struct Config {
    std::uint32_t report_frames = 600;
    double report_period_ms = 5000.0;
    std::uint32_t median_window = 120;
    std::uint32_t minimum_median_samples = 30;
    double spike_ratio = 2.0;
    double spike_limit_ms = 25.0;
  };

  // Throws std::invalid_argument for a config without a report length or a
  // median window that cannot reach its minimum.
  explicit NativeFrameTimeRecorder(const Config& config);

  NativeFrameTimeSample Add(double frame_ms);
  // True when a report was written and the report window restarted.
  bool TakeReport(NativeFrameTimeReport& report, bool force);

 private:
  Config config_;
  std::uint64_t frame_index_ = 0;
  std::vector<double> recent_;
  std::vector<double> scratch_;
  std::uint64_t ring_position_ = 0;
  std::vector<double> samples_;
  double report_total_ms_ = 0.0;
  std::uint64_t report_spikes_ = 0;
  std::vector<std::uint32_t> histogram_;
};

// "16.50:3,33.25:1": each non-empty bucket's lower bound and count; "none"
// when every bucket is empty.
std::string FormatFrameTimeHistogram(std::span<const std::uint32_t> counts);

class NativeCounterDeltas {
 public:
  using Counter = std::pair<const char*, std::uint64_t>;  // the name is a literal

  void Sample(std::span<const Counter> counters);
  // "pipelines=0 shader_compiles=2"
  std::string Format() const;
  const std::vector<std::uint64_t>& Deltas() const { return deltas_; }

 private:
  std::vector<const char*> names_;
  std::vector<std::uint64_t> last_;
  std::vector<std::uint64_t> deltas_;
};

}  // namespace qel::native
