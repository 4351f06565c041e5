#pragma once

// Direct3D 11 state objects built from the translated guest render state,
// and the viewport record applied to a Direct3D 11 context. Windows only.

#include <d3d11.h>
#include <wrl/client.h>

#include <cstdint>
#include <span>

#include "native_graphics/backend/native_render_state.h"
#include "native_graphics/backend/native_viewport.h"

namespace qel::native {

// The Direct3D 11 descriptions of a translation: render target 0 carries
// the blend, targets 1..7 stay zero; stencil is off.
D3D11_BLEND_DESC MakeD3D11BlendDesc(const NativeBlendRasterDesc& desc);
D3D11_DEPTH_STENCIL_DESC MakeD3D11DepthStencilDesc(const NativeBlendRasterDesc& desc);
D3D11_RASTERIZER_DESC MakeD3D11RasterizerDesc(const NativeBlendRasterDesc& desc);

class NativeRenderState {
 public:
  // Translates the six guest words (refusals propagate). Without a device
  // only the two blend-factor flags are filled. A failed creation throws
  // "native render state creation failed".
  NativeRenderState(ID3D11Device* device, std::span<const std::uint32_t, 6> words);

  // "native constant blend factor was not supplied" for a state that blends
  // against a constant; otherwise binds with the factor (1, 1, 1, 1).
  void Bind(ID3D11DeviceContext* context) const;
  // "invalid native constant blend factor" when the state uses the factor
  // and a channel is not finite or outside [0, 1].
  void BindWithBlendFactor(ID3D11DeviceContext* context, float red, float green, float blue, float alpha) const;

  Microsoft::WRL::ComPtr<ID3D11BlendState> blend_state;
  Microsoft::WRL::ComPtr<ID3D11DepthStencilState> depth_stencil_state;
  Microsoft::WRL::ComPtr<ID3D11RasterizerState> rasterizer_state;
  bool uses_blend_factor = false;
  bool replicate_blend_alpha = false;
};

// Sets the record's viewport and its scissor rectangle.
void ApplyNativeViewport(const NativeViewport& viewport, ID3D11DeviceContext* context);

}  // namespace qel::native
