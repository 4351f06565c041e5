#pragma once

// A pipeline of the Direct3D 11 back end: its shaders, input layout and state objects.

#include <d3d11.h>

#include <cstdint>

#include "native_graphics/backend/d3d11/native_d3d11_ref.h"
#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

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

}  // namespace qel::native
