/*
 * Feeds invented horizontal mouse motion into the keyboard-and-mouse state from a thread of its
 * own. The thread wakes about every millisecond, works out from elapsed time how far the sweep
 * moved since its last pass, and adds that while the option is positive and aim was injected
 * recently. Because position depends on time alone, a late wake-up gives a bigger step, not lost
 * motion. Stopping joins the thread and blocks further starts until the test reset.
 */
#include "native_kbm/kbm_sweep.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_kbm/kbm_aim.h"
#include "native_kbm/kbm_options.h"
#include "native_kbm/kbm_state.h"

namespace qel::kbm {
namespace {

constexpr std::int64_t kAimedWithinNs = 99'999'999;

std::atomic<bool> g_asked{false};

// Run must not take mutex_: Stop holds it while joining, so both would wait forever. The loop
// therefore shares only atomics with the other methods.
class SweepHolder final {
 public:
  ~SweepHolder() { Stop(); }

  void Start() {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
    stop_.store(false);
    alive_.store(true);
    thread_ = std::thread([this] { Run(); });
    if (spdlog::logger* core = kuv::GetLoggerRaw(kuv::RegisterLogCategory("core"))) {
      core->info("Native K/M: diagnostic mouse sweep thread started (qel_kbm_test_sweep)");
    }
  }
  // Also keeps it from starting later: shutdown has begun.
  void Stop() {
    std::lock_guard lock(mutex_);
    started_ = true;
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  bool Running() const { return alive_.load(); }
  // Stop locks mutex_ itself, so it has to finish before the lock is taken here.
  void AllowRestart() {
    Stop();
    std::lock_guard lock(mutex_);
    started_ = false;
  }

 private:
  void Run() {
    const auto start = std::chrono::steady_clock::now();
    double previous = 0.0;
    while (!stop_.load(std::memory_order_acquire)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto now = std::chrono::steady_clock::now();
      const double t = std::chrono::duration<double, std::milli>(now - start).count();
      const std::int32_t rate = FLAGS_qel_kbm_test_sweep_storage_();
      const std::int64_t now_ns = SteadyNowNs();
      if (rate > 0 && now_ns - LastInjectionNs() <= kAimedWithinNs) {
        const float counts = SweepCounts(previous, t, rate);
        if (previous < t && counts != 0.0f && !stop_.load(std::memory_order_acquire)) AddMouseDelta(counts, 0.0f);
      }
      // Advances even when nothing was added, so motion skipped while nobody aims is dropped
      // rather than delivered later in one jump.
      previous = t;
    }
    alive_.store(false);
  }

  std::mutex mutex_;
  bool started_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> alive_{false};
  std::thread thread_;
};

// Made at the first start, after the options and the state (touched before
// it), so it is destroyed, and the thread joined, before they are.
SweepHolder& Holder() {
  static SweepHolder holder;
  return holder;
}

}  // namespace

// At 2300 ms the remainder is 300, giving 300; at 1200 ms the rise is capped at 500 and 200 comes
// off, again giving 300.
double SweepPosition(double t_ms) {
  const double t = t_ms - 2000.0 * std::floor(t_ms / 2000.0);
  const double rise = std::min(t, 500.0);
  return t <= 1000.0 ? rise : rise - std::min(t - 1000.0, 500.0);
}

// Negative on the way back: at rate 2, from 1200 to 1201 ms, 299 * 2 - 300 * 2 = -2.
float SweepCounts(double previous_ms, double now_ms, std::int32_t rate) {
  return static_cast<float>(SweepPosition(now_ms) * rate - SweepPosition(previous_ms) * rate);
}

void EnsureSweepThread() {
  // The merge asks on every poll while the option is set.
  if (g_asked.exchange(true, std::memory_order_acq_rel)) return;
  // Called only to construct the state before the holder, since statics are destroyed in reverse
  // order.
  Peek();
  (void)LastInjectionNs();
  Holder().Start();
}

void StopSweepThread() {
  g_asked.store(true, std::memory_order_release);
  Holder().Stop();
}

bool SweepThreadRunningForTest() { return Holder().Running(); }

void ResetSweepForTest() {
  Holder().AllowRestart();
  g_asked.store(false, std::memory_order_release);
}

}  // namespace qel::kbm
