#pragma once

// The process-wide frame statistics: written by the present hook (most
// fields), the heartbeat (its waiting time) and the full-frame host (GPU
// time), read without a lock by the overlay and the console. Every field is
// a relaxed atomic of its own, so a reader may see two windows' fields
// mixed, but never a torn or racing value.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qel {

struct FrameStats {
  static constexpr std::size_t kFrameRing = 240;

  // The last completed 5-second window.
  std::atomic<double> fps{0.0};
  std::atomic<double> avg_ms{0.0};
  std::atomic<double> min_ms{0.0};
  std::atomic<double> max_ms{0.0};
  std::atomic<double> low_1pct_ms{0.0};
  std::atomic<std::uint32_t> frames_total{0};
  // Per frame while qel_show_fps is on; slot frame_count mod 240 is next.
  std::array<std::atomic<float>, kFrameRing> frame_ms{};
  std::atomic<std::uint32_t> frame_count{0};
  std::atomic<float> cpu_ms{0.0f};
  // The heartbeat adds the nanoseconds it waited; the present hook takes
  // and clears them, so waiting is not counted as busy time.
  std::atomic<std::uint64_t> heartbeat_wait_ns{0};
  // The menu pause adds the nanoseconds it held the engine; the present
  // hook takes and clears them: the frame across a pause starts a new
  // interval instead of counting the pause as its time.
  std::atomic<std::uint64_t> paused_ns{0};
  // GPU milliseconds per frame; shown only once gpu_samples is not 0.
  std::atomic<float> gpu_ms{0.0f};
  std::atomic<std::uint64_t> gpu_samples{0};
  // The scene back end has no GPU timestamps: GPU timing cannot work.
  std::atomic<bool> gpu_timing_unavailable{false};
};

// Never fails; any thread.
FrameStats& GetFrameStats();

}  // namespace qel
