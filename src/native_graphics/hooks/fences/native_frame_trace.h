#pragma once

// The frame trace (qel_native_frame_trace): one CSV row per native swap and
// guest device, with the swap's wall time split into its phases and the
// engine, helper and wait totals gathered since the device's previous row.
// The file is created once per process and never over an existing one; a
// trace that cannot be created or written is reported once and stays off,
// and the swap goes on either way.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace qel::native {

extern const char kNativeFrameTraceHeader[];

// One swap's raw values; times in ns of the steady clock, CPU times in
// 100 ns units.
struct NativeFrameTraceSample {
  std::uint32_t device = 0;
  std::int64_t epoch_ms = 0;
  std::int64_t entry_ns = 0;
  std::int64_t submitted_ns = 0;
  std::int64_t gpu_waited_ns = 0;
  std::int64_t end_ns = 0;
  std::uint64_t engine_wait_ns = 0;
  std::uint64_t guest_fence_sleep_ns = 0;
  std::uint64_t shared_slot_wait_ns = 0;
  std::uint64_t backend_frame_wait_ns = 0;
  std::uint64_t engine_extra_steps = 0;
  std::uint64_t process_cpu = 0;
  std::uint64_t thread_cpu = 0;
  std::uint32_t thread_id = 0;
  std::uint64_t steps = 0;
  std::uint64_t step_dispatch_ns = 0;
  std::uint64_t render_helper_ns = 0;
  std::uint64_t frame_transition_ns = 0;
  std::uint64_t geometry_draws = 0;
  std::uint64_t game_tick = 0;
};

// The row, without its line end; `previous` is the device's previous row,
// zeroed for its first.
std::string FormatNativeFrameTraceRow(const NativeFrameTraceSample& row, const NativeFrameTraceSample& previous);

// Creates `path` for writing only when nothing exists there (one call, no
// check before it), shared for reading and writing; null with the reason.
std::FILE* CreateNewFrameTraceFile(const std::filesystem::path& path, std::string& error);
// Kernel plus user time of the process and of the calling thread; false
// when either query fails.
bool QueryFrameTraceCpuTimes(std::uint64_t& process, std::uint64_t& thread);
std::uint32_t FrameTraceThreadId();

class NativeFrameTraceWriter final {
 public:
  NativeFrameTraceWriter() = default;
  ~NativeFrameTraceWriter();
  NativeFrameTraceWriter(const NativeFrameTraceWriter&) = delete;
  NativeFrameTraceWriter& operator=(const NativeFrameTraceWriter&) = delete;

  // Writes the row, creating the file with its header at the first row.
  // Never throws: a failure is logged once and turns the trace off. Any
  // thread.
  void Write(const std::filesystem::path& path, const NativeFrameTraceSample& sample);

  // Logs `reason` once and turns the trace off; any thread.
  void TurnOff(const std::string& reason);
  bool off() const;
  std::uint64_t rows() const;
  // Tests: writes go to `file` (the writer closes it).
  void AdoptForTest(std::FILE* file);

 private:
  void TurnOffLocked(const std::string& reason);

  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;
  bool off_ = false;
  std::uint64_t rows_ = 0;
  std::map<std::uint32_t, NativeFrameTraceSample> previous_;
};

// The process's trace, closed at exit.
NativeFrameTraceWriter& ProcessFrameTrace();
void ResetProcessFrameTraceForTest();

}  // namespace qel::native
