/*
 * Creates depth-stencil targets through the render backend and records clears on them. The
 * constructor validates its arguments before asking for the target, then copies the accepted
 * values into the fields. Later clears update those fields, so the object tracks which planes have
 * been cleared and to what depth.
 */
#include "native_graphics/resources/native_depth_target.h"

#include <cmath>
#include <stdexcept>

#include "native_graphics/resources/native_sample_count.h"

#if defined(_WIN32)
#include "native_graphics/backend/d3d11/native_d3d11_resources.h"
#endif

namespace qel::native {

// The finite test rejects NaN and infinities before the range is compared.
bool IsNativeUnitDepth(float depth) { return std::isfinite(depth) && depth >= 0.0f && depth <= 1.0f; }

NativeDepthTarget::NativeDepthTarget(NativeRenderBackend& backend, std::uint32_t width, std::uint32_t height,
                                     std::uint32_t format, std::uint32_t samples, float clear_depth, bool sampled) {
  const bool known_format = format == 20 || format == 40 || format == 45;
  if (width < 1 || width > 16384 || height < 1 || height > 16384 || !known_format) {
    throw std::runtime_error("unsupported native depth target dimensions/format");
  }
  RequireNativeSampleCount(backend, format, samples);
  if (!IsNativeUnitDepth(clear_depth)) throw std::runtime_error("native depth target clear value outside [0,1]");
  NativeBackendTextureDesc desc;
  desc.width = width;
  desc.height = height;
  desc.format = format;
  desc.sample_count = samples;
  desc.depth = true;
  // A request for sampling is dropped silently, not refused, when there are 2 or more samples.
  desc.sampled = sampled && samples < 2;
  desc.clear_depth = clear_depth;
  target = backend.CreateRenderTarget(desc);
  if (!target) throw std::runtime_error("native depth target creation failed");
#if defined(_WIN32)
  d3d11_texture = NativeD3D11TargetTexture(target.get());
  d3d11_depth_view = NativeD3D11DepthStencilView(target.get());
#endif
  // The parameters hide the fields of the same name, so `this->` is required.
  this->width = width;
  this->height = height;
  this->format = format;
  this->clear_depth = clear_depth;
  this->samples = samples;
  // Of the three accepted formats, 40 is the one without a stencil plane.
  has_stencil = format != 40;
}

void ClearNativeDepthStencil(NativeBackendRecorder& recorder, NativeDepthTarget& target, bool clear_depth,
                             bool clear_stencil, float depth, std::uint8_t stencil) {
  // The depth value is checked only when depth is cleared, so a stencil-only clear accepts any
  // number there.
  if (!target.target || (!clear_depth && !clear_stencil) || (clear_stencil && !target.has_stencil) ||
      (clear_depth && !IsNativeUnitDepth(depth))) {
    throw std::runtime_error("invalid native depth/stencil clear");
  }
  recorder.ClearDepthStencil(*target.target, clear_depth, clear_stencil, depth, stencil);
  // State changes only after the clear has been recorded, and a stencil-only clear leaves the
  // remembered depth alone.
  if (clear_depth) {
    target.depth_cleared = true;
    target.clear_depth = depth;
  }
  if (clear_stencil) target.stencil_cleared = true;
}

}  // namespace qel::native
