#pragma once

// Arming FSR for a frame before it is drawn, disarming a frame no resolve
// consumed, and the scene resolve into the guest's full-frame HDR texture
// with the upscale inlined. The render-surface map, the guest texture
// registry and the native-texture registry belong to the GPU-resource hooks;
// they reach this through NativeSceneResolveSources. Thread safety: none of
// its own; the bridge mutex, on a guest thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/upscaler/native_fsr.h"
#include "native_graphics/upscaler/native_fsr_upscaling.h"

namespace qel::native {

// The guest's 16-bit floating-point RGBA texture format word.
inline constexpr std::uint32_t kNativeGuestHdrTextureFormat = 0x1A22AB60;

struct NativeFsrSceneTarget {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;
  std::uint32_t sample_count = 1;
  NativeBackendRenderTarget* depth = nullptr;
};

// The render surface of a surface owner, as the resolve reads it.
struct NativeSceneSurface {
  NativeBackendTexture* texture = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;
  bool initialized = false;
  bool frame_complete = false;
  NativeBackendRenderTarget* depth = nullptr;
};

struct NativeGuestTextureFacts {
  std::uint32_t format_word = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class NativeSceneResolveSources {
 public:
  virtual ~NativeSceneResolveSources() = default;
  // Null when the owner has no render surface.
  virtual NativeSceneSurface* Surface(std::uint32_t owner) = 0;
  // The big-endian word at a guest address; throws the reader's error.
  virtual std::uint32_t ReadGuestWord(std::uint32_t address) = 0;
  virtual std::optional<NativeGuestTextureFacts> GuestTexture(std::uint32_t address) = 0;
  // Unbinds every shader resource slot of the bridge's Direct3D 11 context,
  // if it holds one.
  virtual void UnbindD3D11ShaderResources() = 0;
  virtual void RecordSurfaceResolve(NativeSceneSurface& surface, NativeBackendRecorder& recorder) = 0;
  // Clears the scene recorder's bound-state cache and advances its epoch.
  virtual void ForgetRecorderState() = 0;
  // Later draws that sample the guest texture use this native texture.
  virtual void RegisterNativeTexture(std::uint32_t guest_texture, std::shared_ptr<NativeBackendTexture> shared,
                                     NativeBackendTexture* plain) = 0;
};

struct NativeFsrFrameOptions {
  std::string mode_text;  // qel_native_fsr
  float sharpness = 0.2f;  // qel_native_fsr_sharpness
  bool ab_alternate = false;
  bool reuse_off_alternate = false;
  bool shadow_render = false;
};

struct NativeFsrResolveCounters {
  std::uint64_t armed = 0;
  std::uint64_t dropped = 0;
  std::uint64_t failures = 0;
  std::uint64_t dispatched = 0;
  std::uint64_t history_resets = 0;
  std::uint64_t resolves = 0;
};

class NativeFsrSceneResolve {
 public:
  // Steady-clock nanoseconds; a test's clock in tests.
  using Clock = std::function<std::int64_t()>;
  explicit NativeFsrSceneResolve(NativeFsrUpscaling& upscaler, Clock clock = {});

  NativeFsrMode RequestedMode(const std::string& text);
  bool Arm(NativeRenderBackend* scene_backend, const NativeFsrFrameOptions& options, std::uint32_t owner,
           const NativeFsrSceneTarget& target, std::int64_t frame_value);
  void Disarm();
  // Resolve errors (no surface, overflow, bad destination) throw before
  // anything is recorded; dispatch errors fall back to the plain resolve.
  void Resolve(NativeSceneResolveSources& sources, NativeRenderBackend* scene_backend,
               NativeBackendRecorder* scene_recorder, const NativeFsrFrameOptions& options, std::uint32_t owner,
               std::uint8_t ab_side = 0);

  // Filled by the full-frame renderer between Arm and Resolve.
  NativeFsrMotionState& MotionState() { return motion_; }
  void SetReactive(bool reactive) { reactive_ = reactive; }

  bool Armed() const { return armed_; }
  bool Active() const { return active_; }
  bool DisabledAfterFailure() const { return disabled_after_failure_; }
  NativeFsrMode Mode() const { return mode_; }
  const NativeFsrFrameJitter& Jitter() const { return jitter_; }
  std::uint32_t ArmedRenderWidth() const { return armed_render_width_; }
  std::uint32_t ArmedRenderHeight() const { return armed_render_height_; }
  std::uint32_t ArmedDisplayWidth() const { return armed_display_width_; }
  std::uint32_t ArmedDisplayHeight() const { return armed_display_height_; }
  // The scene owner the frame is armed for (0 before the first arm).
  std::uint32_t ArmedOwner() const { return owner_; }
  const NativeFsrResolveCounters& Counters() const { return counters_; }
  const std::string& StatusText() const { return status_; }
  float LastFrameTime() const { return last_frame_time_; }

 private:
  void Dispatch(NativeSceneSurface& surface, NativeRenderBackend& backend, NativeBackendRecorder& recorder,
                NativeSceneResolveSources& sources, const NativeFsrFrameOptions& options, std::uint32_t destination,
                std::uint8_t ab_side);
  void LogMessages(bool limited);
  void PublishStatus(std::string status);

  NativeFsrUpscaling& upscaler_;
  Clock clock_;
  NativeFsrHistory history_;
  bool active_ = false;
  bool armed_ = false;
  bool reactive_ = false;
  std::uint32_t owner_ = 0;
  std::int64_t frame_value_ = 0;
  std::int32_t jitter_phase_ = 0;
  NativeFsrMode mode_ = NativeFsrMode::Off;
  NativeFsrFrameJitter jitter_;
  NativeFsrCamera default_camera_;
  NativeFsrMotionState motion_;
  std::uint32_t armed_render_width_ = 0;
  std::uint32_t armed_render_height_ = 0;
  std::uint32_t armed_display_width_ = 0;
  std::uint32_t armed_display_height_ = 0;
  bool disabled_after_failure_ = false;
  std::string status_;
  std::int64_t last_dispatch_ = 0;
  float last_frame_time_ = 0.0f;
  NativeFsrResolveCounters counters_;
  std::uint64_t unavailable_lines_ = 0;
  std::uint64_t history_reset_lines_ = 0;
  std::uint64_t fidelityfx_lines_ = 0;
  bool warned_bad_mode_ = false;
  bool warned_alternate_ = false;
  bool warned_restart_ = false;
};

}  // namespace qel::native
