#pragma once

// The runtime's immediate drawer on the native back-end interface: checks
// every call against the pass/batch protocol and fixed bounds, then hands
// batches and draws to the back-end UI renderer, recording into the back
// end's first recorder. UI thread only.

#include <cstdint>
#include <memory>

#include "kuv/ui/immediate_drawer.h"
#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/ui/native_ui_renderer.h"

namespace qel::native {

class NativeBackendImmediateDrawer final : public kuv::ui::ImmediateDrawer {
 public:
  // Windows only: compiles the UI shader. The back end is shared for the
  // drawer's whole life.
  explicit NativeBackendImmediateDrawer(std::shared_ptr<NativeRenderBackend> backend);
  NativeBackendImmediateDrawer(std::shared_ptr<NativeRenderBackend> backend, const NativeBackendUiShaderCode& code);
  ~NativeBackendImmediateDrawer() override;

  // Not owned; may change only while no pass is open.
  void SetTarget(NativeBackendRenderTarget* target);
  NativeBackendRenderTarget* Target() const { return target_; }

  std::unique_ptr<kuv::ui::ImmediateTexture> CreateTexture(std::uint32_t width, std::uint32_t height,
                                                           kuv::ui::ImmediateTextureFilter filter, bool repeat,
                                                           const std::uint8_t* pixels) override;
  void Begin(kuv::ui::UIDrawContext& context, float coordinate_width, float coordinate_height) override;
  void BeginBatch(const kuv::ui::ImmediateDrawBatch& batch) override;
  void Draw(const kuv::ui::ImmediateDraw& draw) override;
  void EndBatch() override;
  void End() override;

  const NativeBackendUiRenderer& Renderer() const { return renderer_; }

 private:
  // Recorder 0, or the back end's tap pointed at it.
  NativeBackendRecorder& UiRecorder();

  // Declared first: the renderer's resources go before the back end.
  std::shared_ptr<NativeRenderBackend> backend_;
  NativeBackendRenderTarget* target_ = nullptr;
  NativeBackendUiRenderer renderer_;
  bool batch_open_ = false;
};

}  // namespace qel::native
