#pragma once

// What the scene resolve needs of an upscaler: the FidelityFX upscaler on
// Windows, a fake in the resolve's tests.

#include <cstdint>
#include <memory>
#include <string>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/upscaler/native_fsr.h"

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

class NativeFsrUpscaling {
 public:
  virtual ~NativeFsrUpscaling() = default;
  virtual bool Prepare(NativeRenderBackend& backend, std::uint32_t render_width, std::uint32_t render_height,
                       std::uint32_t display_width, std::uint32_t display_height, std::uint32_t format,
                       std::string* error) = 0;
  virtual NativeFsrPixelJitter JitterOffset(std::int32_t index) const = 0;
  virtual void Dispatch(NativeRenderBackend& backend, NativeBackendRecorder& recorder,
                        const NativeFsrDispatchInputs& inputs) = 0;
  virtual std::shared_ptr<NativeBackendTexture> Output() const = 0;
  virtual std::int32_t JitterPhaseCount() const = 0;
  virtual bool PhasesFromProvider() const = 0;
  virtual bool Fresh() const = 0;
  virtual std::uint64_t GpuMemory() const = 0;
  virtual std::string ProviderName() const = 0;
  virtual std::uint64_t ContextsCreated() const = 0;
  virtual std::size_t RetiredCount() const = 0;
  virtual std::uint32_t RenderWidth() const = 0;
  virtual std::uint32_t RenderHeight() const = 0;
  virtual std::uint32_t DisplayWidth() const = 0;
  virtual std::uint32_t DisplayHeight() const = 0;
};

}  // namespace qel::native
