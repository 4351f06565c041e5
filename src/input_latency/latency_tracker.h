#pragma once

// The input-latency tracker: each traced input becomes a record that moves
// through six first-in-first-out stage queues (input, ticked, recorded,
// submitted, acquired, presented) as the stages report their marks, then
// goes to the report and the CSV. Stage moves work from the front and stop
// at the first record that does not qualify, so records leave every stage
// in input order.
//
// Marks come from the UI thread, guest threads and the vblank thread; each
// takes the tracker's mutex. Gate() is the lock-free test the marks make
// first.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "input_latency/latency_csv_writer.h"
#include "input_latency/latency_record.h"

namespace qel::latency {

struct LatencySettings {
  // The CSV path, read once at the first collection that has records.
  std::function<std::string()> csv_path;
  // qel_low_latency with qel_native_vsync, and qel_native_vsync alone.
  std::function<bool()> low_latency;
  std::function<bool()> vsync;
  // Performance-counter ticks per second, for the display statistics' times.
  std::int64_t counter_frequency = 0;
  // How the CSV is opened; the file itself when empty.
  LatencyCsvWriter::Open open_csv;
};

class LatencyTracker final {
 public:
  static constexpr std::size_t kStageLimit = 8192;
  static constexpr std::size_t kCompletedLimit = 4 * kStageLimit;
  static constexpr std::int64_t kExpiryNs = 2'000'000'000;
  static constexpr std::int64_t kReportWindowNs = 5'000'000'000;
  static constexpr std::int64_t kRealPhotonHoldNs = 999'999'999;

  enum Stage : std::size_t { kInput, kTicked, kRecorded, kSubmitted, kAcquired, kPresented, kStages };

  // `active` is the flag Gate() reads, the tracker's own when null (the
  // process-wide tracker shares one with the marks' inline test).
  explicit LatencyTracker(LatencySettings settings, std::atomic<bool>* active = nullptr);
  ~LatencyTracker();
  LatencyTracker(const LatencyTracker&) = delete;
  LatencyTracker& operator=(const LatencyTracker&) = delete;

  // With tracing off: resets the tracker once after it was active, and
  // answers false (the mark then does nothing). No lock while inactive.
  bool Gate(bool tracing) {
    if (tracing) return true;
    if (active_.load(std::memory_order_relaxed)) ResetAfterTrace();
    return false;
  }

  void MarkInput(InputKind kind, std::int64_t now);
  void MarkTickActive(std::int64_t now);
  void MarkTickIdle(std::int64_t now);
  // No lock: an atomic store.
  void SetSimulationTick(std::uint64_t tick) { simulation_tick_.store(tick, std::memory_order_relaxed); }
  void MarkRecord(std::uint64_t tick, std::int64_t now);
  void MarkSubmit(std::uint64_t sequence, std::int64_t now);
  void MarkAcquire(std::uint64_t sequence, std::int64_t now);
  void MarkPresent(std::uint64_t present_id, std::int64_t block_start_ns, std::int64_t present_ns);
  void MarkPhotons(std::uint64_t present_count, std::int64_t sync_qpc, std::int64_t now);
  void EstimatePhotons(std::int64_t vblank_ns, std::int64_t now);

  // What tests and the report look at; takes the mutex.
  struct Counters {
    std::array<std::size_t, kStages> queued{};
    std::size_t completed = 0;
    std::size_t window = 0;
    std::uint64_t expired = 0;
    std::uint64_t overflow = 0;
    std::uint64_t discarded = 0;
    double ui_block_sum = 0;
    double ui_block_sq_sum = 0;
  };
  Counters Snapshot();
  // The window's records, oldest first.
  std::vector<LatencyRecord> WindowRecords();
  // Waits until the CSV rows handed over so far are written (tests).
  void DrainCsv();
  // Tests: the flag Gate() reads, and the mutex every mark takes.
  const std::atomic<bool>& active_flag() const { return active_; }
  std::mutex& mutex_for_test() { return mutex_; }

 private:
  void ResetAfterTrace();
  // Under mutex_.
  void Activate() { active_.store(true, std::memory_order_relaxed); }
  void ExpireLocked(std::int64_t now);
  void CompleteLocked(const LatencyRecord& record);
  void CollectLocked(std::int64_t now);
  template <typename Qualifies, typename Update>
  void MoveLocked(Stage from, Stage to, Qualifies qualifies, Update update);

  const LatencySettings settings_;
  std::mutex mutex_;
  std::array<std::deque<LatencyRecord>, kStages> queues_;
  std::vector<LatencyRecord> completed_;
  std::uint64_t expired_ = 0;
  std::uint64_t overflow_ = 0;
  std::uint64_t discarded_ = 0;
  double ui_block_sum_ = 0;
  double ui_block_sq_sum_ = 0;
  std::vector<LatencyRecord> window_;
  std::int64_t window_start_ns_ = 0;
  std::int64_t last_real_photons_ns_ = 0;
  std::atomic<std::uint64_t> simulation_tick_{0};
  std::unique_ptr<LatencyCsvWriter> csv_;
  bool csv_attempted_ = false;
  // Read without the lock by Gate().
  std::atomic<bool> own_active_{false};
  std::atomic<bool>& active_;
};

}  // namespace qel::latency
