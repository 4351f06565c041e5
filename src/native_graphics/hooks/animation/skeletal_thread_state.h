#pragma once

// What the skeletal overrides keep per guest thread: the object whose
// update runs, the nesting of the propagation override's guest calls, the
// timing counters and their five-second report, and the batched
// evaluation's rotation cache. Nothing here is shared between threads.

#include <array>
#include <cstdint>

namespace qel::native {

struct SkeletalTimes {
  std::uint64_t update_calls = 0;
  std::uint64_t eval_calls = 0;
  std::uint64_t eval_records = 0;
  std::uint64_t blended_calls = 0;
  std::uint64_t blended_records = 0;
  std::uint64_t propagate_calls = 0;
  std::uint64_t propagate_nodes = 0;
  double update_ms = 0;
  double eval_ms = 0;
  double propagate_ms = 0;
  double audit_eval_native_ms = 0;
  double audit_eval_guest_ms = 0;
  double audit_propagate_native_ms = 0;
  double audit_propagate_guest_ms = 0;
  std::int64_t last_report_ns = 0;
};

// One constant rotation, keyed by its channel and the bits of its angles;
// the rows as they stand in a slot record, guest byte order.
struct SkeletalRotationCacheEntry {
  std::uint32_t channel = 0;
  std::array<std::uint32_t, 3> angles{};
  std::array<std::uint8_t, 48> rows{};
};

struct SkeletalRotationCache {
  static constexpr std::uint32_t kEntries = 1024;
  std::array<SkeletalRotationCacheEntry, kEntries> entries{};
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  // The entry of a channel: the top ten bits of channel * 0x9E3779B1.
  static std::uint32_t EntryOf(std::uint32_t channel) { return (channel * 0x9E3779B1u) >> 22; }
};

struct SkeletalThreadState {
  std::uint32_t update_object = 0;
  std::uint32_t guest_depth = 0;
  SkeletalTimes times;
  SkeletalRotationCache rotation_cache;
};

// The calling thread's state, zero on its first use.
SkeletalThreadState& ThisThreadSkeletalState();

// Steady clock, nanoseconds.
std::int64_t SkeletalNowNs();
// Milliseconds between two steady-clock stamps.
inline double SkeletalElapsedMs(std::int64_t from, std::int64_t to) {
  return static_cast<double>(to - from) / 1000000.0;
}
// The operating system's id of the calling thread.
std::uint32_t SkeletalOsThreadId();

// After each timed call on the owning thread, with its end time: the first
// call opens the window; once five seconds have passed the thread's line
// is logged ("core", info) and the counters, the rotation cache's hits and
// misses included, start again.
void MaybeReportTimes(SkeletalTimes& times, std::int64_t now_ns);
// As above for a given cache; the overrides use the thread's own.
void MaybeReportTimes(SkeletalTimes& times, SkeletalRotationCache& cache, std::int64_t now_ns);

}  // namespace qel::native
