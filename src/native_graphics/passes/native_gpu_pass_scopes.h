#pragma once

// Drives the GPU pass-timing ring from the full frame (qel_native_gpu_timings):
// a ring frame per native frame, a timed span per pass scope, and every 600
// harvested frames the "Native GPU timing" window and per-pass lines, with
// the frame's average into the frame statistics. Timing never stops a frame:
// a failure is logged once per place (frame begin, pass begin, pass end,
// frame end) and the step goes on untimed.
//
// The driver itself takes no lock: its callers hold the bridge gate and
// mutex. The free functions take them and use the process's driver; they
// are called on the render-helper thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace qel::native {

class NativeBackendRecorder;
class NativeGpuPassTimings;
class NativeRenderBackend;

// Gives the scene recorder; called only when something is written.
using NativeSceneRecorderSource = std::function<NativeBackendRecorder&()>;

class NativeGpuPassDriver final {
 public:
  NativeGpuPassDriver();
  ~NativeGpuPassDriver();
  NativeGpuPassDriver(const NativeGpuPassDriver&) = delete;
  NativeGpuPassDriver& operator=(const NativeGpuPassDriver&) = delete;

  // Null `backend`: the bridge has no scene back end.
  void FrameBegin(NativeRenderBackend* backend, const NativeSceneRecorderSource& recorder);
  void FrameEnd(NativeRenderBackend* backend, const NativeSceneRecorderSource& recorder);
  // −1 when the step is not timed.
  std::int32_t PassBegin(std::string_view name, NativeRenderBackend* backend,
                         const NativeSceneRecorderSource& recorder);
  void PassEnd(std::int32_t handle, NativeRenderBackend* backend, const NativeSceneRecorderSource& recorder);

  // Null until the first frame or scope with the option on.
  const NativeGpuPassTimings* ring() const { return ring_.get(); }

 private:
  enum Place : std::uint8_t { kFrameBegin, kPassBegin, kPassEnd, kFrameEnd, kPlaceCount };
  NativeGpuPassTimings& Ring();
  bool Timing(NativeRenderBackend* backend) const;
  void Warn(Place place, const char* what);
  void LogReport();

  std::unique_ptr<NativeGpuPassTimings> ring_;
  bool warned_[kPlaceCount] = {};
};

// The process's driver, created on first use.
NativeGpuPassDriver& NativeGpuPassDriverInstance();

// The process's driver under the bridge gate and mutex; each is one option
// read while qel_native_gpu_timings is off.
void GpuPassFrameBegin();
void GpuPassFrameEnd();
std::int32_t BeginGpuPassTiming(std::string_view name);
void EndGpuPassTiming(std::int32_t handle);

// A pass scope: begins on construction, ends on every way out.
class WithGpuPassTimings final {
 public:
  explicit WithGpuPassTimings(std::string_view name) : handle_(BeginGpuPassTiming(name)) {}
  ~WithGpuPassTimings() { EndGpuPassTiming(handle_); }
  WithGpuPassTimings(const WithGpuPassTimings&) = delete;
  WithGpuPassTimings& operator=(const WithGpuPassTimings&) = delete;
  std::int32_t handle() const { return handle_; }

 private:
  std::int32_t handle_;
};

}  // namespace qel::native
