#pragma once

// The runtime's immediate drawer on a Direct3D 11 device and its immediate
// context (the frame hand-off's): checks every call against the pass/batch
// protocol and fixed bounds, then draws through the D3D11 UI renderer into
// the render target bound on the context when the pass begins. UI thread
// only, inside a consumer that holds the bridge lock. Windows only.

#include <d3d11.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>

#include "kuv/ui/immediate_drawer.h"
#include "kuv/ui/ui_draw_context.h"
#include "native_graphics/ui/native_ui_renderer_d3d11.h"

namespace qel::native {

class NativeImmediateDrawer final : public kuv::ui::ImmediateDrawer {
 public:
  // Holds a reference to each; the context must be `device`'s immediate
  // context, else "native immediate drawer context mismatch".
  NativeImmediateDrawer(ID3D11Device& device, ID3D11DeviceContext& context);
  ~NativeImmediateDrawer() override;

  std::unique_ptr<kuv::ui::ImmediateTexture> CreateTexture(std::uint32_t width, std::uint32_t height,
                                                           kuv::ui::ImmediateTextureFilter filter, bool repeat,
                                                           const std::uint8_t* pixels) override;
  // Captures the context's first bound render-target view.
  void Begin(kuv::ui::UIDrawContext& context, float coordinate_width, float coordinate_height) override;
  void BeginBatch(const kuv::ui::ImmediateDrawBatch& batch) override;
  void Draw(const kuv::ui::ImmediateDraw& draw) override;
  void EndBatch() override;
  // Never throws; drops the captured target.
  void End() override;

  const NativeUiRenderer& Renderer() const { return renderer_; }
  ID3D11RenderTargetView* BoundTarget() const { return target_.Get(); }

 private:
  // Declared so that the renderer goes first, then the target, the context
  // and the device.
  Microsoft::WRL::ComPtr<ID3D11Device> device_;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> context_;
  Microsoft::WRL::ComPtr<ID3D11RenderTargetView> target_;
  NativeUiRenderer renderer_;
  bool batch_open_ = false;
};

}  // namespace qel::native
