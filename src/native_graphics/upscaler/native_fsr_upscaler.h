#pragma once

// One FidelityFX FSR upscale context for the native full-frame scene: made
// for a render and a display size, it hands out the frame's jitter and
// records the upscale into an open frame through the Direct3D 12 raw access.
// Thread safety: none of its own; the thread that records the native frame,
// under the bridge lock.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/upscaler/native_ffx_descriptors.h"
#include "native_graphics/upscaler/native_fsr.h"

struct ID3D12Resource;

namespace qel::native {

struct NativeFsrDispatchInputs {
  NativeBackendTexture* colour = nullptr;      // render size; required
  NativeBackendRenderTarget* depth = nullptr;  // required, with a sampled texture
  NativeBackendTexture* motion_vectors = nullptr;  // null: the zero motion vectors
  bool reactive = false;  // the opaque-only colour was filled this frame
  float jitter_x = 0.0f;  // pixels, the dispatch pair of the frame jitter
  float jitter_y = 0.0f;
  float clip_jitter_x = 0.0f;
  float clip_jitter_y = 0.0f;
  float motion_vector_scale_x = 0.0f;
  float motion_vector_scale_y = 0.0f;
  float sharpness = 0.0f;
  float frame_time_delta = 0.0f;  // milliseconds
  bool reset = false;
  NativeFsrCamera camera;
};

struct NativeFsrRetiredContext {
  NativeFfxContext context = nullptr;
  std::uint32_t countdown = 16;
  std::shared_ptr<NativeBackendTexture> output;
  std::unique_ptr<NativeBackendTexture> reactive_mask;
  std::unique_ptr<NativeBackendTexture> opaque_only;
  std::unique_ptr<NativeBackendTexture> zero_motion_vectors;
};

struct NativeFsrUpscalerCounters {
  std::uint64_t contexts_created = 0;
  std::uint64_t dispatches = 0;
  std::uint64_t reactive_dispatches = 0;
  std::uint64_t reset_dispatches = 0;
  std::uint64_t retired_destroyed = 0;
};

// The resource record for a Direct3D 12 resource in a given state.
NativeFfxResource MakeNativeFfxResource(ID3D12Resource* resource, std::uint32_t state);
// Destroys a context through the loader; nothing for null or no library.
void DestroyNativeFfxContext(const NativeFidelityFxApi& api, NativeFfxContext context);

class NativeFsrUpscaler final {
 public:
  // The process-wide loader unless one is given (tests).
  explicit NativeFsrUpscaler(const NativeFidelityFxApi* api = nullptr);
  ~NativeFsrUpscaler();
  NativeFsrUpscaler(const NativeFsrUpscaler&) = delete;
  NativeFsrUpscaler& operator=(const NativeFsrUpscaler&) = delete;

  // Ready for exactly these values on this back end; false with the reason.
  bool Prepare(NativeRenderBackend& backend, std::uint32_t render_width, std::uint32_t render_height,
               std::uint32_t display_width, std::uint32_t display_height, std::uint32_t format,
               std::string* error = nullptr);
  NativeFsrPixelJitter JitterOffset(std::int32_t index) const;
  // Throws std::runtime_error on any failure.
  void Dispatch(NativeRenderBackend& backend, NativeBackendRecorder& recorder, const NativeFsrDispatchInputs& inputs);
  void Reset();

  bool HasContext() const { return context_ != nullptr; }
  const std::shared_ptr<NativeBackendTexture>& Output() const { return output_; }
  NativeBackendTexture* OpaqueOnly() const { return opaque_only_.get(); }
  std::int32_t JitterPhaseCount() const { return jitter_phase_count_; }
  bool PhasesFromProvider() const { return phases_from_provider_; }
  bool Fresh() const { return fresh_; }
  const NativeFsrUpscalerCounters& Counters() const { return counters_; }
  std::uint64_t GpuMemory() const { return gpu_memory_; }
  const std::string& ProviderName() const { return provider_name_; }
  std::size_t RetiredCount() const { return retired_.size(); }
  std::uint32_t RenderWidth() const { return render_width_; }
  std::uint32_t RenderHeight() const { return render_height_; }
  std::uint32_t DisplayWidth() const { return display_width_; }
  std::uint32_t DisplayHeight() const { return display_height_; }

 private:
  const NativeFidelityFxApi& Api() const;
  void AgeRetired();
  void QueryContext();
  void CreateTextures(NativeRenderBackend& backend);

  const NativeFidelityFxApi* api_ = nullptr;
  NativeRenderBackend* backend_ = nullptr;
  NativeFfxContext context_ = nullptr;
  std::uint32_t render_width_ = 0;
  std::uint32_t render_height_ = 0;
  std::uint32_t display_width_ = 0;
  std::uint32_t display_height_ = 0;
  std::uint32_t format_ = 0;
  std::int32_t jitter_phase_count_ = 8;
  bool phases_from_provider_ = false;
  bool fresh_ = false;
  std::shared_ptr<NativeBackendTexture> output_;
  std::unique_ptr<NativeBackendTexture> reactive_mask_;
  std::unique_ptr<NativeBackendTexture> opaque_only_;
  std::unique_ptr<NativeBackendTexture> zero_motion_vectors_;
  std::vector<NativeFsrRetiredContext> retired_;
  NativeFsrUpscalerCounters counters_;
  std::uint64_t gpu_memory_ = 0;
  std::string provider_name_;
};

}  // namespace qel::native
