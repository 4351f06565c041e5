/*
 * Turns the six guest render state words into Direct3D 11 blend, depth and rasterizer objects, and
 * puts them on a context. The constructor translates the words once, passes the result through
 * three description builders and creates the objects; binding then only sets them. The two
 * blend-factor flags kept from the translation decide which bind call is allowed and how the
 * factor is treated. The viewport function stands apart and shares no state with the class.
 */
#include "native_graphics/backend/d3d11/native_render_state_d3d11.h"

#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace qel::native {

D3D11_BLEND_DESC MakeD3D11BlendDesc(const NativeBlendRasterDesc& desc) {
  // Zeroing leaves IndependentBlendEnable false, so Direct3D applies target 0's settings to every
  // bound target. The casts below convert nothing: the description must already hold Direct3D 11
  // enum values.
  D3D11_BLEND_DESC blend{};
  D3D11_RENDER_TARGET_BLEND_DESC& target = blend.RenderTarget[0];
  target.BlendEnable = desc.blend_enable ? TRUE : FALSE;
  target.SrcBlend = static_cast<D3D11_BLEND>(desc.src_color);
  target.DestBlend = static_cast<D3D11_BLEND>(desc.dst_color);
  target.BlendOp = static_cast<D3D11_BLEND_OP>(desc.color_op);
  target.SrcBlendAlpha = static_cast<D3D11_BLEND>(desc.src_alpha);
  target.DestBlendAlpha = static_cast<D3D11_BLEND>(desc.dst_alpha);
  target.BlendOpAlpha = static_cast<D3D11_BLEND_OP>(desc.alpha_op);
  target.RenderTargetWriteMask = desc.write_mask;
  return blend;
}

D3D11_DEPTH_STENCIL_DESC MakeD3D11DepthStencilDesc(const NativeBlendRasterDesc& desc) {
  D3D11_DEPTH_STENCIL_DESC depth{};
  // With the depth test disabled Direct3D writes no depth either, whatever the write mask says.
  depth.DepthEnable = desc.depth_enable ? TRUE : FALSE;
  depth.DepthWriteMask = desc.depth_write ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
  depth.DepthFunc = static_cast<D3D11_COMPARISON_FUNC>(desc.depth_func);
  return depth;
}

D3D11_RASTERIZER_DESC MakeD3D11RasterizerDesc(const NativeBlendRasterDesc& desc) {
  D3D11_RASTERIZER_DESC raster{};
  raster.FillMode = static_cast<D3D11_FILL_MODE>(desc.fill_mode);
  raster.CullMode = static_cast<D3D11_CULL_MODE>(desc.cull_mode);
  raster.FrontCounterClockwise = desc.front_counter_clockwise ? TRUE : FALSE;
  raster.DepthClipEnable = desc.depth_clip ? TRUE : FALSE;
  raster.ScissorEnable = desc.scissor_enable ? TRUE : FALSE;
  return raster;
}

NativeRenderState::NativeRenderState(ID3D11Device* device, std::span<const std::uint32_t, 6> words) {
  // Translation comes before the device check, so bad words are refused and the flags are filled
  // even without a device.
  const NativeBlendRasterDesc desc = TranslateGuestBlendRasterState(words);
  uses_blend_factor = desc.uses_blend_factor != 0;
  replicate_blend_alpha = desc.replicate_blend_alpha != 0;
  if (device == nullptr) return;
  const D3D11_BLEND_DESC blend = MakeD3D11BlendDesc(desc);
  const D3D11_DEPTH_STENCIL_DESC depth = MakeD3D11DepthStencilDesc(desc);
  const D3D11_RASTERIZER_DESC raster = MakeD3D11RasterizerDesc(desc);
  // The members release whatever was made when the constructor throws.
  if (FAILED(device->CreateBlendState(&blend, &blend_state)) ||
      FAILED(device->CreateDepthStencilState(&depth, &depth_stencil_state)) ||
      FAILED(device->CreateRasterizerState(&raster, &rasterizer_state))) {
    throw std::runtime_error("native render state creation failed");
  }
}

void NativeRenderState::Bind(ID3D11DeviceContext* context) const {
  // Passing the ones below for such a state would meet the range check and blend with a wrong
  // constant unnoticed.
  if (uses_blend_factor) throw std::runtime_error("native constant blend factor was not supplied");
  BindWithBlendFactor(context, 1.0f, 1.0f, 1.0f, 1.0f);
}

void NativeRenderState::BindWithBlendFactor(ID3D11DeviceContext* context, float red, float green, float blue,
                                            float alpha) const {
  std::array<float, 4> factor = {red, green, blue, alpha};
  if (uses_blend_factor) {
    // All four channels are checked even if alpha replaces the colors later: (2, 0, 0, 0.5) is
    // refused. The check runs before the first context call, so a refusal leaves the context as it
    // was.
    for (const float channel : factor) {
      // -0 compares equal to 0 and passes; NaN fails both comparisons.
      if (!std::isfinite(channel) || !(channel >= 0.0f) || !(channel <= 1.0f)) {
        throw std::runtime_error("invalid native constant blend factor");
      }
    }
    // (0.2, 0.4, 0.6, 0.5) becomes 0.5 in all four channels.
    if (replicate_blend_alpha) factor = {alpha, alpha, alpha, alpha};
  }
  context->OMSetBlendState(blend_state.Get(), factor.data(), 0xFFFFFFFFu);
  context->OMSetDepthStencilState(depth_stencil_state.Get(), 0);
  context->RSSetState(rasterizer_state.Get());
}

void ApplyNativeViewport(const NativeViewport& viewport, ID3D11DeviceContext* context) {
  // Only the sizes are checked here; the byte copies below also need the fields in the same order
  // and of the same types.
  static_assert(sizeof(D3D11_VIEWPORT) == sizeof(NativeBackendViewport) &&
                sizeof(D3D11_RECT) == sizeof(NativeBackendScissor));
  D3D11_VIEWPORT native_viewport;
  std::memcpy(&native_viewport, &viewport.viewport, sizeof(native_viewport));
  D3D11_RECT rect;
  std::memcpy(&rect, &viewport.scissor, sizeof(rect));
  context->RSSetViewports(1, &native_viewport);
  // The rectangle clips only while the bound rasterizer state has ScissorEnable set.
  context->RSSetScissorRects(1, &rect);
}

}  // namespace qel::native
