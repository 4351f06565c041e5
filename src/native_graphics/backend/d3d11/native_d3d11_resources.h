#pragma once

// The Direct3D 11 objects behind the back-end interface's resource classes.
// Every native object is a counted reference released with its owner.

#include <d3d11.h>
#include <d3d11_3.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

template <typename T>
using D3D11Ref = Microsoft::WRL::ComPtr<T>;

class D3D11Texture final : public NativeBackendTexture {
 public:
  D3D11Texture(D3D11Ref<ID3D11Texture2D> resource, D3D11Ref<ID3D11ShaderResourceView> view, std::uint32_t width,
               std::uint32_t height)
      : resource(std::move(resource)), view(std::move(view)), width(width), height(height) {}
  std::uint32_t Width() const override { return width; }
  std::uint32_t Height() const override { return height; }

  D3D11Ref<ID3D11Texture2D> resource;  // null when adopted
  D3D11Ref<ID3D11ShaderResourceView> view;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class D3D11RenderTarget final : public NativeBackendRenderTarget {
 public:
  std::uint32_t Width() const override { return width; }
  std::uint32_t Height() const override { return height; }
  NativeBackendTexture* Texture() override { return texture.get(); }

  D3D11Ref<ID3D11Texture2D> resource;  // null when adopted
  D3D11Ref<ID3D11RenderTargetView> render_target_view;
  D3D11Ref<ID3D11DepthStencilView> depth_stencil_view;
  std::unique_ptr<D3D11Texture> texture;  // the sampled view of the same resource
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class D3D11Buffer final : public NativeBackendBuffer {
 public:
  D3D11Buffer(D3D11Ref<ID3D11Buffer> buffer, std::uint64_t size, bool dynamic)
      : buffer(std::move(buffer)), size(size), dynamic(dynamic) {}
  std::uint64_t Size() const override { return size; }

  D3D11Ref<ID3D11Buffer> buffer;
  std::uint64_t size = 0;
  bool dynamic = false;
};

class D3D11Query final : public NativeBackendQuery {
 public:
  explicit D3D11Query(D3D11Ref<ID3D11Query> query) : query(std::move(query)) {}
  D3D11Ref<ID3D11Query> query;
};

class D3D11Pipeline final : public NativeBackendPipeline {
 public:
  bool UsesBlendFactor() const override { return uses_blend_factor; }

  D3D11Ref<ID3D11VertexShader> vertex_shader;
  D3D11Ref<ID3D11PixelShader> pixel_shader;
  D3D11Ref<ID3D11InputLayout> input_layout;  // null without elements
  D3D11Ref<ID3D11BlendState> blend_state;
  D3D11Ref<ID3D11DepthStencilState> depth_stencil_state;
  D3D11Ref<ID3D11RasterizerState> rasterizer_state;
  std::uint32_t d3d11_topology = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
  bool uses_blend_factor = false;
  bool replicate_blend_alpha = false;
};

class D3D11Sampler final : public NativeBackendSampler {
 public:
  explicit D3D11Sampler(D3D11Ref<ID3D11SamplerState> sampler) : sampler(std::move(sampler)) {}
  D3D11Ref<ID3D11SamplerState> sampler;
};

class D3D11SharedSurface final : public NativeBackendSharedSurface {
 public:
  ~D3D11SharedSurface() override;
  NativeSharedHandle TextureHandle() const override { return texture_handle; }
  NativeSharedHandle FenceHandle() const override { return fence_handle; }
  std::uint32_t Width() const override { return width; }
  std::uint32_t Height() const override { return height; }
  std::uint32_t Format() const override { return format; }
  std::uint64_t FenceValue() const override { return fence_value; }

  D3D11Ref<ID3D11Texture2D> texture;
  D3D11Ref<ID3D11Fence> fence;
  HANDLE texture_handle = nullptr;  // owned; closed with the surface
  HANDLE fence_handle = nullptr;    // owned; closed with the surface
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;
  std::uint64_t fence_value = 0;
};

// Texture and target over views a caller already holds (one reference more
// on each view, no resource). The back end's Name must be "d3d11"; a null
// view, or both target views null, is refused.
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
