#pragma once

// A span of resource-hook work added to the load trace's totals while
// qel_native_load_trace is on (read when the span starts).

#include <cstdint>

#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/native_load_trace.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {

class ResourceLoadTraceSpan final {
 public:
  explicit ResourceLoadTraceSpan(LoadTimingCategory category, std::uint64_t bytes = 0)
      : category_(category), bytes_(bytes), active_(FLAGS_qel_native_load_trace_storage_()) {
    if (active_) start_ = HookClockNow();
  }
  ~ResourceLoadTraceSpan() { Finish(); }
  ResourceLoadTraceSpan(const ResourceLoadTraceSpan&) = delete;
  ResourceLoadTraceSpan& operator=(const ResourceLoadTraceSpan&) = delete;

  void set_bytes(std::uint64_t bytes) { bytes_ = bytes; }
  // Adds the span once; later calls do nothing.
  void Finish() {
    if (!active_) return;
    active_ = false;
    const std::int64_t elapsed = HookClockNow() - start_;
    AddLoadTiming(category_, elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0, bytes_);
  }

 private:
  LoadTimingCategory category_;
  std::uint64_t bytes_;
  bool active_;
  std::int64_t start_ = 0;
};

}  // namespace qel::native
