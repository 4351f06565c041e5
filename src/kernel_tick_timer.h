#pragma once

#include <cstdint>
#include <optional>

#include "kuv/cvar_define.h"

namespace kuv {
class Runtime;
}

KUV_DECLARE_bool(qel_kernel_tick_timer);

namespace qel {

// The 1 ms guest tick that keeps the kernel's time-stamp bundle current.
// Without Windows the runtime's own timer stays in charge.
void StartKernelTickTimer(kuv::Runtime* runtime);
void StopKernelTickTimer();

inline constexpr std::int64_t kKernelTickPeriodNs = 1'000'000;
inline constexpr std::int64_t kKernelTickLateGapNs = 2'000'000;
inline constexpr std::int64_t kKernelTickReportWindowNs = 10'000'000'000;

// Moves the absolute 1 ms schedule on by one tick (a late tick starts a
// fresh millisecond instead of catching up) and answers the relative due
// time in 100 ns units, at least 1.
std::int64_t NextKernelTickDue(std::int64_t& deadline_ns, std::int64_t now_ns);

// The tick thread's punctuality over 10 s windows.
class KernelTickStatistics final {
 public:
  struct Window {
    std::uint64_t updates = 0;
    double seconds = 0.0;
    double max_gap_ms = 0.0;
    std::uint64_t late_gaps = 0;
  };

  explicit KernelTickStatistics(std::int64_t now_ns) : window_start_(now_ns), last_(now_ns) {}
  // Counts a tick; a finished window is answered and a new one begins.
  std::optional<Window> Note(std::int64_t now_ns);

 private:
  std::uint64_t updates_ = 0;
  std::uint64_t late_gaps_ = 0;
  std::int64_t max_gap_ = 0;
  std::int64_t window_start_ = 0;
  std::int64_t last_ = 0;
};

}  // namespace qel
