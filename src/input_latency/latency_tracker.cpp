/*
 * Follows each input through one queue per stage, from kInput to kPresented, and reports the
 * finished records. A mark takes the mutex and moves qualifying records from the front of one
 * queue to the next, filling in that stage's fields; photon marks finish them. CollectLocked()
 * then hands finished records to the CSV and to a window that is logged and reset once it is long
 * enough. A record that a mark leaves behind waits for a later mark of the same stage or expires.
 */
#include "input_latency/latency_tracker.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "input_latency/latency_report.h"
#include "kuv/logging.h"
#include "kuv/utf8_path.h"

namespace qel::latency {
namespace {

// sync_qpc ticks to nanoseconds without overflowing 64 bits.
std::int64_t CounterToNs(std::int64_t counter, std::int64_t frequency) {
  if (frequency <= 0) return 0;
  // Whole seconds and the remainder are scaled apart. At 10,000,000 ticks per second, 25,000,003
  // ticks give 2 s plus 5,000,003 ticks, or 2,500,000,300 ns; scaling the counter directly would
  // overflow after about 15 minutes of ticks.
  return counter / frequency * 1'000'000'000 + counter % frequency * 1'000'000'000 / frequency;
}

}  // namespace

LatencyTracker::LatencyTracker(LatencySettings settings, std::atomic<bool>* active)
    : settings_(std::move(settings)), active_(active != nullptr ? *active : own_active_) {}

LatencyTracker::~LatencyTracker() = default;

// The flag is tested under the mutex, so of two threads arriving together only one resets. The CSV
// writer is kept, so a later trace goes on in the same file.
void LatencyTracker::ResetAfterTrace() {
  std::lock_guard lock(mutex_);
  if (!active_.load(std::memory_order_relaxed)) return;
  for (auto& queue : queues_) queue = {};
  completed_ = {};
  window_ = {};
  expired_ = overflow_ = discarded_ = 0;
  ui_block_sum_ = ui_block_sq_sum_ = 0;
  window_start_ns_ = 0;
  last_real_photons_ns_ = 0;
  active_.store(false, std::memory_order_relaxed);
}

// Stops at the first record that fails the test, even if later ones would pass, which keeps the
// queues in order. Passing kStages as `to` finishes the record instead of queueing it.
template <typename Qualifies, typename Update>
void LatencyTracker::MoveLocked(Stage from, Stage to, Qualifies qualifies, Update update) {
  std::deque<LatencyRecord>& source = queues_[from];
  while (!source.empty() && qualifies(source.front())) {
    LatencyRecord record = source.front();
    source.pop_front();
    update(record);
    if (to == kStages) {
      CompleteLocked(record);
    } else {
      queues_[to].push_back(record);
    }
  }
}

void LatencyTracker::ExpireLocked(std::int64_t now) {
  for (auto& queue : queues_) {
    // The front is taken as the oldest, since moves keep the order. MarkInput() is what calls
    // this, so stuck records stay until the next input.
    while (!queue.empty() && now - queue.front().input_ns > kExpiryNs) {
      queue.pop_front();
      ++expired_;
    }
  }
}

// Photon marks empty completed_ through CollectLocked() before they release the mutex, so the
// limit matters only when one mark finishes more records than that. The new record is then
// dropped, whereas MarkInput() drops the oldest.
void LatencyTracker::CompleteLocked(const LatencyRecord& record) {
  if (completed_.size() < kCompletedLimit) {
    completed_.push_back(record);
  } else {
    ++overflow_;
  }
}

void LatencyTracker::MarkInput(InputKind kind, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Activate();
  ExpireLocked(now);
  auto& input = queues_[kInput];
  if (input.size() >= kStageLimit) {
    input.pop_front();
    ++overflow_;
  }
  LatencyRecord record;
  record.kind = static_cast<std::uint8_t>(kind);
  record.input_ns = now;
  input.push_back(record);
}

void LatencyTracker::MarkTickActive(std::int64_t now) {
  std::lock_guard lock(mutex_);
  Activate();
  const std::uint64_t tick = simulation_tick_.load(std::memory_order_relaxed);
  MoveLocked(
      kInput, kTicked, [now](const LatencyRecord& r) { return r.input_ns <= now; },
      [now, tick](LatencyRecord& r) {
        r.tick_ns = now;
        r.tick = tick;
      });
}

// The poll did not use these inputs, so they are dropped before a later active poll could claim
// them.
void LatencyTracker::MarkTickIdle(std::int64_t now) {
  std::lock_guard lock(mutex_);
  Activate();
  auto& input = queues_[kInput];
  while (!input.empty() && input.front().input_ns <= now) {
    input.pop_front();
    ++discarded_;
  }
}

// A frame for tick 120 takes records stamped 119 and 120 and leaves 121 for a later frame.
void LatencyTracker::MarkRecord(std::uint64_t tick, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Activate();
  MoveLocked(
      kTicked, kRecorded, [tick, now](const LatencyRecord& r) { return r.tick <= tick && r.tick_ns <= now; },
      [now](LatencyRecord& r) { r.record_ns = now; });
}

void LatencyTracker::MarkSubmit(std::uint64_t sequence, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Activate();
  MoveLocked(
      kRecorded, kSubmitted, [now](const LatencyRecord& r) { return r.record_ns <= now; },
      [now, sequence](LatencyRecord& r) {
        r.submit_ns = now;
        r.sequence = sequence;
      });
}

// Frames can be skipped: acquiring 8 also moves the records submitted with 7, which keep sequence
// 7.
void LatencyTracker::MarkAcquire(std::uint64_t sequence, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Activate();
  MoveLocked(
      kSubmitted, kAcquired, [sequence](const LatencyRecord& r) { return r.sequence <= sequence; },
      [now](LatencyRecord& r) { r.acquire_ns = now; });
}

void LatencyTracker::MarkPresent(std::uint64_t present_id, std::int64_t block_start_ns, std::int64_t present_ns) {
  std::lock_guard lock(mutex_);
  Activate();
  // Blocking is summed even with no input in flight; the squares serve the mean delay in
  // CollectLocked().
  if (block_start_ns < present_ns) {
    const auto block = static_cast<double>(present_ns - block_start_ns);
    ui_block_sum_ += block;
    ui_block_sq_sum_ += block * block;
  }
  MoveLocked(
      kAcquired, kPresented, [](const LatencyRecord&) { return true; },
      [present_id, present_ns](LatencyRecord& r) {
        r.present_ns = present_ns;
        r.present_id = present_id;
      });
  CollectLocked(present_ns);
}

void LatencyTracker::MarkPhotons(std::uint64_t present_count, std::int64_t sync_qpc, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Activate();
  const std::int64_t photons = CounterToNs(sync_qpc, settings_.counter_frequency);
  MoveLocked(
      kPresented, kStages, [present_count](const LatencyRecord& r) { return r.present_id <= present_count; },
      [present_count, photons](LatencyRecord& r) {
        r.photon_ns = std::max(r.present_ns, photons);
        // With present_count 42, a record of present 41 gets the time of 42 and counts as
        // estimated; only an exact match is a measured time.
        r.photon_estimated = r.present_id != present_count ? 1 : 0;
      });
  last_real_photons_ns_ = now;
  CollectLocked(now);
}

void LatencyTracker::EstimatePhotons(std::int64_t vblank_ns, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Activate();
  // Real display statistics win for a second after each.
  if (last_real_photons_ns_ != 0 && vblank_ns - last_real_photons_ns_ <= kRealPhotonHoldNs) return;
  MoveLocked(
      kPresented, kStages, [vblank_ns](const LatencyRecord& r) { return r.present_ns < vblank_ns; },
      [vblank_ns](LatencyRecord& r) {
        r.photon_ns = vblank_ns;
        r.photon_estimated = 1;
      });
  CollectLocked(now);
}

void LatencyTracker::CollectLocked(std::int64_t now) {
  std::vector<LatencyRecord> records;
  records.swap(completed_);
  if (!records.empty()) {
    if (!csv_attempted_) {
      // Read once: a later change of the path waits for a restart.
      csv_attempted_ = true;
      const std::string path = settings_.csv_path ? settings_.csv_path() : std::string();
      if (!path.empty()) {
        csv_ = std::make_unique<LatencyCsvWriter>(
            kuv::PathFromUtf8(path), settings_.open_csv ? settings_.open_csv : LatencyCsvWriter::OpenFile());
      }
    }
    if (csv_) {
      const bool low_latency = settings_.low_latency && settings_.low_latency();
      const bool vsync = settings_.vsync && settings_.vsync();
      std::string rows;
      for (const LatencyRecord& record : records) rows += FormatLatencyCsvRow(record, low_latency, vsync);
      csv_->Append(std::move(rows));
    }
    window_.insert(window_.end(), records.begin(), records.end());
  }
  if (window_start_ns_ == 0) window_start_ns_ = now;
  const std::int64_t window_ns = now - window_start_ns_;
  if (window_ns < kReportWindowNs) return;

  spdlog::logger& core = *kuv::GetLogger("core");
  if (core.should_log(spdlog::level::info)) {
    LatencySummaryFields fields;
    for (const LatencyRecord& record : window_) fields.estimated += record.photon_estimated != 0 ? 1 : 0;
    fields.ui_block_pct = 100.0 * ui_block_sum_ / static_cast<double>(window_ns);
    // An input at a random moment waits on average the sum of squared blocks over twice the
    // window. For 300 blocks of 10 ms in 5 s that is 3e16 / 1e10 = 3,000,000 ns, shown as 3.00 ms,
    // with 60.0 percent blocked.
    fields.ui_block_delay_ms = ui_block_sq_sum_ / (2.0 * static_cast<double>(window_ns)) / 1'000'000.0;
    fields.low_latency = settings_.low_latency && settings_.low_latency();
    fields.vsync = settings_.vsync && settings_.vsync();
    fields.expired = expired_;
    fields.discarded = discarded_;
    fields.overflow = overflow_;
    std::size_t in_flight = 0;
    for (const auto& queue : queues_) in_flight += queue.size();
    const bool any_key = std::any_of(window_.begin(), window_.end(), [](const LatencyRecord& r) {
      return r.kind == static_cast<std::uint8_t>(InputKind::kKey);
    });
    for (const InputKind kind : {InputKind::kMouse, InputKind::kKey}) {
      // The mouse line is logged even with n=0, so a quiet window still reports its blocking and
      // drop counts.
      if (kind == InputKind::kKey && !any_key) continue;
      core.info("{} span_ms={:.0f} in_flight={}",
                FormatLatencySummary(static_cast<std::uint8_t>(kind), window_, fields),
                static_cast<double>(window_ns) / 1'000'000.0, in_flight);
    }
  }
  // Cleared whether or not the summary was logged, so the window does not keep growing with info
  // logging off. Records still in the queues count towards a later window.
  window_.clear();
  expired_ = overflow_ = discarded_ = 0;
  ui_block_sum_ = ui_block_sq_sum_ = 0;
  window_start_ns_ = now;
}

void LatencyTracker::DrainCsv() {
  LatencyCsvWriter* csv = nullptr;
  {
    std::lock_guard lock(mutex_);
    csv = csv_.get();
  }
  // Waiting outside the mutex lets marks go on meanwhile. The pointer stays valid because csv_ is
  // set once and then kept for the tracker's lifetime.
  if (csv) csv->Drain();
}

LatencyTracker::Counters LatencyTracker::Snapshot() {
  std::lock_guard lock(mutex_);
  Counters counters;
  for (std::size_t i = 0; i < kStages; ++i) counters.queued[i] = queues_[i].size();
  counters.completed = completed_.size();
  counters.window = window_.size();
  counters.expired = expired_;
  counters.overflow = overflow_;
  counters.discarded = discarded_;
  counters.ui_block_sum = ui_block_sum_;
  counters.ui_block_sq_sum = ui_block_sq_sum_;
  return counters;
}

std::vector<LatencyRecord> LatencyTracker::WindowRecords() {
  std::lock_guard lock(mutex_);
  return window_;
}

}  // namespace qel::latency
