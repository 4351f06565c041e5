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
#include "native_graphics/upscaler/native_fsr_upscaling.h"

struct ID3D12Resource;

namespace qel::native {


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

class NativeFsrUpscaler final : public NativeFsrUpscaling {
 public:
  // The process-wide loader unless one is given (tests).
  explicit NativeFsrUpscaler(const NativeFidelityFxApi* api = nullptr);
  ~NativeFsrUpscaler();
  NativeFsrUpscaler(const NativeFsrUpscaler&) = delete;
  NativeFsrUpscaler& operator=(const NativeFsrUpscaler&) = delete;

  // Ready for exactly these values on this back end; false with the reason.
  bool Prepare(NativeRenderBackend& backend, std::uint32_t render_width, std::uint32_t render_height,
               std::uint32_t display_width, std::uint32_t display_height, std::uint32_t format,
               std::string* error = nullptr) override;
  NativeFsrPixelJitter JitterOffset(std::int32_t index) const override;
  // Throws std::runtime_error on any failure.
  void Dispatch(NativeRenderBackend& backend, NativeBackendRecorder& recorder,
                const NativeFsrDispatchInputs& inputs) override;
  void Reset();

  bool HasContext() const { return context_ != nullptr; }
  std::shared_ptr<NativeBackendTexture> Output() const override { return output_; }
  NativeBackendTexture* OpaqueOnly() const { return opaque_only_.get(); }
  std::int32_t JitterPhaseCount() const override { return jitter_phase_count_; }
  bool PhasesFromProvider() const override { return phases_from_provider_; }
  bool Fresh() const override { return fresh_; }
  const NativeFsrUpscalerCounters& Counters() const { return counters_; }
  std::uint64_t GpuMemory() const override { return gpu_memory_; }
  std::string ProviderName() const override { return provider_name_; }
  std::uint64_t ContextsCreated() const override { return counters_.contexts_created; }
  std::size_t RetiredCount() const override { return retired_.size(); }
  std::uint32_t RenderWidth() const override { return render_width_; }
  std::uint32_t RenderHeight() const override { return render_height_; }
  std::uint32_t DisplayWidth() const override { return display_width_; }
  std::uint32_t DisplayHeight() const override { return display_height_; }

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
