/*
 * Writes a CSV trace row by row and refuses a path that is already taken. The constructor checks
 * the path, opens the stream and queues the header; WriteRow then reads the backend's statistics,
 * reads the clock, formats the row and checks the stream. Errors leave as exceptions, and a failed
 * stream stays failed, so later rows throw as well.
 */
#include "native_graphics/presentation/native_display_trace.h"

#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace qel::native {
namespace {

// CRLF on every platform, as the Windows text stream writes it.
constexpr const char* kLineBreak = "\r\n";

// symlink_status looks at the link itself, so a dangling link also counts as existing. A missing
// path may set the error code too, which is why the code alone is not taken as a failure.
void RefuseExistingPath(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  if (error && status.type() != std::filesystem::file_type::not_found) {
    throw std::filesystem::filesystem_error("display trace path query", path, error);
  }
  if (std::filesystem::exists(status)) {
    throw std::runtime_error("display trace path exists");
  }
}

}  // namespace

std::string FormatNativeDisplayTraceRow(const NativeDisplayTraceClock& clock, std::uint64_t sequence,
                                        const NativeBackendDisplayStatistics& statistics) {
  // A negative status is a failed query, as with an HRESULT. Its row still has eleven columns:
  // status -1 gives "...,-1,0,0,0,0," followed by the two last-present values.
  const bool have_statistics = statistics.statistics_status >= 0;
  std::string row;
  row.reserve(160);
  const auto column = [&row](const std::string& text) {
    if (!row.empty()) {
      row += ',';
    }
    row += text;
  };
  column(std::to_string(clock.epoch_ms));
  column(std::to_string(clock.qpc));
  column(std::to_string(clock.qpc_frequency));
  column(std::to_string(sequence));
  column(std::to_string(statistics.statistics_status));
  column(std::to_string(have_statistics ? statistics.present_count : 0u));
  column(std::to_string(have_statistics ? statistics.present_refresh_count : 0u));
  column(std::to_string(have_statistics ? statistics.sync_refresh_count : 0u));
  column(std::to_string(have_statistics ? statistics.sync_qpc : std::int64_t{0}));
  column(std::to_string(statistics.last_present_status));
  column(std::to_string(statistics.last_present_count));
  return row;
}

NativeDisplayTrace::NativeDisplayTrace(const std::filesystem::path& path, NativeDisplayTraceClockSource clock)
    : clock_(std::move(clock)) {
  RefuseExistingPath(path);
  // Binary mode keeps the stream from turning the line feed of kLineBreak into a second CR LF on
  // Windows.
  stream_.open(path, std::ios::out | std::ios::binary);
  if (!stream_) {
    throw std::runtime_error("cannot open display trace");
  }
  stream_ << kNativeDisplayTraceHeader << kLineBreak;
}

void NativeDisplayTrace::WriteRow(NativeRenderBackend& backend, std::uint64_t sequence, std::uint64_t paint_count) {
  const NativeBackendDisplayStatistics statistics = backend.DisplayStatistics();
  if (!statistics.available) {
    throw std::runtime_error("display feedback unavailable on this backend");
  }
  stream_ << FormatNativeDisplayTraceRow(clock_(), sequence, statistics) << kLineBreak;
  // Paint counts 300, 600 and so on flush. The check below comes after it, so a failed flush is
  // reported by the same call.
  if (paint_count % kNativeDisplayTraceFlushPaints == 0) {
    stream_.flush();
  }
  if (!stream_) {
    throw std::runtime_error("display trace write failed");
  }
}

}  // namespace qel::native
