#pragma once

// Draws a published frame image into a window's render target on the frame
// hand-off's device: letterboxed or stretched, bilinear, with the guest's
// display gamma applied to the source pixels before scaling.

#include <d3d11.h>
#include <wrl/client.h>

#include <memory>

#include "native_graphics/presentation/native_display_layout.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {

class NativeFrameCompositor {
 public:
  // Shader compile errors carry the compiler's text; "native frame sampler
  // creation failed", "native frame rasterizer creation failed", "native
  // gamma constant buffer creation failed".
  explicit NativeFrameCompositor(ID3D11Device* device);
  NativeFrameCompositor(const NativeFrameCompositor&) = delete;
  NativeFrameCompositor& operator=(const NativeFrameCompositor&) = delete;

  // Leaves its states bound: run it inside the hand-off's VisitContext.
  void Draw(ID3D11DeviceContext* context, ID3D11ShaderResourceView* source, ID3D11RenderTargetView* target,
            bool letterbox, const NativeDisplayGamma* gamma);

 private:
  // The sets are declared last, so they go before the sampler they point at.
  Microsoft::WRL::ComPtr<ID3D11Device> device_;
  std::unique_ptr<NativeBackendSampler> sampler_;
  Microsoft::WRL::ComPtr<ID3D11RasterizerState> rasterizer_;
  // The gamma values again as a 1024 x 1 texture: Wine's compiler cannot
  // read a constant array at a computed index.
  Microsoft::WRL::ComPtr<ID3D11Texture2D> gamma_table_;
  std::shared_ptr<NativeBackendTexture> gamma_table_view_;
  // The two stages with their binding sets; the pixel set owns the
  // DisplayGamma buffer and uploads it only when its bytes change.
  std::unique_ptr<ShaderBindings> vertex_;
  std::unique_ptr<ShaderBindings> pixel_;
};

}  // namespace qel::native
