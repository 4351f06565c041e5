#pragma once

// The renderer's own depth-stencil target for a guest depth buffer.

#include <cstdint>
#include <memory>

#include "native_graphics/backend/native_render_backend.h"

#if defined(_WIN32)
#include <d3d11.h>

#include "native_graphics/backend/d3d11/native_d3d11_ref.h"
#endif

namespace qel::native {

class NativeDepthTarget {
 public:
  // Formats 20, 40 or 45, sides 1..16384, clear depth in [0, 1]; a
  // multisampled target is never sampled. Throws with the refusal's text.
  NativeDepthTarget(NativeRenderBackend& backend, std::uint32_t width, std::uint32_t height, std::uint32_t format,
                    std::uint32_t samples, float clear_depth, bool sampled);

  std::shared_ptr<NativeBackendRenderTarget> target;
#if defined(_WIN32)
  D3D11Ref<ID3D11Texture2D> d3d11_texture;
  D3D11Ref<ID3D11DepthStencilView> d3d11_depth_view;
#endif
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;
  std::uint32_t samples = 1;
  // The depth of the last clear (the creation's until one): what a texel no
  // draw touched still reads.
  float clear_depth = 1.0f;
  bool has_stencil = false;
  bool depth_cleared = false;
  bool stencil_cleared = false;
};

// Records the clear; throws "invalid native depth/stencil clear" (before
// recording) for no flag, a stencil clear without stencil or a depth
// outside [0, 1].
void ClearNativeDepthStencil(NativeBackendRecorder& recorder, NativeDepthTarget& target, bool clear_depth,
                             bool clear_stencil, float depth, std::uint8_t stencil);

// Finite, not negative (−0 counts as 0) and at most 1.
bool IsNativeUnitDepth(float depth);

}  // namespace qel::native
