#pragma once

// Where the game stalls the first time it meets a shader or a pipeline:
// recorders queue one event with its duration, and the swap hook writes the
// queue out once per swap. Off unless enabled at start-up; a disabled log
// costs one flag test.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qel::native {

enum class NativeFirstUseKind : std::uint8_t {
  ShaderCompile = 0,
  ShaderDisk = 1,
  ShaderWait = 2,
  PipelineBuild = 3,
  PipelineWait = 4,
  Precompile = 5,
};

std::string_view NativeFirstUseKindText(NativeFirstUseKind kind);

struct NativeFirstUseEvent {
  std::uint8_t kind = 0;
  double milliseconds = 0.0;
  bool background = false;
  std::string key;
  std::string detail;
};

struct NativeFirstUseDrain {
  std::vector<NativeFirstUseEvent> events;
  std::uint64_t dropped = 0;
};

class NativeFirstUseLog final {
 public:
  static constexpr std::size_t kMaxQueuedEvents = 16384;

  static NativeFirstUseLog& Instance();

  // Set once at start-up; recorders test it before measuring anything.
  void SetEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }
  bool Enabled() const { return enabled_.load(std::memory_order_relaxed); }

  // The texts are consumed whether or not the event is queued.
  void Record(NativeFirstUseKind kind, double milliseconds, std::string key, std::string detail);
  // Takes every queued event and the dropped count, resetting both.
  NativeFirstUseDrain Drain();

  NativeFirstUseLog() = default;
  NativeFirstUseLog(const NativeFirstUseLog&) = delete;
  NativeFirstUseLog& operator=(const NativeFirstUseLog&) = delete;

 private:
  std::atomic<bool> enabled_{false};
  std::mutex mutex_;
  std::vector<NativeFirstUseEvent> queue_;
  std::uint64_t dropped_ = 0;
};

// The recording thread's background flag; the boot precompile threads set
// it when they start.
void SetNativeFirstUseBackgroundThread(bool background);
bool NativeFirstUseBackgroundThread();

// The lines a swap writes for one drain, in recording order, the dropped
// line last; nothing for an empty drain.
std::vector<std::string> FormatNativeFirstUseLines(std::uint64_t swap, const NativeFirstUseDrain& drain);
// Drains the process-wide log and writes its lines at info level.
void LogNativeFirstUseEvents(std::uint64_t swap);

}  // namespace qel::native
