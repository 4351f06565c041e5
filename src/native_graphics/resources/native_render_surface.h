#pragma once

// A colour target with the texture that shaders sample once it has been
// resolved. A converting surface turns its target's format into another by
// a three-vertex draw at resolve time.

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/resources/native_bridge_texture.h"
#include "native_graphics/resources/native_target_convert_shader.h"

namespace qel::native {

enum class NativeSurfaceKind : std::uint32_t { Plain = 0, ScalarConverting = 1, FourChannelConverting = 2 };

// Members are declared in the reverse of their release order.
class NativeRenderSurface {
 public:
  // A plain surface: sides 1..16384, format 10, 28, 41 or 54. Throws with
  // the refusal's text; nothing is kept on failure.
  NativeRenderSurface(NativeRenderBackend& backend, std::uint32_t width, std::uint32_t height, std::uint32_t format,
                      std::uint32_t samples);
  NativeRenderSurface(NativeRenderSurface&&) noexcept = default;
  NativeRenderSurface& operator=(NativeRenderSurface&&) noexcept = default;

  std::shared_ptr<NativeBackendRenderTarget> target;
#if defined(_WIN32)
  D3D11Ref<ID3D11Texture2D> d3d11_texture;
  D3D11Ref<ID3D11RenderTargetView> d3d11_target_view;
#endif
  NativeBridgeTexture result;
  std::uint32_t target_format = 0;
  std::uint32_t samples = 1;
  bool written = false;
  // Holds a complete image of a recognised post pass, drawn natively.
  bool contents_valid = false;
  NativeSurfaceKind kind = NativeSurfaceKind::Plain;
  std::shared_ptr<NativeBackendRenderTarget> converted_target;
  std::unique_ptr<NativeBackendBuffer> conversion_vertices;
  NativeBackendPipeline* conversion_pipeline = nullptr;  // cached by the back end

  std::uint32_t Width() const { return result.width; }
  std::uint32_t Height() const { return result.height; }

 private:
  friend NativeRenderSurface MakeConvertingSurface(NativeRenderBackend&, std::uint32_t, std::uint32_t, std::uint32_t,
                                                   std::uint32_t, const char*, NativeSurfaceKind, std::uint32_t,
                                                   const NativeConvertShaderCompiler&);
  NativeRenderSurface() = default;
};

// Converting surfaces: a float target (41) sampled as (value, 1, 1, 1) in a
// half-float result (10); a half-float target copied into RGBA8 (28); the
// same with alpha forced to 1. The compiler is the platform's unless a
// test gives another.
NativeRenderSurface MakeScalarConvertingSurface(
    NativeRenderBackend& backend, std::uint32_t width, std::uint32_t height,
    const NativeConvertShaderCompiler& compile = DefaultConvertShaderCompiler());
NativeRenderSurface MakeCopyConvertingSurface(
    NativeRenderBackend& backend, std::uint32_t width, std::uint32_t height,
    const NativeConvertShaderCompiler& compile = DefaultConvertShaderCompiler());
NativeRenderSurface MakeColorConvertingSurface(
    NativeRenderBackend& backend, std::uint32_t width, std::uint32_t height,
    const NativeConvertShaderCompiler& compile = DefaultConvertShaderCompiler());

// The colour word is 0xAARRGGBB. Throws "invalid native color clear target".
void ClearNativeColorTarget(NativeBackendRecorder& recorder, NativeRenderSurface& surface, std::uint32_t argb);

// Makes the result valid when the target was written; an unwritten surface
// records nothing and stays invalid. The conversion draw keeps the
// caller's bindings (it runs between PushState and PopState).
void ResolveNativeRenderSurface(NativeBackendRecorder& recorder, NativeRenderSurface& surface);

// Copies a half-float surface into a four-channel converting one of its
// size and converts it.
void ResolveDirectFrame(NativeBackendRecorder& recorder, NativeRenderSurface& source,
                        NativeRenderSurface& destination);

// A 1x1 scalar converting surface filled from an all-zero 4096-byte guest
// page by one texel update instead of a draw; false, changing nothing,
// for any other surface or page.
bool ImportUniformZeroTonePage(NativeBackendRecorder& recorder, NativeRenderSurface& surface, NativeByteSpan page);

// Surfaces by guest address, as the frame hooks keep them.
using NativeRenderSurfaceList = std::unordered_map<std::uint32_t, NativeRenderSurface>;

// Destroys every node's surface, each in its release order, one node after
// the other, and leaves the list empty.
void ClearNativeRenderSurfaceList(NativeRenderSurfaceList& surfaces);

}  // namespace qel::native
