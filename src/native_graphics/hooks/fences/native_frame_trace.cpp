/*
 * Turns samples of running totals into CSV rows, each holding the change since the same device's
 * previous sample. Write opens the file at the first sample, writes the header, then formats,
 * flushes and only afterwards remembers the sample. One mutex guards the file, the previous
 * samples and the off flag. The first failure turns the writer off for good, so tracing never
 * throws an I/O error at its caller by itself.
 */
#include "native_graphics/hooks/fences/native_frame_trace.h"

#include <memory>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kuv/logging.h"

namespace qel::native {
namespace {

// The increase of a total that only grows; 0 when it went down.
std::uint64_t Increase(std::uint64_t now, std::uint64_t before) { return now >= before ? now - before : 0; }

double Ms(std::uint64_t ns) { return static_cast<double>(ns) / 1e6; }
double SignedMs(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

// Built on first use and kept in a replaceable pointer, so a test can swap in a fresh writer.
std::unique_ptr<NativeFrameTraceWriter>& ProcessWriter() {
  static std::unique_ptr<NativeFrameTraceWriter> writer = std::make_unique<NativeFrameTraceWriter>();
  return writer;
}

}  // namespace

// The 21 names must stay in the order of the format string and its arguments in
// FormatNativeFrameTraceRow.
const char kNativeFrameTraceHeader[] =
    "epoch_ms,device,interval_ms,between_swaps_ms,submit_ms,gpu_wait_ms,pacing_ms,engine_wait_ms,"
    "guest_fence_sleep_ms,shared_slot_wait_ms,backend_frame_wait_ms,engine_extra_steps,process_cpu_ms,"
    "swap_thread_cpu_ms,swap_thread_id,steps,step_dispatch_ms,render_helper_ms,frame_transition_ms,"
    "geometry_draws,game_tick";

// A default previous sample, with entry time 0, marks a device's first row and makes its
// differences 0. Entry, submitted, waited and end times of 10, 12, 15 and 16 ms give 2, 3 and 1
// ms; a next entry at 26 ms gives an interval of 16 and 10 between swaps.
std::string FormatNativeFrameTraceRow(const NativeFrameTraceSample& row, const NativeFrameTraceSample& previous) {
  const bool first = previous.entry_ns == 0;
  const auto since = [first](std::uint64_t now, std::uint64_t before) { return first ? 0 : Increase(now, before); };
  // CPU time of two different threads cannot be subtracted, so the column is 0 when the swap moved
  // to another thread.
  const bool same_thread = !first && row.thread_id == previous.thread_id;
  return fmt::format("{},{},{:g},{:g},{:g},{:g},{:g},{:g},{:g},{:g},{:g},{},{:g},{:g},{},{},{:g},{:g},{:g},{},{}",
                     row.epoch_ms, row.device, first ? 0.0 : SignedMs(row.entry_ns - previous.entry_ns),
                     previous.end_ns == 0 ? 0.0 : SignedMs(row.entry_ns - previous.end_ns),
                     SignedMs(row.submitted_ns - row.entry_ns), SignedMs(row.gpu_waited_ns - row.submitted_ns),
                     SignedMs(row.end_ns - row.gpu_waited_ns), Ms(since(row.engine_wait_ns, previous.engine_wait_ns)),
                     Ms(since(row.guest_fence_sleep_ns, previous.guest_fence_sleep_ns)),
                     Ms(since(row.shared_slot_wait_ns, previous.shared_slot_wait_ns)),
                     Ms(since(row.backend_frame_wait_ns, previous.backend_frame_wait_ns)),
                     since(row.engine_extra_steps, previous.engine_extra_steps),
                     static_cast<double>(since(row.process_cpu, previous.process_cpu)) / 1e4,
                     same_thread ? static_cast<double>(Increase(row.thread_cpu, previous.thread_cpu)) / 1e4 : 0.0,
                     row.thread_id, since(row.steps, previous.steps),
                     Ms(since(row.step_dispatch_ns, previous.step_dispatch_ns)),
                     Ms(since(row.render_helper_ns, previous.render_helper_ns)),
                     Ms(since(row.frame_transition_ns, previous.frame_transition_ns)),
                     since(row.geometry_draws, previous.geometry_draws), row.game_tick);
}

NativeFrameTraceWriter::~NativeFrameTraceWriter() {
  if (file_) std::fclose(file_);
}

void NativeFrameTraceWriter::Write(const std::filesystem::path& path, const NativeFrameTraceSample& sample) {
  std::lock_guard lock(mutex_);
  if (off_) return;
  if (!file_) {
    std::string error;
    file_ = CreateNewFrameTraceFile(path, error);
    if (!file_) {
      TurnOffLocked(fmt::format("{} ({})", error, path.string()));
      return;
    }
    if (std::fputs(kNativeFrameTraceHeader, file_) < 0 || std::fputc('\n', file_) == EOF) {
      TurnOffLocked("cannot write frame trace output");
      return;
    }
  }
  // A device not seen before gets a default entry here, which the formatter treats as a first row.
  NativeFrameTraceSample& previous = previous_[sample.device];
  const std::string row = FormatNativeFrameTraceRow(sample, previous);
  // Flushed at every row, so a crash loses at most the row being written.
  if (std::fputs(row.c_str(), file_) < 0 || std::fputc('\n', file_) == EOF || std::fflush(file_) != 0) {
    TurnOffLocked("cannot write frame trace output");
    return;
  }
  previous = sample;
  ++rows_;
}

// The caller holds the mutex. Both callers check off_ first, so the warning appears once, with the
// first reason.
void NativeFrameTraceWriter::TurnOffLocked(const std::string& reason) {
  off_ = true;
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  kuv::GetLogger("core")->warn("Native frame trace: {}; the frame trace is off for this run", reason);
}

void NativeFrameTraceWriter::TurnOff(const std::string& reason) {
  std::lock_guard lock(mutex_);
  if (!off_) TurnOffLocked(reason);
}

bool NativeFrameTraceWriter::off() const {
  std::lock_guard lock(mutex_);
  return off_;
}

std::uint64_t NativeFrameTraceWriter::rows() const {
  std::lock_guard lock(mutex_);
  return rows_;
}

// Takes ownership of the file. As a file is then already open, Write adds rows to it without a
// header.
void NativeFrameTraceWriter::AdoptForTest(std::FILE* file) {
  std::lock_guard lock(mutex_);
  if (file_) std::fclose(file_);
  file_ = file;
}

NativeFrameTraceWriter& ProcessFrameTrace() { return *ProcessWriter(); }

// Destroys the old writer and closes its file, so references from ProcessFrameTrace taken earlier
// are no longer valid.
void ResetProcessFrameTraceForTest() { ProcessWriter() = std::make_unique<NativeFrameTraceWriter>(); }

}  // namespace qel::native
