#pragma once

// Named passes inside frames timed on the host GPU: each frame takes a slot
// of a ring in one back-end timestamp set, each pass two timestamps of it.
// Finished frames are read once the back end has their timestamps, never
// waited for; per-pass statistics come out once per report period. A back
// end without timestamps switches them off for good.
//
// Thread safety: no lock; the caller holds the bridge mutex.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qel::native {

class NativeRenderBackend;
class NativeBackendRecorder;
class NativeBackendTimestamps;

struct NativeGpuPassTimingsConfig {
  std::uint32_t ring = 8;    // frames that can be in flight
  std::uint32_t slots = 64;  // timestamps a frame, at least 4
  std::uint32_t report_period = 600;
};

struct NativeGpuPassReport {
  struct Pass {
    std::string name;
    std::uint64_t frames = 0;
    double total_ms = 0.0;
    double max_ms = 0.0;
    bool operator==(const Pass&) const = default;
  };
  std::uint64_t frames = 0;
  std::uint64_t skipped = 0;
  std::uint64_t dropped_spans = 0;
  std::uint64_t invalid_spans = 0;
  std::vector<Pass> passes;
};

class NativeGpuPassTimings final {
 public:
  // "GPU pass timings need a ring, four slots a frame and a report period"
  // (invalid argument).
  explicit NativeGpuPassTimings(const NativeGpuPassTimingsConfig& config);
  ~NativeGpuPassTimings();
  NativeGpuPassTimings(const NativeGpuPassTimings&) = delete;
  NativeGpuPassTimings& operator=(const NativeGpuPassTimings&) = delete;

  std::uint32_t PassIndex(std::string_view name);
  // False when the frame is not timed (switched off, or its slot busy).
  bool BeginFrame(NativeRenderBackend& backend, NativeBackendRecorder& recorder);
  // The entry to end, −1 when not timed.
  std::int32_t BeginPass(std::string_view name, NativeBackendRecorder& recorder);
  void EndPass(std::int32_t entry, NativeBackendRecorder& recorder);
  void EndFrame(NativeBackendRecorder& recorder);
  bool Report(NativeGpuPassReport& out, bool force);

  bool Unavailable() const { return unavailable_; }
  bool FrameOpen() const { return current_ >= 0; }
  std::uint64_t TicksPerSecond() const { return ticks_per_second_; }
  std::uint64_t FramesReadTotal() const { return frames_read_total_; }

 private:
  struct PassEntry {
    std::uint32_t pass = 0;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    bool ended = false;
  };
  enum class SlotState : std::uint32_t { Free = 0, Recording = 1, Waiting = 2 };
  struct FrameSlot {
    SlotState state = SlotState::Free;
    std::uint64_t frame = 0;
    std::uint32_t next = 0;
    std::vector<PassEntry> passes;
  };
  struct PassStatistics {
    std::string name;
    std::uint64_t frames = 0;
    double total_ms = 0.0;
    double max_ms = 0.0;
  };

  void ResetRing();
  void ReadFinishedFrames();
  void Accumulate(const FrameSlot& slot, const std::vector<std::uint64_t>& ticks);

  NativeGpuPassTimingsConfig config_;
  NativeRenderBackend* backend_ = nullptr;
  std::unique_ptr<NativeBackendTimestamps> timestamps_;
  std::uint64_t ticks_per_second_ = 0;
  bool unavailable_ = false;
  std::vector<FrameSlot> ring_;
  std::int32_t current_ = -1;
  std::uint64_t frame_counter_ = 0;
  std::uint64_t frames_read_total_ = 0;
  std::int64_t last_read_frame_ = -1;
  std::uint64_t last_begin_ticks_ = 0;
  std::vector<std::string> names_;
  std::uint32_t frame_index_ = 0;
  std::uint32_t interval_index_ = 0;
  std::uint64_t frames_read_ = 0;
  std::uint64_t skipped_ = 0;
  std::uint64_t dropped_spans_ = 0;
  std::uint64_t invalid_spans_ = 0;
  std::vector<PassStatistics> statistics_;
  std::vector<double> frame_values_;
  std::vector<std::uint64_t> ticks_;
};

}  // namespace qel::native
