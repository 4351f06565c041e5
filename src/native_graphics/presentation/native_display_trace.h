#pragma once

// An optional CSV of the swap chain's frame statistics, one row per
// presented paint, next to the wall clock and the performance counter.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

inline constexpr const char* kNativeDisplayTraceHeader =
    "epoch_ms,qpc,qpc_frequency,sequence,statistics_status,present_count,present_refresh_count,"
    "sync_refresh_count,sync_qpc,last_present_status,last_present_count";

// Rows are flushed after every paint count that is a multiple of this.
inline constexpr std::uint64_t kNativeDisplayTraceFlushPaints = 300;

// The clocks of one row, read after the display statistics.
struct NativeDisplayTraceClock {
  std::int64_t qpc = 0;
  std::int64_t qpc_frequency = 0;
  std::int64_t epoch_ms = 0;  // wall clock, milliseconds since 1970-01-01 UTC
};
using NativeDisplayTraceClockSource = std::function<NativeDisplayTraceClock()>;

// QueryPerformanceCounter, QueryPerformanceFrequency and the system time
// (Windows only).
NativeDisplayTraceClock ReadNativeDisplayTraceClock();

class NativeDisplayTrace final {
 public:
  // A trace is never written over: "display trace path exists" when the path
  // names anything, "cannot open display trace" when it cannot be created.
  // Writes the header line.
  NativeDisplayTrace(const std::filesystem::path& path, NativeDisplayTraceClockSource clock);

  // One row for a presented paint; paint_count already counts this paint.
  // "display feedback unavailable on this backend" without a swap chain,
  // "display trace write failed" once the stream has failed.
  void WriteRow(NativeRenderBackend& backend, std::uint64_t sequence, std::uint64_t paint_count);

 private:
  std::ofstream stream_;
  NativeDisplayTraceClockSource clock_;
};

// The row text without its line break; columns 6 to 9 are 0 when the
// statistics query failed.
std::string FormatNativeDisplayTraceRow(const NativeDisplayTraceClock& clock, std::uint64_t sequence,
                                        const NativeBackendDisplayStatistics& statistics);

}  // namespace qel::native
