#pragma once

// The latency marks of one window-host paint: acquisition, present and the
// photons, from the display's statistics when it gives them, else
// estimated. UI thread; inert while tracing is off.

#include <cstdint>
#include <optional>

namespace qel::latency {

class PaintLatencyMarks final {
 public:
  // A present that took longer than this waited for the display.
  static constexpr std::int64_t kBlockingPresentNs = 250'000;

  // The paint begins. Presents of earlier paints that nothing completed
  // have reached the display by now.
  PaintLatencyMarks();

  bool tracing() const { return tracing_; }
  void Acquired(std::uint64_t sequence) const;
  void BeforePresent();

  struct DisplayStatistics {
    // The swap chain's number of the present just made, and the present
    // that last reached the display at sync_qpc.
    std::uint64_t last_present_count = 0;
    std::uint64_t present_count = 0;
    std::int64_t sync_qpc = 0;
  };
  // Present returned; `present_id` numbers the present when the display
  // gave no statistics.
  void Presented(std::uint64_t present_id, const std::optional<DisplayStatistics>& display);

 private:
  const bool tracing_;
  const std::int64_t block_start_ns_;
  std::int64_t present_start_ns_ = 0;
};

}  // namespace qel::latency
