#pragma once

// The Direct3D 11 objects behind the back-end interface's resource classes.
// Every native object is a counted reference released with its owner.

#include <d3d11.h>
#include <d3d11_3.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "native_graphics/backend/d3d11/native_d3d11_buffer.h"
#include "native_graphics/backend/d3d11/native_d3d11_pipeline.h"
#include "native_graphics/backend/d3d11/native_d3d11_query.h"
#include "native_graphics/backend/d3d11/native_d3d11_ref.h"
#include "native_graphics/backend/d3d11/native_d3d11_render_target.h"
#include "native_graphics/backend/d3d11/native_d3d11_sampler.h"
#include "native_graphics/backend/d3d11/native_d3d11_shared_surface.h"
#include "native_graphics/backend/d3d11/native_d3d11_texture.h"
#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

// Texture and target over views a caller already holds (one reference more
// on each view, no resource). The back end's Name must be "d3d11"; a null
// view, or both target views null, is refused. For callers with Direct3D
// 11 views of their own; the renderer makes its resources through the back
// end and calls neither.
std::unique_ptr<NativeBackendTexture> AdoptNativeD3D11Texture(NativeRenderBackend& backend,
                                                              ID3D11ShaderResourceView* view, std::uint32_t width,
                                                              std::uint32_t height);
std::unique_ptr<NativeBackendRenderTarget> AdoptNativeD3D11RenderTarget(NativeRenderBackend& backend,
                                                                        ID3D11RenderTargetView* render_target_view,
                                                                        ID3D11DepthStencilView* depth_stencil_view,
                                                                        std::uint32_t width, std::uint32_t height);

// The native objects behind interface objects: null for a null pointer or
// an object of another back end. None adds a reference. (The device's
// accessor, NativeD3D11Device, is with the back end.)
ID3D11Buffer* NativeD3D11Buffer(NativeBackendBuffer* buffer);
ID3D11SamplerState* NativeD3D11Sampler(NativeBackendSampler* sampler);
ID3D11RenderTargetView* NativeD3D11RenderTargetView(NativeBackendRenderTarget* target);
ID3D11DepthStencilView* NativeD3D11DepthStencilView(NativeBackendRenderTarget* target);
ID3D11Texture2D* NativeD3D11TargetTexture(NativeBackendRenderTarget* target);
ID3D11ShaderResourceView* NativeD3D11ShaderResourceView(NativeBackendTexture* texture);
ID3D11Texture2D* NativeD3D11Texture(NativeBackendTexture* texture);

}  // namespace qel::native
