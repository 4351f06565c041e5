#pragma once

// The loading-screen trace's wait accumulators: contended bridge-lock waits
// and guest waits, split into the engine thread and all other threads.
// Written by the timed locks and waits while qel_native_load_trace is on.

#include <atomic>
#include <cstdint>

namespace qel::native {

struct LoadTraceWaitTotals {
  std::atomic<std::uint64_t> guest_wait_ns{0};
  std::atomic<std::uint64_t> bridge_mutex_wait_ns{0};
};

struct LoadTraceCounters {
  std::atomic<std::uint64_t> bridge_mutex_waits{0};
  std::atomic<std::uint64_t> guest_waits{0};
  LoadTraceWaitTotals engine;
  LoadTraceWaitTotals other;
};

LoadTraceCounters& NativeLoadTraceCounters();

// The calling thread's block: the engine thread's when it carries the
// engine-thread marker.
LoadTraceWaitTotals& ThisThreadLoadTraceTotals();

}  // namespace qel::native
