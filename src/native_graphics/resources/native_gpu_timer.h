#pragma once

// Spans of the renderer's GPU work measured with timestamp queries: one
// span at a time, with an optional middle marker, read back later in order
// and never waited for. Present profiling chains spans from one present to
// the next. Runs on a Direct3D 11 context or on a back end.
//
// Thread safety: no lock; the callers serialise every call on one timer.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "native_graphics/resources/native_gpu_timer_queries.h"

struct ID3D11Device;
struct ID3D11DeviceContext;

namespace qel::native {

class NativeRenderBackend;
class NativeBackendRecorder;
class NativeBackendQuery;

struct NativeGpuSpanResult {
  std::uint64_t frame = 0;
  std::uint64_t begin_ticks = 0;
  std::uint64_t end_ticks = 0;
  std::uint64_t ticks_per_second = 0;
  // The ticks are usable: end not before begin, a frequency, and a middle
  // between them.
  bool ordered = false;
  std::uint64_t middle_ticks = 0;
  bool has_middle = false;
  // False: no result.
  bool present = false;
};

// The recorder into which timestamps go at that moment.
using NativeRecorderSource = std::function<NativeBackendRecorder&()>;

class NativeGpuTimer final {
 public:
  static constexpr std::uint64_t kMaxCapacity = 4096;

  // Windows only. "invalid native GPU timer context/capacity" (invalid
  // argument) for a capacity outside 1..4096, a foreign or deferred context.
  static NativeGpuTimer ConstructOnContext(ID3D11Device* device, ID3D11DeviceContext* context, std::uint64_t capacity);
  // "invalid backend GPU timer" (invalid argument) without a capacity of
  // 1..4096, a recorder source and a timestamp frequency.
  static NativeGpuTimer ConstructOnBackend(NativeRenderBackend& backend, NativeRecorderSource recorder_source,
                                           std::uint64_t capacity);
  // The context variant over any queries (ConstructOnContext's body, and
  // the seam through which tests feed results).
  static NativeGpuTimer ConstructOnQueries(std::unique_ptr<NativeGpuTimerQueries> queries, std::uint64_t capacity);

  NativeGpuTimer(NativeGpuTimer&&) noexcept = default;
  NativeGpuTimer& operator=(NativeGpuTimer&&) noexcept = default;
  ~NativeGpuTimer();

  void BeginSpan(std::uint64_t frame);
  void MarkMiddle();
  void EndSpan();
  void AbandonActiveSpan();
  void BeginPresentProfiling(std::uint32_t frame);
  void EndPresentProfiling(std::uint32_t frame);
  // The oldest finished span once its queries are ready; never waits.
  NativeGpuSpanResult Collect(bool flush);

  bool Active() const { return active_; }
  std::uint64_t PendingCount() const { return pending_.size(); }

 private:
  struct Span {
    std::uint64_t frame = 0;
    std::unique_ptr<NativeGpuEventQuery> domain;
    std::unique_ptr<NativeGpuEventQuery> begin;
    std::unique_ptr<NativeGpuEventQuery> middle;
    std::unique_ptr<NativeGpuEventQuery> end;
    std::unique_ptr<NativeBackendQuery> backend_begin;
    std::unique_ptr<NativeBackendQuery> backend_middle;
    std::unique_ptr<NativeBackendQuery> backend_end;
    bool HasMiddle() const { return middle || backend_middle; }
  };

  NativeGpuTimer() = default;
  NativeGpuSpanResult ReadBackendSpan(Span& span);
  NativeGpuSpanResult ReadQueriesSpan(Span& span, bool flush);

  std::unique_ptr<NativeGpuTimerQueries> queries_;
  NativeRenderBackend* backend_ = nullptr;
  NativeRecorderSource recorder_source_;
  std::uint64_t capacity_ = 0;
  Span active_span_;
  bool active_ = false;
  std::deque<Span> pending_;
  std::uint32_t expected_frame_ = 0;
  bool expected_valid_ = false;
  bool present_span_open_ = false;
};

}  // namespace qel::native
