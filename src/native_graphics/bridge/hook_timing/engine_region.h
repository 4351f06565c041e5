#pragma once

// The engine region probe: per thread, the two engine regions that bracket
// each frame's simulation work (0 "dispatch", 1 "transition"), their wall
// and on-CPU time, core classes, migrations, stale floating-point control
// state, overlapping render helpers, the hook phases and guest waits inside
// them, and once in 32 calls a short calibration on the current core. Runs
// only while qel_native_hook_timings is on.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "native_graphics/bridge/hook_timing/hook_timing.h"

namespace qel::native {

inline constexpr std::uint8_t kEngineRegionDispatch = 0;
inline constexpr std::uint8_t kEngineRegionTransition = 1;
inline constexpr std::size_t kEngineRegionCount = 2;
inline constexpr std::size_t kGuestWaitSlots = 6;
// Calls in a window before it may be reported, and the least time between
// two reports.
inline constexpr std::uint64_t kEngineRegionReportCalls = 256;
inline constexpr std::int64_t kEngineRegionReportIntervalNs = 5'000'000'000;

// "dispatch", "transition"; "unknown" otherwise.
const char* EngineRegionName(std::uint8_t region);

// One per thread and region: 330 words of 64 bits, in this order.
struct EngineRegionRecord {
  struct GuestWait {
    std::uint64_t key;  // guest address of the wait function; 0 = free
    std::uint64_t count;
    double ms;
  };
  std::uint64_t calls;
  std::uint64_t steps;
  double wall_ms;
  double oncpu_ms;
  std::array<std::uint64_t, 3> cores;  // performance, lower, unknown
  std::uint64_t migrations;
  std::uint64_t helper_at_entry;
  std::uint64_t helper_at_exit;
  std::uint64_t mxcsr_stale;
  std::array<double, kHookPhaseCount> phase_ms;
  std::array<std::uint64_t, kHookPhaseCount> phase_count;
  std::array<GuestWait, kGuestWaitSlots> waits;
  std::uint64_t other_wait_count;
  double other_wait_ms;
  std::uint64_t calibration_runs;
  double calibration_alu_us;
  double calibration_memory_us;
  std::array<std::uint64_t, 3> calibration_cores;
  std::int64_t last_report;  // clock (ns) of the last report; 0 = never

  // Words 0 to 328; the last report's time stays.
  void ClearWindow();
};
static_assert(sizeof(EngineRegionRecord) == 330 * 8);
static_assert(offsetof(EngineRegionRecord, phase_ms) == 11 * 8);
static_assert(offsetof(EngineRegionRecord, phase_count) == 157 * 8);
static_assert(offsetof(EngineRegionRecord, waits) == 303 * 8);
static_assert(offsetof(EngineRegionRecord, other_wait_count) == 321 * 8);
static_assert(offsetof(EngineRegionRecord, calibration_runs) == 323 * 8);
static_assert(offsetof(EngineRegionRecord, last_report) == 329 * 8);

// This thread's record of a region (0 or 1).
EngineRegionRecord& ThisThreadEngineRegion(std::uint8_t region);

// A guest wait of `ms` keyed by `key` into the record's wait table: the
// first slot that is free or has the key, else the "other" row.
void AddGuestWait(EngineRegionRecord& record, std::uint32_t key, double ms);

// Set on the engine thread by the between-frame step; the timed locks and
// waits pick the engine thread's accumulators by it.
bool& IsEngineThread();
// Render helpers running now; above zero means one runs.
std::atomic<std::int32_t>& RunningRenderHelpers();

// What the region scope reads of the processor and the thread. Tests put
// their own in place (ScopedRegionPlatformForTest).
struct RegionPlatform {
  // Logical processor index (group * 64 + number).
  std::uint32_t (*current_processor)();
  std::uint64_t (*thread_cycles)();
  std::uint64_t (*time_stamp)();
  std::uint32_t (*mxcsr)();
};
const RegionPlatform& CurrentRegionPlatform();
void SetRegionPlatformForTest(const RegionPlatform* platform);
RegionPlatform SystemRegionPlatform();

// Begin and end of an engine region on the calling thread.
class EngineRegionScope final {
 public:
  EngineRegionScope(std::uint8_t region, std::uint64_t steps, std::uint32_t expected_mxcsr);
  ~EngineRegionScope();
  EngineRegionScope(const EngineRegionScope&) = delete;
  EngineRegionScope& operator=(const EngineRegionScope&) = delete;

 private:
  EngineRegionRecord* record_ = nullptr;  // null: inactive
  EngineRegionRecord* previous_ = nullptr;
  std::uint8_t region_ = 0;
  std::uint64_t steps_ = 0;
  std::uint32_t processor_ = 0;
  std::uint64_t cycles_ = 0;
  std::uint64_t time_stamp_ = 0;
  std::int64_t start_ = 0;
};

// The calibration's memory-chase table: 4,194,304 entries whose multiples
// of 16 form one random cycle through all 262,144 64-byte lines.
std::vector<std::uint32_t> BuildEngineRegionChaseTable();

// The calibration once in 32 calls of the region on this thread.
void ProbeEngineRegionCore(std::uint8_t region);
// The calibration's result goes here so that it cannot be optimised away;
// nobody reads it, but several threads write it.
std::atomic<std::uint64_t>& EngineRegionCalibrationSink();

// The summary line of a region window, and its logging.
std::string FormatEngineRegionLine(std::uint8_t region, const EngineRegionRecord& record);
void ReportEngineRegion(std::uint8_t region, const EngineRegionRecord& record);

}  // namespace qel::native
